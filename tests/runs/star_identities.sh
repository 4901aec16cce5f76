#!/usr/bin/env bash
# Dark matter of an ASCII list (identities 1..512, its line numbers) in a box
# whose dense centre forms stars, numbered 1, 2, ... as well: the stars of a
# snapshot are exactly 1..nstar_tot, many sharing an identity with a
# dark-matter particle; a restart from that snapshot is taken and writes the
# particle and gas files of the uninterrupted run byte for byte.
# A star count so close to the largest 4-byte identity that the next stars
# would pass it stops the run with status 1 instead of wrapping.
#   star_identities.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"

star_box . "ncontrol=1 nstepmax=4" > run.nml

go() {  # go <dir> [restart number]: status in <dir>/rc
  mkdir -p "$1"
  (cd "$1" && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" ../run.nml ${2:-} > log.txt 2>&1
   echo $? > rc)
}
go a
[ "$(cat a/rc)" = 0 ] && [ -f a/output_00003/info_00003.txt ] ||
  { say_fail "fixture" "exit status $(cat a/rc)"; tail -5 a/log.txt; finish star_identities; }

# Snapshot 2: identities by kind, read independently of the program.
python3 - "$examples" <<'PY' || say_fail "snapshot 2" "identities"
import glob, struct, sys
sys.path.insert(0, sys.argv[1])
import snapshot
dm, stars, counts = [], [], set()
for f in sorted(glob.glob("a/output_00002/part_00002.out*")):
    r = snapshot.records(f)
    counts.add(snapshot.ints(r[4])[0])
    for i, t in zip(snapshot.ints(r[15]), snapshot.reals(r[17])):
        (stars if t != 0.0 else dm).append(i)
nstar = counts.pop()
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("snapshot 2:", what)
        ok = False
check(not counts, "files disagree on nstar_tot")
check(sorted(dm) == list(range(1, 513)), "dark matter is not 1..512")
check(sorted(stars) == list(range(1, nstar + 1)), f"stars are not 1..nstar_tot = {nstar}")
check(len(set(dm) & set(stars)) > 0, "no star shares an identity with dark matter")
sys.exit(0 if ok else 1)
PY

# The restart from snapshot 2 and the uninterrupted run agree.
mkdir -p b && cp -r a/output_00001 a/output_00002 b/
go b 2
if [ "$(cat b/rc)" != 0 ]; then
  say_fail "restart" "exit status $(cat b/rc)"; grep -E "Identity|Particle|Restart" b/log.txt | head -5
else
  for f in a/output_00003/part_* a/output_00003/hydro_*; do
    cmp -s "$f" "b/${f#a/}" || say_fail "restart" "${f#a/} differs from the uninterrupted run"
  done
fi

# Star counters near the largest identity: the next stars would pass it.
mkdir -p c && cp -r a/output_00002 c/
for f in c/output_00002/part_00002.out*; do python3 "$here/particle_files.py" set "$f" 5 1 2147483640; done
go c 2
[ "$(cat c/rc)" = 1 ] || say_fail "overflow" "exit status $(cat c/rc), expected 1"
grep -qE "^ Error: [0-9]+ new stars on level 4 after nstar_tot = 2147483640 would number stars past 2147483647, the largest 4-byte identity$" c/log.txt ||
  { say_fail "overflow" "no message"; tail -5 c/log.txt; }
grep -q "Tot=\*" c/log.txt && say_fail "overflow" "the star count was printed wrapped"
finish star_identities
