#!/usr/bin/env bash
# Cells made by refinement in cold supersonic gas keep their thermal energy.
# A cosmological run with gas, dark matter, cooling and an ultraviolet
# background (J21 = 1, reionisation at z = 12): 32^3 cells and particles of
# a Gaussian random field in an 8 h^-1 Mpc box (examples/gaussian_ic.py:
# BBKS spectrum, sigma8 0.8, Einstein-de Sitter, from a = 0.02), levels 5 to
# 8, the default total-energy scheme and conservative interpolation of new
# cells (interpol_var 0), to a = 0.09 (z = 10.1) on 1 process. Before
# reionisation the flows reach Mach numbers in the hundreds; after it the
# background holds every cell of the intergalactic medium near 1e4 K, while
# cells refined from it whose interpolated total energy leaves no thermal
# energy would hold T/mu ~ 1e-12 K. The snapshot after reionisation must hold
# no leaf cell below 100 K: T/mu of at least 100 K / 0.59, the mean
# molecular weight of ionised primordial gas, the smallest the gas can have.
#   cosmo_new_cells.sh <korvel3d> <runs dir>
source "$(dirname "$0")/lib.sh" "$@"
examples="$here/../../examples"

python3 "$examples/gaussian_ic.py" --n 32 --box 8 --astart 0.02 --sigma8 0.8 --seed 4242 ic > /dev/null || exit 1
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., hydro=.true., nremap=5, ncontrol=10 /
&amr_params levelmin=5, levelmax=8, ngridtot=200000, nparttot=200000 /
&refine_params m_refine=4*8. /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=1, aout=0.09 /
&hydro_params gamma=1.6666666666666667, courant_factor=0.8 /
&physics_params cooling=.true., J21=1., z_reion=12. /
NML
mkdir -p run && ln -sfn ../ic run/ic
run_dir run 1 ../run.nml || finish cosmo_new_cells

PYTHONPATH="$examples" python3 - run/output_00002 <<'PY' || fail=1
import sys
from collections import Counter
import snapshot

out = sys.argv[1]
inf = snapshot.info(out)
if abs(inf['aexp'] - 0.09) > 1e-12:
    sys.exit(f'FAIL: {out} at a = {inf["aexp"]}, expected 0.09')
# T/mu = P/rho (unit_l/unit_t)^2 mH/k_B, with the cooling's constants.
scale_t2 = 1.66e-24 / 1.38062e-16 * (inf['unit_l'] / inf['unit_t']) ** 2
cells = snapshot.leaf_cells(out)
t2 = [(q[4] / q[0] * scale_t2, l) for l, x, q in cells]
cold = [(t, l) for t, l in t2 if not t >= 100.0 / 0.59]
levels = Counter(l for _, l in t2)
print(f'{out}: a = {inf["aexp"]}, {len(cells)} leaf cells on levels '
      + ', '.join(f'{l}: {n}' for l, n in sorted(levels.items()))
      + f'; smallest T/mu {min(t2)[0]:.4g} K')
if max(levels) < 7:
    sys.exit('FAIL: the run refined no cell beyond level 6')
if cold:
    by_level = Counter(l for _, l in cold)
    sys.exit(f'FAIL: {len(cold)} leaf cells below 100 K after reionisation (levels '
             + ', '.join(f'{l}: {n}' for l, n in sorted(by_level.items())) + f'), the coldest {min(cold)[0]:.3g} K')
PY
finish cosmo_new_cells
