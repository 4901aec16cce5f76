#!/usr/bin/env bash
# A cosmological run with dark matter, gas and self-gravity from grafic cubes
# written here (32^3, levelmin 5, levelmax 7, Einstein-de Sitter from
# a = 0.05): one growing plane-wave mode of 5% along x. On 1 and 4 processes:
# the run reaches a = 1; the gas keeps its mass; in the linear
# regime the gas mode grows as the growth factor D = a; and a restart from
# the middle snapshot (a = 0.5) writes mesh, gas, particle and gravity files equal
# byte for byte to the uninterrupted run's. The same restart check for the
# dark matter alone (self-gravity without gas). With pressure_fix on 1 and 4
# processes, the cold gas (Mach numbers in the hundreds) stays adiabatic
# until a = 0.5 with a positive pressure in every cell. A gas cube with a
# density contrast of -1.5 is refused.
#   cosmo_gas.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
export PYTHONPATH="$here/../../examples"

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
grep -v -e hydro_params run.nml | sed 's/hydro=.true., //' > nbody.nml
sed "s/slope_type=1 /slope_type=1, pressure_fix=.true., beta_fix=0.5 /" run.nml > dual.nml

fail=0
run() {  # run <dir> <np> <namelist> [nrestart]
  mkdir -p "$1"
  (cd "$1" && ln -sfn ../ic ic && "$mpiexec" --allow-run-as-root --oversubscribe -n "$2" "$exe" "../$3" ${4:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $1: exit status $rc"; tail -20 "$1/log.txt"; fail=1; }
}
run np1 1 run.nml
run np4 4 run.nml
run nbody 4 nbody.nml
run dual1 1 dual.nml
run dual4 4 dual.nml
if [ "$fail" -eq 0 ]; then
  # The snapshots: the start, a = 0.5 and a = 1; restarts from a = 0.5.
  mkdir -p restart nbody_restart
  cp -r np4/output_00002 restart/
  cp -r nbody/output_00002 nbody_restart/
  run restart 4 run.nml 2
  run nbody_restart 4 nbody.nml 2
fi
[ "$fail" -eq 0 ] || exit 1

# A restart goes on exactly: the final files of the state equal those of
# the uninterrupted run, the mesh file with its conservation diagnostics.
same_state() {  # same_state <run> <restarted run> <kinds...>
  local a="$1" b="$2"; shift 2
  local n=0
  for kind in "$@"; do
    for f in "$a"/output_00003/"$kind"_00003.out*; do
      n=$((n + 1))
      cmp -s "$f" "$b/output_00003/$(basename "$f")" ||
        { echo "FAIL: $b: $(basename "$f") differs from the uninterrupted run's"; fail=1; }
    done
  done
  [ "$n" -gt 0 ] || { echo "FAIL: $a: no final snapshot"; fail=1; }
}
same_state np4 restart amr hydro part grav
same_state nbody nbody_restart amr part grav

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
sys.exit(bad)
PY
# The dual-energy runs at a = 0.5, before the sheets cross (a = 1). Each gas
# element keeps its entropy, and the gas starts isothermal: p rho^-gamma
# times rho0(q)^(gamma - 1), rho0 the starting density of the element at
# Lagrangian coordinate q (Zel'dovich mapping x = q + (a/astart) A/(2 pi)
# cos(2 pi q), the pancake of zeldovich_ic.py a quarter period on, crossing
# at a = astart/A = 1), is the same in every cell. The energy equation alone loses
# the thermal energy under the kinetic one here (pressures turn negative in
# the first steps); the internal energy advanced apart carries its own
# truncation error, 13% across the box at this resolution, and a wrong sign
# of its compression term gives 300%.
python3 - <<'PY' || fail=1
import math, sys
import snapshot, zeldovich_ic
g, astart, A = 5.0 / 3.0, 0.05, 0.05
def lagrangian(x, a):
    return zeldovich_ic.lagrangian(x + 0.25, a, astart / A) - 0.25
bad = 0
state = {}
for run in ('dual1', 'dual4'):
    o = run + '/output_00002'
    a = snapshot.info(o)['aexp']
    cells = sorted(snapshot.leaf_cells(o), key=lambda c: (c[0], tuple(c[1])))
    state[run] = cells
    if abs(a - 0.5) > 1e-6 or not cells:
        print(f'FAIL: {o}: a = {a}, {len(cells)} cells; expected a = 0.5'); bad = 1; continue
    nonpositive = sum(1 for l, x, q in cells if not q[4] > 0.0)
    s = []
    for l, x, q in cells:
        q0 = lagrangian(x[0], a)
        rho0 = 1.0 + A * math.sin(2 * math.pi * (q0 + A / (2 * math.pi) * math.cos(2 * math.pi * q0)))
        s.append(q[4] / q[0] ** g * rho0 ** (g - 1.0))
    spread = max(s) / min(s) - 1.0 if nonpositive == 0 else float('inf')
    line = f'{run}: {nonpositive} cells without pressure; entropy spread {spread:.4f} at a = 0.5 (limit 0.25)'
    if nonpositive or spread > 0.25:
        print('FAIL: ' + line); bad = 1
    else:
        print(line)
# 1 and 4 processes: the same cells and pressures up to the order of sums
# (the pressure is ten orders below the kinetic energy density).
c1, c4 = state.get('dual1', []), state.get('dual4', [])
if len(c1) != len(c4) or any(a[0] != b[0] or a[1] != b[1] for a, b in zip(c1, c4)):
    print('FAIL: the dual-energy runs on 1 and 4 processes have different cells'); bad = 1
elif c1:
    d = max(abs(b[2][4] / a[2][4] - 1.0) for a, b in zip(c1, c4))
    if d > 1e-6:
        print(f'FAIL: pressures on 1 and 4 processes differ by {d:.3g} (limit 1e-6)'); bad = 1
sys.exit(bad)
PY
# A stored density contrast at or below -1 (here -1.5 in the first cell of
# the first plane) is refused, naming the file and the cell, with status 1.
mkdir -p badic bad
cp ic/ic_velc? badic/
python3 - <<'PY'
import struct
d = bytearray(open('ic/ic_deltab', 'rb').read())
struct.pack_into('<f', d, 4 + 44 + 4 + 4, -1.5)  # header record, then the plane's count
open('badic/ic_deltab', 'wb').write(bytes(d))
PY
sed "s/initfile(1)='ic'/initfile(1)='badic'/" run.nml > bad.nml
(cd bad && ln -sfn ../badic badic && limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" ../bad.nml > log.txt 2>&1
 echo $? > rc)
[ "$(cat bad/rc)" = 1 ] || { echo "FAIL: contrast -1.5: exit status $(cat bad/rc), expected 1"; tail -5 bad/log.txt; fail=1; }
grep -qxF " File badic/ic_deltab: cell (1, 1, 1) holds a density contrast -1.50000E+00, which should be finite and above -1" bad/log.txt ||
  { echo "FAIL: contrast -1.5: no message naming the file and the cell"; tail -8 bad/log.txt; fail=1; }

[ "$fail" -eq 0 ] && echo "cosmo_gas: all checks passed"
exit "$fail"
