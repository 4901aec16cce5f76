#!/usr/bin/env bash
# Sub-cycled fine levels against a uniform mesh, relativistic and Newtonian.
# One Gaussian random field (examples/gaussian_ic.py: BBKS spectrum, sigma8
# 0.8, Einstein-de Sitter, 320 Mpc/h, z = 99), as a Poisson-gauge particle
# set for the relativistic runs and a comoving-gauge one for the Newtonian
# runs, is run to z = 0 six times: on the uniform base
# level alone, and refined by two extra levels once with sub-cycling and once
# with nsubcycle = 1 on every level, each with relativistic and with
# Newtonian gravity. The box-scale modes hardly feel the refinement, so the
# refined/uniform power at |n| = 1, 2, 3 shows the time-stepping error of
# the refined levels; relativistic and Newtonian must agree on it. Two
# checks at |n| = 1 and 2: sub-cycling adds no relativistic difference (the
# relativistic-minus-Newtonian gap of the sub-cycled runs equals that of the
# runs with nsubcycle = 1 within tol_sub), and the gap itself stays within
# tol_gap ('none' skips this check).
# With the defaults the gap is +0.9e-4, +0.1e-4 and -0.0e-4 at |n| = 1, 2, 3
# with sub-cycling and +1.0e-4, +0.3e-4, +0.0e-4 with nsubcycle = 1 (refined
# over uniform power 1.0085, 1.0101, 1.0142 relativistic, 1.0084, 1.0101,
# 1.0142 Newtonian, sub-cycled). It was -6.0e-3, -4.0e-3, -1.0e-3 while the
# conformal-factor and lapse equations held their cells next to a refined
# region's boundary at the prolonged coarse values instead of meeting the
# boundary on the faces where the other equations meet it.
#   gr_subcycling.sh [korvel3d] [processes] [n] [m_refine] [tol_sub] [tol_gap] [box]
# Defaults: build/korvel3d, 2 processes, 32^3 particles, m_refine 2,
# tol_sub 1e-3, tol_gap 1e-3, box 320 h^-1 Mpc (about a minute on two free
# cores).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="$(realpath "${1:-$here/../build/korvel3d}")"
np="${2:-2}"
n="${3:-32}"
mref="${4:-2.}"
tol_sub="${5:-1e-3}"
tol_gap="${6:-1e-3}"
box="${7:-320}"
lmin=$(python3 -c "import math; print(int(round(math.log2($n))))")
lmax=$((lmin + 2))
mpiexec="${MPIEXEC:-mpirun}"
work="${WORK:-$(mktemp -d)}"
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$here"
cd "$work" || exit 1

for gauge in comoving poisson; do
  python3 "$here/gaussian_ic.py" --n "$n" --box "$box" --astart 0.01 --sigma8 0.8 --gauge $gauge "ic-$gauge" || exit 1
done

nml() {  # nml <gr> <levelmax> <nsubcycle entry> <initial conditions>
  cat <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=$1, nremap=5, ncontrol=1, nsubcycle=3*$3 /
&amr_params levelmin=$lmin, levelmax=$2, ngridtot=$((16 * n * n * n)), nparttot=$((2 * n * n * n)) /
&refine_params m_refine=3*$mref /
&init_params filetype='grafic', initfile(1)='../$4' /
&output_params noutput=1, aout=1.0 /
NML
}
fail=0
run() {  # run <dir> <gr> <levelmax> <nsubcycle>
  local ic=ic-comoving
  [ "$2" = .true. ] && ic=ic-poisson
  mkdir -p "$1"
  nml "$2" "$3" "$4" "$ic" > "$1/run.nml"
  (cd "$1" && "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$exe" run.nml > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $1: exit status $rc"; tail -20 "$1/log.txt"; fail=1; }
}
start=$(date +%s)
for g in gr newton; do
  flag=.true.; [ "$g" = newton ] && flag=.false.
  run "$g-uniform" "$flag" "$lmin" 2
  run "$g-sub" "$flag" "$lmax" 2
  run "$g-nosub" "$flag" "$lmax" 1
done
[ "$fail" -eq 0 ] || exit 1
echo "runs took $(( $(date +%s) - start )) s on $np processes"

python3 - "$tol_sub" "$tol_gap" <<'PY'
import cmath, glob, math, os, sys
import snapshot
tol_sub = float(sys.argv[1])
tol_gap = None if sys.argv[2] == 'none' else float(sys.argv[2])
shells = (1, 2, 3)

def power(run):
    """Mean |delta_k|^2 of the particle density over the wave vectors n of
    each shell round(|n|) = 1, 2, 3 (half space), and the particles per level."""
    last = sorted(glob.glob(os.path.join(run, 'output_*')))[-1]
    box = snapshot.info(last)['boxlen']
    parts = snapshot.particles(last)
    m = max(shells) + 1
    vecs = [(i, j, k) for i in range(-m, m + 1) for j in range(-m, m + 1) for k in range(-m, m + 1)
            if (i, j, k) > (0, 0, 0) and round(math.sqrt(i * i + j * j + k * k)) in shells]
    amp = {v: 0j for v in vecs}
    levels = {}
    for x, _, _, lev in parts.values():
        levels[lev] = levels.get(lev, 0) + 1
        e = [[cmath.exp(-2j * math.pi * q * x[d] / box) for q in range(-m, m + 1)] for d in range(3)]
        for v in vecs:
            amp[v] += e[0][v[0] + m] * e[1][v[1] + m] * e[2][v[2] + m]
    npart = len(parts)
    out = {}
    for s in shells:
        sel = [abs(amp[v] / npart) ** 2 for v in vecs if round(math.sqrt(sum(c * c for c in v))) == s]
        out[s] = sum(sel) / len(sel)
    return out, levels

p = {}
for g in ('gr', 'newton'):
    for kind in ('uniform', 'sub', 'nosub'):
        p[g, kind], lev = power(f'{g}-{kind}')
        if kind != 'uniform':
            print(f'{g:6s} {kind:5s}: particles per level at z = 0: {dict(sorted(lev.items()))}')
bad = 0
print('refined/uniform box-mode power at z = 0')
print('run            ' + ''.join(f'   |n|={s}  ' for s in shells))
ratio, gap = {}, {}
for kind in ('sub', 'nosub'):
    for g in ('gr', 'newton'):
        ratio[g, kind] = {s: p[g, kind][s] / p[g, 'uniform'][s] for s in shells}
        print(f'{g:6s} {kind:7s} ' + ''.join(f'  {ratio[g, kind][s]:.5f}' for s in shells))
    gap[kind] = {s: ratio['gr', kind][s] - ratio['newton', kind][s] for s in shells}
    print(f'gr - newton    ' + ''.join(f'  {gap[kind][s]:+.5f}' for s in shells) + f'   ({kind})')
    for s in (1, 2):
        if tol_gap is not None and abs(gap[kind][s]) > tol_gap:
            print(f'FAIL: {kind}: relativistic and Newtonian ratios differ by {gap[kind][s]:+.2e} at |n| = {s}')
            bad = 1
print('sub - nosub    ' + ''.join(f'  {gap["sub"][s] - gap["nosub"][s]:+.5f}' for s in shells)
      + '   (what sub-cycling adds to the gap)')
for s in (1, 2):
    d = gap['sub'][s] - gap['nosub'][s]
    if abs(d) > tol_sub:
        print(f'FAIL: sub-cycling changes the relativistic-minus-Newtonian gap by {d:+.2e} at |n| = {s}')
        bad = 1
if not bad:
    print('gr_subcycling: all checks passed')
sys.exit(bad)
PY
