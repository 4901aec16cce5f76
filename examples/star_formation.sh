#!/usr/bin/env bash
# Star formation at a set rate: 16^3 cells of uniform gas at rest (nH = 100,
# T/mu = 100 K, no gravity or cooling), eps_star = 0.01 and the default star
# mass (n_star in a finest cell), for 100 steps with a snapshot every step.
# The number of stars formed must lie within 4 sqrt(N) of the expected
# N = sum over steps and cells of eps dt / t_ff mcell / mstar (about 4000),
# t_ff = sqrt(3 pi / (32 G rho)) with G = 1 in code units, from the gas of
# each snapshot; and gas plus stars keep their mass to 1e-12.
#   examples/star_formation.sh [korvel3d] [processes] [--reduced]
# --reduced: 8^3 cells for 50 steps (about 500 stars), the ctest run.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
np="${2:-4}"
level=4 steps=100
[ "${3:-}" = --reduced ] && level=3 steps=50
# Units: 1 pc, density 1 at nH = 100; the time unit gives the gas a sound
# speed of about 20 code units, so a step is about 3e-3 free-fall times.
cat > run.nml <<NML
&run_params hydro=.true. ncontrol=10 nstepmax=$steps /
&init_params nregion=1 region_type='square' x_center=0.5 y_center=0.5 z_center=0.5
 length_x=10. length_y=10. length_z=10. exp_region=10. d_region=1. p_region=PRESSURE /
&output_params noutput=1 tout=1e10 foutput=1 /
&amr_params levelmin=$level levelmax=$level ngridtot=4000 npartmax=20000 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' /
&physics_params eps_star=0.01 units_length=3.08e18 units_density=2.1842105263157896e-22 units_time=5e14 /
NML
# Pressure of 100 K: p = rho T2 / scale_T2, scale_T2 = (l/t)^2 mH / kB.
p="$(python3 -c "print(repr(100.0 / ((3.08e18 / 5e14) ** 2 * 1.66e-24 / 1.38062e-16)))")"
sed -i "s/PRESSURE/$p/" run.nml
start=$(date +%s)
mpirun "${mpiflags[@]}" -n "$np" "$exe" run.nml > log.txt 2>&1 || { echo "FAIL: run ended with an error"; tail -20 log.txt; exit 1; }
echo "run: $(( $(date +%s) - start )) s wall on $np processes"
python3 - "$here" "$level" <<'PY'
import glob, math, os, sys
sys.path.insert(0, sys.argv[1])
import snapshot
outs = sorted(glob.glob('output_*'))
eps, boxlen = 0.01, 1.0
# Star mass: n_star = 0.1 per cm^3 in a cell of the finest level; density 1 is nH = 100.
mstar = 0.1 / 100.0 * (boxlen / 2 ** int(sys.argv[2])) ** 3
nexp, bad = 0.0, 0
m0 = None
for k in range(len(outs) - 1):
    cells = snapshot.leaf_cells(outs[k])
    dt = snapshot.info(outs[k + 1])['time'] - snapshot.info(outs[k])['time']
    for level, x, q in cells:
        vol = (boxlen * 0.5 ** level) ** 3
        tff = math.sqrt(3.0 * math.pi / (32.0 * q[0]))
        nexp += eps * dt / tff * q[0] * vol / mstar
for out in outs:
    gas = sum(q[0] * (boxlen * 0.5 ** lv) ** 3 for lv, x, q in snapshot.leaf_cells(out))
    stars = 0.0
    for f in glob.glob(os.path.join(out, 'part_*')):
        stars += sum(snapshot.reals(snapshot.records(f)[14]))
    m = gas + stars
    m0 = m if m0 is None else m0
    if abs(m - m0) > 1e-12 * m0:
        print(f'FAIL: {out}: mass {m!r}, at the start {m0!r}')
        bad = 1
last = outs[-1]
n = 0
for f in glob.glob(os.path.join(last, 'part_*')):
    n += len([i for i in snapshot.ints(snapshot.records(f)[15]) if i > 0])
ok = abs(n - nexp) <= 4.0 * math.sqrt(nexp)
print(f'{len(outs)} snapshots: {n} stars, expected {nexp:.1f} +- {math.sqrt(nexp):.1f} '
      f'({(n - nexp) / math.sqrt(nexp):+.2f} sigma)')
if not ok:
    print('FAIL: the star count is off by more than 4 sigma')
    bad = 1
if not bad:
    print('star_formation: all checks passed')
sys.exit(bad)
PY
