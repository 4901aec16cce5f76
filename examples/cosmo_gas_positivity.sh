#!/usr/bin/env bash
# A cosmological run with gas and dark matter under the default gas settings
# (MUSCL-Hancock with the LLF solver, minmod slopes, the total-energy
# equation without dual energy, new cells interpolated in conserved
# variables; gamma 5/3): 32^3 cells and particles of a Gaussian random field
# (examples/gaussian_ic.py: BBKS spectrum, sigma8 0.8, Einstein-de Sitter,
# from a = 0.02; the gas reads the same density and velocity cubes as the
# particles), levelmin 5, levelmax 7, to a = 1 on 2 processes. The gas is
# cold (tens of kelvin at the start) and its flows reach Mach numbers in the
# hundreds, so its thermal energy is a tiny difference of the total and
# kinetic energies. Prints, per snapshot, the expansion factor, the number
# of leaf cells and the number of them with a pressure that is not positive,
# with the smallest and median pressure; exits 1 unless that number is 0
# everywhere.
#   examples/cosmo_gas_positivity.sh [korvel3d]   (default: build/korvel3d, built by scripts/run.sh)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
# Reduced sizes for the test suite: COSMO_N (cells and particles per side),
# COSMO_LEVELMIN, COSMO_ASTART, COSMO_AOUT (snapshot expansion factors),
# COSMO_NP (processes).
n="${COSMO_N:-32}" levelmin="${COSMO_LEVELMIN:-5}" astart="${COSMO_ASTART:-0.02}"
aout="${COSMO_AOUT:-0.03,0.05,0.1,0.2,0.3,0.5,0.7,1.0}" np="${COSMO_NP:-2}"
noutput=$(echo "$aout" | tr ',' '\n' | grep -c .)

python3 "$here/gaussian_ic.py" --n "$n" --box 64 --astart "$astart" --sigma8 0.8 --seed 4242 ic > /dev/null || exit 1
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., hydro=.true., nremap=5, ncontrol=10 /
&amr_params levelmin=$levelmin, levelmax=$((levelmin + 2)), ngridtot=200000, nparttot=$((4 * n * n * n)) /
&refine_params m_refine=3*8. /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=$noutput, aout=$aout /
&hydro_params gamma=1.6666666666666667 /
NML
"${MPIEXEC:-mpirun}" "${mpiflags[@]}" -n "$np" "$exe" run.nml > log.txt 2>&1 ||
  { echo "FAIL: the run ended with an error"; tail -20 log.txt; exit 1; }
PYTHONPATH="$here" python3 - "$noutput" <<'PY'
import glob, sys
import snapshot
outs = sorted(glob.glob('output_*'))
bad = 0
if len(outs) != int(sys.argv[1]) + 1:
    print(f'FAIL: {len(outs)} snapshots, expected {int(sys.argv[1]) + 1}')
    bad = 1
for o in outs:
    a = snapshot.info(o)['aexp']
    p = sorted(q[4] for l, x, q in snapshot.leaf_cells(o))
    nonpos = sum(1 for v in p if not v > 0.0)
    print(f'{o}: a = {a:.4f}, {len(p)} leaf cells, {nonpos} with a pressure <= 0 '
          f'(smallest {p[0]:.3e}, median {p[len(p) // 2]:.3e})')
    bad |= nonpos > 0
if bad:
    print('FAIL: snapshots with pressures that are not positive')
else:
    print('cosmo_gas_positivity: every pressure positive')
sys.exit(bad)
PY
