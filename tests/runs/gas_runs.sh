#!/usr/bin/env bash
# Whole gas runs: a blast on a uniform mesh in a periodic box keeps its mass,
# momentum and energy to round-off and gives the same gas state, bit for bit,
# on 1, 2, 4 and 8 processes (every update is local to a cell's stencil and
# the time step a minimum over the cells); restarted from its middle
# snapshot it writes gas and mesh files equal to the uninterrupted run's.
#   gas_runs.sh <korvel3d> <runs dir>
# processes: 8
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"
cat > run.nml <<NML
&run_params hydro=.true. ncontrol=1 /
&init_params nregion=2 region_type='square','square' x_center=0.5,0.4 y_center=0.5,0.55 z_center=0.5,0.5
 length_x=10.,0.3 length_y=10.,0.3 length_z=10.,0.3 exp_region=10.,2. d_region=1.,1. u_region=0.2,0.2 v_region=0.,0.
 w_region=-0.1,-0.1 p_region=0.1,10. /
&output_params noutput=3 tout=0.01,0.02,0.03 /
&amr_params levelmin=4 levelmax=4 ngridtot=20000 /
&hydro_params riemann='hllc' slope_type=1 courant_factor=0.8 /
NML
for np in 1 2 4 8; do
  run_dir "np$np" "$np" ../run.nml
done
# Leaf cells ordered by position, every value printed in full.
dump() {
  PYTHONPATH="$examples" python3 -c "
import sys, snapshot
cells = sorted(snapshot.leaf_cells(sys.argv[1]), key=lambda c: (c[0], tuple(c[1])))
for level, x, q in cells: print(level, *[repr(v) for v in x], *[repr(v) for v in q])
" "$1"
}
[ "$fail" -eq 0 ] && dump np1/output_00003 > ref.txt
if [ "$fail" -eq 0 ]; then
  # levelmin = levelmax = 4: 2^4 = 16 cells a side, 16^3 = 4096 leaf cells.
  [ "$(wc -l < ref.txt)" -eq 4096 ] || { echo "FAIL: expected 4096 leaf cells"; fail=1; }
  # The blast must have moved the gas: the state is not the initial one.
  grep -q "0.2 0.0 -0.1 0.1$" ref.txt || { echo "FAIL: the background state is gone"; fail=1; }
  for np in 2 4 8; do
    dump "np$np/output_00003" > "np$np.txt"
    cmp -s ref.txt "np$np.txt" || { echo "FAIL: the gas state on $np processes differs from 1 process"; fail=1; }
  done
fi
# The totals of the first snapshot (after the first step) and of the last
# one (past t = 0.03). The gas starts at density 1 and velocity (0.2, 0, -0.1)
# everywhere: mass 1 and momentum (0.2, 0, -0.1) in the unit box. Fluxes
# leave one cell for its neighbour and the box is periodic, so the totals
# change by round-off only: O(1e-16) relative per cell and step, over 4096
# cells and about ten steps, far below 1e-12 (momenta against the mass, the
# velocities being of order 1).
if [ "$fail" -eq 0 ]; then
  PYTHONPATH="$examples" python3 - np1 <<'PY' || fail=1
import glob, math, sys
import snapshot
gamma = 1.4
def totals(out):
    cols = [[] for _ in range(5)]
    for level, x, (rho, u, v, w, p) in snapshot.leaf_cells(out):
        vol = 0.5 ** (3 * level)
        for c, q in zip(cols, (rho, rho * u, rho * v, rho * w, p / (gamma - 1.0) + 0.5 * rho * (u * u + v * v + w * w))):
            c.append(q * vol)
    return [math.fsum(c) for c in cols]
outs = sorted(glob.glob(sys.argv[1] + '/output_*'))
first, last = totals(outs[0]), totals(outs[-1])
scale = (first[0],) * 4 + (first[4],)
bad = 0
for k, name in enumerate(('mass', 'x momentum', 'y momentum', 'z momentum', 'energy')):
    checks = [('last', last[k], first[k])]
    if k < 4:
        checks.append(('first', first[k], (1.0, 0.2, 0.0, -0.1)[k]))
    for when, got, want in checks:
        if abs(got - want) > 1e-12 * scale[k]:
            print(f'FAIL: {name} of the {when} snapshot is {got!r}, expected {want!r}'); bad = 1
sys.exit(bad)
PY
fi
# Restart from the middle snapshot on 2 processes: the final gas and mesh
# files (with the conservation diagnostics) are the uninterrupted run's.
if [ "$fail" -eq 0 ]; then
  mkdir -p restart
  cp -r np2/output_00002 restart/
  run_dir restart 2 ../run.nml 2
  for c in 00001 00002; do
    for kind in hydro amr; do
      cmp -s "np2/output_00003/${kind}_00003.out$c" "restart/output_00003/${kind}_00003.out$c" ||
        { echo "FAIL: ${kind}_00003.out$c differs after the restart"; fail=1; }
    done
  done
fi
finish gas_runs
