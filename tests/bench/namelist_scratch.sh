#!/usr/bin/env bash
# bench_namelist writes its inputs to a scratch file of its own in TMPDIR:
# whatever stands at any name there (a link to another file) is neither
# written through nor removed, nothing is left after the run, nor after a
# stop by SIGTERM, SIGINT or SIGHUP, two copies side by side both finish,
# and a TMPDIR that is not there ends the program with a message and
# status 1.
#   namelist_scratch.sh <bench_namelist>
prog="$(realpath "$1")"
source "$(dirname "$0")/../runs/lib.sh" "" "$(dirname "$0")/../runs"

# bench <label> <TMPDIR> <output prefix>: the program with that temporary
# directory; a run that does not end with status 0 and the whole table (a
# header and 4 sizes of each of 2 inputs) fails the check.
bench() {
  local status lines
  TMPDIR="$2" limit 30 "$prog" > "$3.out" 2> "$3.err"
  status=$?
  lines="$(grep -cE '^(list|opened) +[0-9]+ ' "$3.out")"
  [ "$status" -eq 0 ] && [ "$lines" -eq 8 ] && [ ! -s "$3.err" ] ||
    say_fail "$1" "exit status $status, $lines lines of the table (expected 0 and 8): $(head -3 "$3.err")"
}

# listing <dir>: the names in dir, one line.
listing() { (cd "$1" && ls -A | tr '\n' ' '); }

# A link planted at the name the program once used, to a file of known
# content in the same folder.
mkdir -m 700 planted
echo "kept as it is" > planted/target
ln -s "$work/planted/target" planted/bench_namelist.nml
bench "link planted" "$work/planted" planted
[ "$(cat planted/target)" = "kept as it is" ] || say_fail "link planted" "the link's target was written"
[ "$(readlink planted/bench_namelist.nml)" = "$work/planted/target" ] ||
  say_fail "link planted" "the link was removed or changed"
[ "$(listing planted)" = "bench_namelist.nml target " ] ||
  say_fail "link planted" "the folder holds '$(listing planted)', expected the link and its target only"

# Two copies at once in one temporary directory.
mkdir -m 700 shared
(bench "first of two copies" "$work/shared" first; exit "$fail") &
first=$!
(bench "second of two copies" "$work/shared" second; exit "$fail") &
second=$!
wait "$first" || fail=1
wait "$second" || fail=1
[ -z "$(listing shared)" ] || say_fail "two copies" "left '$(listing shared)' in the temporary directory"

# stop_by <folder> <signal> <env options...>: bench_namelist with TMPDIR at
# a new folder, its output in <folder>.out and .err, held (SIGSTOP) at a
# moment its scratch file is there, sent the signal and let go on; sets
# status (its exit status) and left (what the folder holds afterwards). A
# run that ends before it is held is started again.
stop_by() {
  local dir="$1" sig="$2" pid try deadline
  shift 2
  mkdir -m 700 "$dir"
  for try in 1 2 3 4 5; do
    env "$@" TMPDIR="$work/$dir" "$prog" > "$dir.out" 2> "$dir.err" &
    pid=$!
    deadline=$((SECONDS + $(scaled 20)))
    while [ -z "$(listing "$dir")" ] && kill -0 "$pid" 2> /dev/null && [ "$SECONDS" -lt "$deadline" ]; do
      sleep 0.01
    done
    kill -STOP "$pid" 2> /dev/null
    [ -n "$(listing "$dir")" ] && break
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  kill "-$sig" "$pid"
  kill -CONT "$pid"
  wait "$pid" 2> /dev/null  # without the shell's note of the signal
  status=$?
  left="$(listing "$dir")"
}

# A stop by each signal: the scratch file goes with the program, whose exit
# status still says which signal stopped it (an asynchronous command of this
# script starts with SIGINT ignored: env sets the default first).
for sig in TERM INT HUP; do
  stop_by "stop_$sig" "$sig" --default-signal=TERM,INT,HUP
  [ "$status" -gt 128 ] && [ "$(kill -l "$status")" = "$sig" ] ||
    say_fail "SIG$sig" "exit status $status, expected that of a stop by SIG$sig: $(head -3 "stop_$sig.err")"
  [ -z "$left" ] || say_fail "SIG$sig" "left '$left' in the temporary directory"
done
# A hangup the program was started to ignore (nohup) does not stop it.
stop_by ignored_HUP HUP --default-signal=TERM,INT --ignore-signal=HUP
lines="$(grep -cE '^(list|opened) +[0-9]+ ' ignored_HUP.out)"
[ "$status" -eq 0 ] && [ "$lines" -eq 8 ] ||
  say_fail "SIGHUP ignored" "exit status $status, $lines lines of the table (expected 0 and 8)"
[ -z "$left" ] || say_fail "SIGHUP ignored" "left '$left' in the temporary directory"

# No temporary directory: a message naming it, status 1, no crash.
TMPDIR="$work/missing" limit 30 "$prog" > missing.out 2> missing.err
rc=$?
[ "$rc" -eq 1 ] && grep -q "^bench_namelist: .*$work/missing" missing.err ||
  say_fail "missing TMPDIR" "exit status $rc, expected 1 and a message naming it: $(head -3 missing.err)"
finish bench_namelist_scratch
