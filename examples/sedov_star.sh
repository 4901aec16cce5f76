#!/usr/bin/env bash
# A Sedov-Taylor blast from one supernova: a uniform box at rest (density 1,
# pressure 1e-5, gamma 5/3) is written to snapshot 1, one star is added to
# that snapshot's particle file, and the run restarts from it; the star
# explodes in the first step with eta_sn * mass * esn = 1 (esn = 1e51 erg per
# 2e34 g; the time unit makes esn = 1e6, so the ejecta weigh 1e-6, well under
# 1% of the gas the shock sweeps). A first restart finds the time of the
# explosion; a second one writes snapshots where the shock radius of the
# similarity solution, R = 1.15167 (E t^2/rho)^(1/5), is 0.12, 0.16 and 0.2
# on levels 5 to 8, checked by sedov_check.py within 2%.
#   examples/sedov_star.sh [korvel3d] [--reduced]
# --reduced: levels 4 to 6, R = 0.2, 0.225 and 0.25, within 5%, on 2 processes
# (the ctest run); the full run takes 4. SEDOV_NP sets another process count.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
reduced="${2:-}"
mpiexec="${MPIEXEC:-mpirun}"

if [ "$reduced" = --reduced ]; then
  lmin=4 lmax=6 ngridtot=200000 times=(0.01257 0.01687 0.02195) tol=0.05 np=${SEDOV_NP:-2} nexpand=4*0
else
  # One expansion layer (the default): without it the mesh cannot follow the
  # blast down to level 8 in its first steps.
  lmin=5 lmax=8 ngridtot=1000000 times=(0.00350 0.00719 0.01257) tol=0.02 np=${SEDOV_NP:-4} nexpand=1
fi
units_time=4.472135954999579e-06
eta_sn=0.1
mass="$(python3 "$here/sedov_star.py" mass $units_time $eta_sn)"
# Centre of the levelmin cell below and left of the box centre.
xc="$(python3 -c "print(repr(0.5 - 0.5 ** ($lmin + 1)))")"

namelist() {  # namelist <noutput> <tout list>
  cat <<NML
&run_params
hydro=.true.
ncontrol=10
nremap=5
/
&amr_params
levelmin=$lmin
levelmax=$lmax
ngridtot=$ngridtot
npartmax=100
nexpand=$nexpand
boxlen=1.0
/
&init_params
nregion=1
region_type='square'
x_center=0.5
y_center=0.5
z_center=0.5
length_x=10.0
length_y=10.0
length_z=10.0
exp_region=10.0
d_region=1.0
p_region=1e-5
/
&output_params
noutput=$1
tout=$2
/
&hydro_params
gamma=1.6666666666666667
courant_factor=0.8
slope_type=1
riemann='hllc'
/
&refine_params
err_grad_d=0.2
floor_d=1.0
err_grad_p=0.3
floor_p=1e-3
interpol_type=1
interpol_var=0
/
&physics_params
t_star=1.0
eta_sn=$eta_sn
t_sne=0.0
units_length=1.0
units_density=1.0
units_time=$units_time
/
NML
}

run() {  # run <dir> <args...>
  local dir="$1"; shift
  (cd "$dir" && "$mpiexec" "${mpiflags[@]}" -n $np "$exe" "$@" > log.txt 2>&1) ||
    { echo "FAIL: korvel3d $* in $dir"; tail -20 "$dir/log.txt"; exit 1; }
}

# 1. The box at rest, written at the start of its second step (a restart
# from the first would not write its first snapshot); a star at the centre
# of a cell, born just after that time, so that it explodes in the first
# step after the restart.
mkdir -p start
namelist 1 1e-30 > start/run.nml
run start run.nml
tr="$(python3 "$here/sedov_star.py" time start/output_00001)"
python3 "$here/sedov_star.py" add-star start/output_00001 "$xc" "$xc" "$xc" "$mass" \
  "$(python3 -c "print(repr($tr + 1e-9))")" $lmin || exit 1

# 2. The explosion time. A restart keeps the first entry of tout from the
# snapshot and goes on past the entries its time has reached (the first
# two): those are placeholders, and the snapshot due just after the restart
# time comes at the start of the second step, right after the explosion.
mkdir -p probe blast
cp -r start/output_00001 probe/
cp -r start/output_00001 blast/
namelist 3 "1e-32,2e-32,$(python3 -c "print(repr($tr + 1e-9))")" > probe/run.nml
run probe run.nml 1
last="$(ls -d probe/output_* | sort | tail -1)"
[ "$last" != probe/output_00001 ] || { echo "FAIL: no snapshot after the explosion"; exit 1; }
tsn="$(python3 "$here/sedov_star.py" time "$last")"
echo "restart at t = $tr, supernova at t = $tsn"

# 3. The blast.
tout="$(python3 -c "print(','.join(repr($tsn + float(t)) for t in '${times[*]}'.split()))")"
namelist 5 "1e-32,2e-32,$tout" > blast/run.nml
start_s=$(date +%s)
run blast run.nml 1
echo "blast: $(( $(date +%s) - start_s )) s wall on $np processes"
python3 "$here/sedov_check.py" blast --gamma 1.6666666666666667 --energy 1.0 --rho0 1.0 --p0 1e-5 \
  --centre "$xc" "$xc" "$xc" --tstart "$tsn" --tol $tol
