#!/usr/bin/env bash
# Physical boundaries of the gas in whole runs on a uniform 32^3 mesh with
# boundary layers on the x faces, periodic along y and z, on 2 processes:
#  - gas flowing at u = 1 from an imposed-inflow face against a reflecting
#    wall: the reflected shock moves at the speed of the exact solution and
#    the inflow side keeps its state;
#  - a simple (isentropic, right-moving) pulse between two zero-gradient
#    faces leaves the box and less than 1e-3 of sound (pressure, velocity)
#    behind.
#   gas_boundaries.sh <korvel3d> <runs dir>
# processes: 2
set -u
exe="$1"
runs="$2"
mpiexec="${MPIEXEC:-mpirun}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$runs/../../examples"

common='&run_params hydro=.true., ncontrol=100 /
&amr_params levelmin=5, levelmax=5, ngridtot=40000 /
&hydro_params gamma=1.4, courant_factor=0.8, riemann="hllc", slope_type=1 /'

mkdir -p "$work/wall" "$work/outflow"
cat > "$work/wall/run.nml" <<NML
$common
&init_params nregion=1, region_type='square', x_center=0.5, y_center=0.5, z_center=0.5,
  length_x=10.0, length_y=10.0, length_z=10.0, exp_region=10.0, d_region=1.0, u_region=1.0, p_region=1.0 /
&boundary_params nboundary=2, ibound_min=-1,+1, ibound_max=-1,+1, bound_type=3,1,
  d_bound=1.0,0.0, u_bound=1.0,0.0, p_bound=1.0,0.0 /
&output_params noutput=2, tout=0.1,0.6 /
NML
# Isentropic pulse of 10% in density with the velocity of a right-moving
# simple wave: p = rho^gamma, u = 2 (c - c0)/(gamma - 1).
python3 - "$work/outflow/run.nml" "$common" <<'PY'
import math, sys
g = 1.4
rho = 1.1
p = rho ** g
u = 2.0 * (math.sqrt(g * p / rho) - math.sqrt(g)) / (g - 1.0)
open(sys.argv[1], 'w').write(sys.argv[2] + f"""
&init_params nregion=2, region_type='square','square', x_center=0.5,0.4, y_center=0.5,0.5, z_center=0.5,0.5,
  length_x=10.0,0.2, length_y=10.0,10.0, length_z=10.0,10.0, exp_region=10.0,10.0,
  d_region=1.0,{rho!r}, u_region=0.0,{u!r}, p_region=1.0,{p!r} /
&boundary_params nboundary=2, ibound_min=-1,+1, ibound_max=-1,+1, bound_type=2,2 /
&output_params noutput=2, tout=0.05,1.2 /
""")
PY

