#!/usr/bin/env bash
# Star formation switched at a restart, on 2 processes. Switched off for a
# snapshot with stars (numbered 1, 2, ... like the dark matter of an ASCII
# list), the run goes on to its end: the particle files keep the birth
# times, so the stars stay stars, and its own snapshots restart with star
# formation on again. Particle files of which only some hold birth times are
# refused in order; a snapshot without birth times refuses star formation
# switched on, saying so beside the reader's message.
#   star_switch_restart.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"

star_box . "ncontrol=1 nstepmax=4" > on.nml
sed 's/eps_star=0.01/eps_star=0/' on.nml > off.nml
grep -q "eps_star=0 " off.nml || { say_fail "fixture" "no eps_star to switch off"; finish star_switch_restart; }

go() {  # go <dir> <namelist> [restart number]: sets rc and out (the log)
  mkdir -p "$1"
  (cd "$1" && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" "../$2" ${3:-} > log.txt 2>&1)
  rc=$?
  out="$(cat "$1/log.txt")"
}
go a on.nml
[ "$rc" = 0 ] && [ -f a/output_00003/info_00003.txt ] ||
  { say_fail "fixture" "exit status $rc"; tail -5 a/log.txt; finish star_switch_restart; }

# stars <snapshot dir>: "<nstar_tot> <records per file> <star identities>"
# of its particle files, read independently of the program.
stars() {
  python3 - "$examples" "$1" <<'PY'
import glob, sys
sys.path.insert(0, sys.argv[1])
import snapshot
nstar, nrec, ids = set(), set(), []
for f in sorted(glob.glob(sys.argv[2] + "/part_*.out*")):
    r = snapshot.records(f)
    nstar.add(snapshot.ints(r[4])[0])
    nrec.add(len(r))
    if len(r) > 17:
        ids += [i for i, t in zip(snapshot.ints(r[15]), snapshot.reals(r[17])) if t != 0.0]
print(" ".join(map(str, sorted(nstar) + sorted(nrec) + sorted(ids))))
PY
}
read -r nstar _ <<<"$(stars a/output_00002)"
[ "${nstar:-0}" -gt 0 ] || say_fail "fixture" "snapshot 2 holds no star"
want="$nstar 18 $(seq -s ' ' 1 "${nstar:-0}")"

# Switched off: the run ends normally and its last snapshot holds the same
# stars with their birth times, and no new one.
mkdir -p off && cp -r a/output_00001 a/output_00002 off/
go off off.nml 2
expect_rc 0 "switched off"
expect_line " Run completed" "switched off"
got="$(stars off/output_00003)"
[ "$got" = "$want" ] || say_fail "switched off" "snapshot 3 holds '$got', expected '$want'"
# ... and that snapshot restarts with star formation on again.
mkdir -p again && cp -r off/output_00003 again/
go again on.nml 3
expect_rc 0 "switched on again"

# Birth times in the file of process 1 only: refused in order.
status_wrapper
strip_tp() { python3 - "$1" <<'PY'
import struct, sys
data, at, n = open(sys.argv[1], "rb").read(), 0, 0
while n < 17:
    at += struct.unpack_from("<i", data, at)[0] + 8
    n += 1
open(sys.argv[1], "wb").write(data[:at])
PY
}
mkdir -p mixed && cp -r a/output_00002 mixed/
strip_tp mixed/output_00002/part_00002.out00002
out="$(cd mixed && "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$wrap" "$exe" ../off.nml 2 2>&1)"
expect_line " Restart failed: output_00002/part_00002.out00001 holds birth times and output_00002/part_00002.out00002 holds none" "mixed files"
[ "$(rank_statuses mixed 2)" = "1 1 " ] || say_fail "mixed files" "exit statuses $(rank_statuses mixed 2), expected 1 1"

# No birth times in any file, as a run without star formation or sinks
# writes them: switching star formation on is refused.
mkdir -p none && cp -r a/output_00002 none/
for f in none/output_00002/part_00002.out*; do strip_tp "$f"; done
go none on.nml 2
expect_rc 1 "switched on"
# The first process to stop ends the run: either may have printed.
expect_in_order "switched on" \
  "~Error reading file output_00002/part_00002\.out0000[12], record 18: end of file" \
  " The particle files of output_00002 hold no birth times, so star formation cannot be switched on for it" \
  "~ Found in file output_00002/part_00002\.out0000[12] by process [12]"
finish star_switch_restart
