#!/usr/bin/env bash
# Two equal direct-force sinks on a circular orbit 20 finest cells apart
# (softening 2 cells) in gas at the floor density, over three orbits: the
# period, separation and orbital energy of the softened two-body problem,
# and the same sinks, to round-off, on 1 and 4 processes.
#   sink_orbit.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
# Finest cells of 1/64 (levelmax 6; the mesh stays at level 3): D = 0.3125,
# softening 0.03125, M = 1, G = 1; velocities of the circular orbit.
read -r D eps <<<"0.3125 0.03125"
python3 -c "
D, e, m = $D, $eps, 0.5
w = (2 * m) ** 0.5 / (D * D + e * e) ** 0.75
v = w * D / 2
print(m, -D / 2, 0, 0, 0, -v, 0, 0, 0, 0)
print(m, D / 2, 0, 0, 0, v, 0, 0, 0, 0)" > ic_sink
# Three orbits end at t = 3.3176; the run stops just after.
cat > run.nml <<NML
&run_params hydro=.true. poisson=.true. sink=.true. ncontrol=1 /
&output_params foutput=100000 noutput=1 tout=3.32 /
&amr_params levelmin=3 levelmax=6 ngridtot=20000 npartmax=4000 /
&init_params nregion=1 region_type='square' x_center=0.5 y_center=0.5 z_center=0.5
 length_x=10 length_y=10 length_z=10 exp_region=10 d_region=1e-10 p_region=1e-12 /
&hydro_params gamma=1.6666666666666667 courant_factor=0.2 /
&refine_params /
&poisson_params gravity_type=0 /
&sink_params mass_sink_direct_force=0 sink_soft=2 ir_cloud=1 /
NML
go() {  # go <dir> <np>
  mkdir -p "$1"
  cp ic_sink "$1/ic_sink"
  (cd "$1" && limit 250 "$mpiexec" --allow-run-as-root --oversubscribe -n "$2" "$exe" ../run.nml > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { say_fail "run $1" "exit status $rc"; tail -20 "$1/log.txt"; exit 1; }
}
go a 1
go b 4
grep -qxF " direct force sinks are not treated accurately...." a/log.txt || say_fail "warning" "no periodic-box warning"
python3 "$here/sink_orbit.py" a/log.txt "$D" "$eps" 1.0 3 || fail=1
last="$(cd a && ls -d output_* | sort | tail -1)"
python3 "$here/sink_check.py" same "a/$last" "b/$last" 1e-8 || fail=1
exit "$fail"