fail=0
for case in wall outflow; do
  (cd "$work/$case" && "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" run.nml > log.txt 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $case: exit status $rc"; tail -20 "$work/$case/log.txt"; fail=1; }
done
[ "$fail" -eq 0 ] || exit 1

python3 - "$work" <<'PY' || fail=1
import glob, math, os, sys
import snapshot
work = sys.argv[1]
bad = 0

def columns(out):
    """Mean primitive state per x column of cells (x in box units)."""
    cells = snapshot.leaf_cells(out)
    cols = {}
    for level, x, q in cells:
        xb = x[0] - 1.0  # the box starts after the lower boundary layer
        cols.setdefault(round(xb, 9), []).append(q)
    return {x: [sum(q[v] for q in qs) / len(qs) for v in range(5)] for x, qs in sorted(cols.items())}, cells

# Reflected shock: the exact solution of gas (1, 1, 1) stopped by a wall
# (Toro 2009, eqs. 4.21 and 4.52): p2 from the velocity jump, then the speed.
g, r1, u1, p1 = 1.4, 1.0, 1.0, 1.0
c1 = math.sqrt(g * p1 / r1)
A, B = 2.0 / ((g + 1.0) * r1), (g - 1.0) / (g + 1.0) * p1
lo, hi = p1, 100.0 * p1
for _ in range(200):
    mid = 0.5 * (lo + hi)
    if (mid - p1) * math.sqrt(A / (mid + B)) > u1: hi = mid
    else: lo = mid
p2 = 0.5 * (lo + hi)
S = u1 - c1 * math.sqrt((g + 1.0) / (2.0 * g) * p2 / p1 + (g - 1.0) / (2.0 * g))
r2 = r1 * (u1 - S) / (-S)
# Snapshots at the two output times (the run also writes one at its start).
outs = [o for o in sorted(glob.glob(os.path.join(work, 'wall', 'output_*'))) if snapshot.info(o)['time'] > 0.05]
pos = []
for out in outs:
    t = snapshot.info(out)['time']
    cols, cells = columns(out)
    xs = list(cols)
    xexact = 1.0 + S * t
    half = 0.5 * (r1 + r2)
    # From the wall inward, the first crossing of the half-way density.
    xs_desc = xs[::-1]
    xsh = None
    for a, b in zip(xs_desc, xs_desc[1:]):
        if cols[a][0] >= half > cols[b][0]:
            xsh = b + (a - b) * (half - cols[b][0]) / (cols[a][0] - cols[b][0])
            break
    if xsh is None:
        print(f'FAIL: wall: no reflected shock at t = {t}'); bad = 1; continue
    pos.append((t, xsh))
    # The imposed region holds the inflow state exactly, and the gas far
    # ahead of the shock keeps it (to 1e-6: the scheme's precursor decays
    # geometrically ahead of the shock).
    for _, x, q in snapshot.leaf_cells(out, boundary=True):
        if x[0] < 1.0 and q != (1.0, 1.0, 0.0, 0.0, 1.0):
            print(f'FAIL: wall: t = {t}: inflow boundary cell at x = {x[0] - 1.0} holds {q}'); bad = 1; break
    for x in xs:
        if x < xexact - 0.2:
            q = cols[x]
            if max(abs(q[0] - 1.0), abs(q[1] - 1.0), abs(q[2]), abs(q[3]), abs(q[4] - 1.0)) > 1e-6:
                print(f'FAIL: wall: t = {t}: inflow side at x = {x} holds {q}'); bad = 1; break
    # Between the shock and the wall, gas at rest at the post-shock state
    # (midway: the cells at the wall carry the start-up error of a
    # reflection, the 'wall heating' of Noh 1987).
    xm = min(xs, key=lambda x: abs(x - 0.5 * (xexact + 1.0)))
    q = cols[xm]
    if out == outs[-1] and abs(q[1]) > 0.02 or abs(q[0] - r2) / r2 > 0.02 or abs(q[4] - p2) / p2 > 0.02:
        print(f'FAIL: wall: t = {t}: state at x = {xm} {q}, expected ({r2}, 0, 0, 0, {p2})'); bad = 1
if len(pos) == 2:
    (t1, x1), (t2, x2) = pos
    speed = (x2 - x1) / (t2 - t1)
    # One cell of error in either position over the 0.5 time apart: 1/32/0.5.
    tol = 1.0 / 32 / 0.5
    line = f'wall: reflected shock speed {speed:.4f}, exact {S:.4f}'
    if abs(speed - S) > tol:
        print('FAIL: ' + line); bad = 1
    else:
        print(line)
else:
    print('FAIL: wall: expected two snapshots'); bad = 1

# Outflow: after the pulse has left, pressure and velocity are back to the
# ambient state; what a boundary reflects is a sound wave, which carries both.
# (The density keeps the entropy errors that the start-up of the pulse's two
# jumps leaves in place, which no boundary can remove.)
outs = sorted(glob.glob(os.path.join(work, 'outflow', 'output_*')))
if len(outs) < 2 or snapshot.info(outs[-1])['time'] < 1.0:
    print('FAIL: outflow: expected snapshots at the start and after the pulse left'); bad = 1
else:
    c0 = math.sqrt(1.4)
    amp = max(abs(q[4] - 1.0) for _, _, q in snapshot.leaf_cells(outs[0]))
    cells = snapshot.leaf_cells(outs[-1])
    rest = max(max(abs(q[4] - 1.0), abs(q[1]) / c0) for _, _, q in cells)
    line = f'outflow: pulse of {amp:.3f} in pressure leaves {rest:.2e} of sound behind'
    if amp < 0.1 or rest > 1e-3:
        print('FAIL: ' + line); bad = 1
    else:
        print(line)
if not bad:
    print('gas_boundaries: all checks passed')
sys.exit(bad)
PY
exit "$fail"
