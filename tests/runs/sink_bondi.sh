#!/usr/bin/env bash
# One sink at rest in uniform static gas with Bondi accretion and
# self-gravity (G = c_s = rho = 1): its first rate is the Bondi-Hoyle rate of
# the test's own isothermal Bondi solution, the mass after five steps follows
# it, gas and sink mass are conserved; the sinks agree between 1 and 4
# processes, and a restart from a middle snapshot writes the sink, particle
# and gas files of the uninterrupted run byte for byte. The movie frame of
# the second step holds the sink table of that step beside the maps of its
# first projection only.
#   sink_bondi.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
# Finest cells of 1/32: the zone radius 4 cells is 0.0625. The sink mass puts
# it at x = 0.01 * 200^0.8 Bondi radii, a node of the Bondi table; c_acc keeps
# each step's accretion a 1e-5 share of the zone's gas.
x="$(python3 -c 'print(repr(0.01 * 200 ** 0.8))')"
python3 -c "print(repr(0.0625 / $x), '0 0 0  0 0 0  0 0 0')" > ic_sink
cat > run.nml <<NML
&run_params hydro=.true. poisson=.true. sink=.true. nstepmax=5 ncontrol=1 nremap=2 /
&output_params foutput=1 noutput=1 tout=100 /
&amr_params levelmin=4 levelmax=5 ngridtot=20000 npartmax=40000 /
&init_params nregion=1 region_type='square' x_center=0.5 y_center=0.5 z_center=0.5
 length_x=10 length_y=10 length_z=10 exp_region=10 d_region=1 p_region=1 /
&hydro_params gamma=1.6666666666666667 courant_factor=0.8 /
&refine_params /
&poisson_params gravity_type=0 /
&sink_params accretion_scheme='bondi' c_acc=1e-5 d_sink=1e10 /
&movie_params movie=.true. imovout=1 tendmov=1e-30 nw_frame=8 nh_frame=8 proj_axis='zx'
 deltax_frame=1.,0.,1.,0. deltay_frame=1.,0.,1.,0.
 movie_vars_txt='dens' /
NML
go() {  # go <dir> <np> [restart number]
  mkdir -p "$1"
  cp ic_sink "$1/ic_sink"
  (cd "$1" && limit 200 "$mpiexec" --allow-run-as-root --oversubscribe -n "$2" "$exe" ../run.nml ${3:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { say_fail "run $1" "exit status $rc"; tail -20 "$1/log.txt"; exit 1; }
}
go a 4
go b 1
mkdir -p c
cp -r a/output_00001 a/output_00002 a/output_00003 c/
go c 4 3

cmp -s a/movie1/sink_00001.txt a/output_00002/sink_00002.csv ||
  say_fail "movie" "movie1/sink_00001.txt is not the sink table of snapshot 2"
[ -e a/movie2/info_00001.txt ] && [ ! -e a/movie2/sink_00001.txt ] ||
  say_fail "movie" "projection 2 should have an information file and no sink table"
grep -qF "dt_acc/dt" a/log.txt || say_fail "time step" "no accretion limit in the log"
python3 "$here/sink_check.py" bondi a "$x" || fail=1
python3 "$here/sink_check.py" bondi b "$x" || fail=1
last="$(cd a && ls -d output_* | sort | tail -1)"
python3 "$here/sink_check.py" same "a/$last" "b/$last" 1e-12 || fail=1
for s in output_00004 output_00005 "$last"; do
  for f in a/"$s"/sink_* a/"$s"/part_* a/"$s"/hydro_*; do
    cmp -s "$f" "c/${f#a/}" || say_fail "restart" "${f#a/} differs"
  done
done
exit "$fail"
