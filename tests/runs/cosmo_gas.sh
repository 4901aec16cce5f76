#!/usr/bin/env bash
# A cosmological run with dark matter, gas and self-gravity from grafic cubes
# written here (32^3, levelmin 5, levelmax 7, Einstein-de Sitter from
# a = 0.05): one growing plane-wave mode of 5% along x. On 1 and 4 processes:
# the run reaches a = 1; the gas keeps its mass; in the linear
# regime the gas mode grows as the growth factor D = a; and a restart from
# the middle snapshot (a = 0.5) ends bit for bit on the state of the
# uninterrupted run.
#   cosmo_gas.sh <korvel3d> <runs dir>
# processes: 4
set -u
exe="$1"
runs="$2"
mpiexec="${MPIEXEC:-mpirun}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$runs/../../examples"
cd "$work"

# Cubes of n^3 cells of dx Mpc at astart: density contrast A sin(2 pi x/L),
# displacement psi = A L/(2 pi) cos(2 pi x/L) and velocity vfact psi for
# the growing mode, with vfact = a f H = 70/sqrt(a) km/s/Mpc (f = 1).
python3 - <<'PY'
import math, os, struct
n, dx, astart, h0, A = 32, 1.0, 0.05, 70.0, 0.05
L = n * dx
vfact = h0 / math.sqrt(astart)
hdr = struct.pack('<3i8f', n, n, n, dx, 0.0, 0.0, 0.0, astart, 1.0, 0.0, h0)
def cube(name, f):
    os.makedirs('ic', exist_ok=True)
    with open(os.path.join('ic', 'ic_' + name), 'wb') as out:
        out.write(struct.pack('<i', len(hdr)) + hdr + struct.pack('<i', len(hdr)))
        for k in range(n):
            plane = struct.pack(f'<{n * n}f', *[f((i + 0.5) * dx) for j in range(n) for i in range(n)])
            out.write(struct.pack('<i', len(plane)) + plane + struct.pack('<i', len(plane)))
cube('deltab', lambda x: A * math.sin(2 * math.pi * x / L))
cube('velcx', lambda x: vfact * A * L / (2 * math.pi) * math.cos(2 * math.pi * x / L))
cube('velcy', lambda x: 0.0)
cube('velcz', lambda x: 0.0)
PY
cat > run.nml <<'NML'
&run_params cosmo=.true., pic=.true., poisson=.true., hydro=.true., nremap=10, ncontrol=10 /
&amr_params levelmin=5, levelmax=7, ngridtot=60000, nparttot=100000 /
&refine_params m_refine=7*8. /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=2, aout=0.5,1.0 /
&hydro_params gamma=1.6666666666666667, courant_factor=0.8, riemann='hllc', slope_type=1 /
NML

fail=0
run() {  # run <dir> <np> [nrestart]
  mkdir -p "$1"
  (cd "$1" && ln -sfn ../ic ic && "$mpiexec" --allow-run-as-root --oversubscribe -n "$2" "$exe" ../run.nml ${3:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $1: exit status $rc"; tail -20 "$1/log.txt"; fail=1; }
}
run np1 1
run np4 4
if [ "$fail" -eq 0 ]; then
  # The snapshots: the start, a = 0.5 and a = 1.
  mkdir -p restart && cp -r np4/output_00002 restart/
  run restart 4 2
fi
[ "$fail" -eq 0 ] || exit 1

python3 - <<'PY' || fail=1
import glob, math, os, sys
import snapshot
bad = 0
for run in ('np1', 'np4'):
    outs = [o for o in sorted(glob.glob(os.path.join(run, 'output_*'))) if snapshot.info(o)['aexp'] > 0.4]
    aexps = [snapshot.info(o)['aexp'] for o in outs]
    if len(outs) != 2 or abs(aexps[-1] - 1.0) > 1e-6 or abs(aexps[0] - 0.5) > 1e-6:
        print(f'FAIL: {run}: snapshots at a = {aexps}, expected 0.5 and 1'); bad = 1; continue
    for o in outs:
        cells = snapshot.leaf_cells(o)
        mass = sum(q[0] * 0.5 ** (3 * l) for l, x, q in cells)
        # Mean gas density omega_b/omega_m of the box (omega_b 0.045 as 4 bytes).
        mexp = 0.04500000178813934
        if abs(mass - mexp) / mexp > 1e-10:
            print(f'FAIL: {o}: gas mass {mass}, expected {mexp}'); bad = 1
    # Fundamental mode of the gas density along x at a = 0.5 against the
    # linear growth: A * D(0.5)/D(0.05) = 0.05 * 10; second-order terms at
    # this amplitude (0.5) change the fundamental by a few per cent.
    cells = snapshot.leaf_cells(outs[0])
    mean = sum(q[0] * 0.5 ** (3 * l) for l, x, q in cells)
    amp = 2.0 * sum(q[0] * 0.5 ** (3 * l) * math.sin(2 * math.pi * x[0]) for l, x, q in cells) / mean
    line = f'{run}: gas mode at a = 0.5 has amplitude {amp:.4f}, linear growth gives 0.5'
    if abs(amp - 0.5) > 0.05:
        print('FAIL: ' + line); bad = 1
    else:
        print(line)
# The restart from a = 0.5 ends bit for bit on the final state of the
# uninterrupted run.
last = sorted(glob.glob('np4/output_*'))[-1]
other = os.path.join('restart', os.path.basename(last))
if not os.path.isdir(other):
    print(f'FAIL: the restart wrote no {other}'); bad = 1
else:
    ref = {(c[0], c[1]): c[2] for c in snapshot.leaf_cells(last)}
    got = {(c[0], c[1]): c[2] for c in snapshot.leaf_cells(other)}
    if ref.keys() != got.keys():
        print('FAIL: the restarted run ends on another mesh'); bad = 1
    else:
        size = [max(abs(q[v]) for q in ref.values()) for v in range(5)]
        worst = max(abs(got[k][v] - ref[k][v]) / size[v] for k in ref for v in range(5))
        line = f'restart from a = 0.5: final gas states differ by {worst:.1e}'
        if worst != 0.0:
            print('FAIL: ' + line); bad = 1
        else:
            print(line)
if not bad:
    print('cosmo_gas: all checks passed')
sys.exit(bad)
PY
exit "$fail"
