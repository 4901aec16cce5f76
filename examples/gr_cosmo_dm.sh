#!/usr/bin/env bash
# A relativistic cosmological dark-matter run from grafic initial conditions
# (a random Zel'dovich field, Einstein-de Sitter, from a = 0.05): it runs to
# a = 1 with a refined level, every level step solves the ten metric
# equations and prints their convergence lines, and a restart from the
# middle snapshot (a = 0.5) writes the last snapshot byte for byte as the
# uninterrupted run (the snapshot keeps the potentials the solves start
# from). Prints its figures.
#   gr_cosmo_dm.sh [korvel3d] [processes] [n levelmin levelmax amid aend]
# Defaults: build/korvel3d, 4 processes, 32^3 particles, levels 5 and 6,
# snapshots at a = 0.5 and 1 (about ten minutes on 4 cores).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="$(realpath "${1:-$here/../build/korvel3d}")"
np="${2:-4}"
n="${3:-32}"
lmin="${4:-5}"
lmax="${5:-6}"
amid="${6:-0.5}"
aend="${7:-1.0}"
mpiexec="${MPIEXEC:-mpirun}"
work="${WORK:-$(mktemp -d)}"
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$here"
cd "$work" || exit 1

python3 "$here/gr_cosmo_ic.py" --n "$n" --box 32 --astart 0.05 --sigma 0.05 ic || exit 1
nlev=$((lmax - lmin + 1))
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=.true., nremap=5, ncontrol=1 /
&amr_params levelmin=$lmin, levelmax=$lmax, ngridtot=$((8 * n * n * n)), nparttot=$((2 * n * n * n)) /
&refine_params m_refine=$nlev*${M_REFINE:-8.} /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=2, aout=$amid,$aend /
NML

fail=0
run() {  # run <dir> [nrestart]
  mkdir -p "$1"
  (cd "$1" && ln -sfn ../ic ic && "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$exe" ../run.nml ${2:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $1: exit status $rc"; tail -20 "$1/log.txt"; fail=1; }
}
start=$(date +%s)
run full
# Snapshots: the start (1), a = amid (2) and a = aend (3).
if [ "$fail" -eq 0 ]; then
  mkdir -p restart && cp -r full/output_00002 restart/
  run restart 2
fi
[ "$fail" -eq 0 ] || exit 1
echo "runs took $(( $(date +%s) - start )) s on $np processes"

python3 - "$lmin" "$lmax" "$aend" <<'PY'
import glob, os, re, sys
import snapshot
lmin, lmax, aend = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
bad = 0
for run in ('full', 'restart'):
    log = open(os.path.join(run, 'log.txt')).read()
    steps = len(re.findall(r'^ Main step=', log, re.M))
    lines = re.findall(r'^ +==> Level= +(\d+) igr= +(\d+) Error= +(\S+) Steps= +(\d+)', log, re.M)
    # Every level step solves the ten equations in order, on every level.
    per = {}
    for lev, igr, err, cyc in lines:
        per.setdefault(int(lev), []).append(int(igr))
    for lev, seq in sorted(per.items()):
        # The first pass of a fresh run solves 1 to 4 at levelmin only.
        body = seq[4:] if (run == 'full' and lev == lmin) else seq
        if len(body) % 10 or body != list(range(1, 11)) * (len(body) // 10):
            print(f'FAIL: {run}: level {lev} solves the equations as {seq[:24]}...'); bad = 1
        print(f'{run}: level {lev}: {len(body) // 10} level steps with the ten equations')
    if lmin not in per or (lmax not in per and lmax > lmin):
        print(f'FAIL: {run}: levels solved {sorted(per)}'); bad = 1
    worst = max((float(e), int(i)) for l, i, e, c in lines)
    maxcyc = max(int(c) for l, i, e, c in lines)
    print(f'{run}: {steps} coarse steps, largest final error {worst[0]:.2e} (equation {worst[1]}), '
          f'at most {maxcyc} cycles per solve')
    if 'WARN' in log:
        print(f'FAIL: {run}: a solve did not converge'); bad = 1
outs = sorted(glob.glob('full/output_*'))
last = outs[-1]
a = snapshot.info(last)['aexp']
if abs(a - aend) > 1e-6:
    print(f'FAIL: the run ended at a = {a}'); bad = 1
other = os.path.join('restart', os.path.basename(last))
if not os.path.isdir(other):
    print(f'FAIL: the restart wrote no {other}'); bad = 1
else:
    # Every file of the last snapshot but the timer and build descriptions.
    names = [f for f in sorted(os.listdir(last))
             if not f.startswith('timer_') and f not in ('compilation.txt', 'makefile.txt')]
    differ = [f for f in names if not os.path.isfile(os.path.join(other, f)) or
              open(os.path.join(last, f), 'rb').read() != open(os.path.join(other, f), 'rb').read()]
    print(f'restart from the middle snapshot: {len(names) - len(differ)} of {len(names)} files '
          f'of the last snapshot the same byte for byte')
    if differ or not any(f.startswith('part_') for f in names):
        print(f'FAIL: the restarted run differs from the uninterrupted one: {differ}'); bad = 1
levels = {}
for x, v, m, l in snapshot.particles(last).values():
    levels[l] = levels.get(l, 0) + 1
print('particles per level at the end:', dict(sorted(levels.items())))
if lmax > lmin and lmax not in levels:
    print(f'FAIL: no particle on level {lmax} at the end'); bad = 1
if not bad:
    print('gr_cosmo_dm: all checks passed')
sys.exit(bad)
PY
