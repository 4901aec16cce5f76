#!/usr/bin/env bash
# Restarts with self-gravity, star formation and supernovae write what the
# uninterrupted run writes, byte for byte: every file of every later
# snapshot (timer and build-description files excepted) and the event logs,
# after a restart from the first, a middle and the last-but-one snapshot,
# on 1 and 4 processes, and from a late snapshot on 1 process, after
# several supernovae. Two setups: thermal supernovae with a sink accreting
# and moving in the gas, and kinetic supernovae through debris particles
# (sinks and debris particles do not go together).
#   feedback_restart.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
nsteps=4

# 8^3 cells of 1 pc with a denser cube refined once; density 1 is nH = 100,
# the velocity unit 1 km/s, T/mu 1000 K. Stars form about 0.1 per cell and
# step and explode 0.015 Myr (about three steps) later.
common="&output_params noutput=1 tout=1e10 foutput=1 /
&amr_params levelmin=3 levelmax=4 ngridtot=8000 npartmax=4000 /
&init_params nregion=2 region_type='square','square' x_center=0.5,0.3 y_center=0.5,0.6 z_center=0.5,0.4
 length_x=10.,0.3 length_y=10.,0.3 length_z=10.,0.3 exp_region=10.,10. d_region=1.,3. p_region=8.3,8.3 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' slope_type=1 /
&refine_params err_grad_d=0.3 floor_d=0.1 /
&poisson_params gravity_type=0 /"
units="units_length=3.08e18 units_density=2.1842105263157896e-22 units_time=3.08e13"
cat > thermal.nml <<NML
&run_params hydro=.true. poisson=.true. sink=.true. ncontrol=1 nremap=2 nstepmax=$nsteps /
$common
&physics_params eps_star=4e-4 eta_sn=0.1 t_sne=0.015 sf_log_properties=.true. $units /
&sink_params accretion_scheme='bondi' c_acc=1e-3 d_sink=1e10 /
NML
cat > kinetic.nml <<NML
&run_params hydro=.true. poisson=.true. ncontrol=1 nremap=2 nstepmax=$nsteps /
$common
&physics_params eps_star=4e-4 f_w=1.0 eta_sn=0.01 t_sne=0.015 sf_log_properties=.true. $units /
NML
# One sink of 0.01 mass units near the centre, moving.
echo "0.01 -0.03 0.02 -0.01 0.3 -0.2 0.1 0 0 0" > ic_sink

for setup in thermal kinetic; do
  for np in 1 4; do
    full="$setup-np$np"
    mkdir -p "$full"
    cp ic_sink "$full/"
    run_dir "$full" "$np" "../$setup.nml" || continue
    last="$(cd "$full" && ls -d output_* | sort | tail -1)"
    last="$((10#${last#output_}))"
    [ "$last" -ge "$nsteps" ] || say_fail "$full" "$last snapshots, expected $nsteps or more"
    grep -q " New star=" "$full/log.txt" || say_fail "$full" "no star formed"
    for from in 1 $((last / 2)) $((last - 1)); do
      restart_and_compare "$full" "$np" "../$setup.nml" "$from"
    done
  done
done

# A late restart: the thermal run carried on until several batches of
# supernovae have gone off, restarted from its last-but-one snapshot (a
# safe-mode switch of the multigrid, kept by the snapshots, may come before
# it: restart_every_snapshot.sh checks that case).
late_steps=9
sed "s/nstepmax=$nsteps /nstepmax=$late_steps /" thermal.nml > late.nml
full="thermal-late"
mkdir -p "$full"
cp ic_sink "$full/"
if run_dir "$full" 1 ../late.nml; then
  last="$(cd "$full" && ls -d output_* | sort | tail -1)"
  last="$((10#${last#output_}))"
  from=$((last - 1))
  # Supernovae went off before the restart snapshot (the event log of
  # snapshot k holds the events after it).
  sn=0
  for ((k = 1; k < from; k++)); do
    grep -v '^#' "$full/$(printf 'output_%05d/stars_%05d' "$k" "$k").out00001" | grep -q "^ *1 " && sn=$((sn + 1))
  done
  [ "$sn" -ge 2 ] || say_fail "$full" "restart snapshot $from follows $sn snapshots with supernovae, expected 2 or more"
  restart_and_compare "$full" 1 ../late.nml "$from"
fi

# The runs do what the test is about: supernovae of both kinds.
grep -q "^ *1 " <(cat thermal-np1/output_*/stars_* | grep -v '^#') || say_fail "thermal" "no supernova row"
grep -q "Number of GMC to explode=" kinetic-np1/log.txt || say_fail "kinetic" "no debris exploded"
grep -q "^ *1 " <(cat kinetic-np1/output_*/stars_* | grep -v '^#') && say_fail "kinetic" "a thermal supernova row"
finish feedback_restart
