#!/usr/bin/env bash
# Particles from an ASCII list stream freely (no gravity) through a periodic
# box on 1 to 5 processes and two orderings, with a load balance at every
# coarse step: every snapshot holds each particle once, at x0 + v t within
# round-off and bit for bit the same on every process count; the particle
# files have the record layout of the format; a run restarted from the
# middle snapshot ends with the same particles as the uninterrupted run.
#   free_streaming.sh <korvel3d> <runs dir>
# processes: 5
set -u
exe="$1"
here="$2"
mpiexec="${MPIEXEC:-mpirun}"
check="python3 $here/particle_files.py"
ascii_list=ic/ic_part   # the ASCII initial conditions written below
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0

mkdir ic
python3 - <<'PY'
import math
with open("ic/ic_part", "w") as f:
    for k in range(1, 301):
        x = [math.fmod(0.6180339887498949 * k * (d + 1) + 0.1 * d, 1.0) - 0.5 for d in range(3)]
        v = [2.2 * (math.fmod(0.7548776662466927 * k * (d + 2), 1.0) - 0.5) for d in range(3)]
        sep = ", " if k % 3 == 0 else " "
        f.write(sep.join("%.17g" % t for t in x + v + [1.0 / 300]) + "\n")
PY

# Runs namelist in directory $1 on $2 processes with ordering $3, restart $4.
run() {
  local dir="$1" np="$2" ord="$3" restart="${4:-}"
  mkdir -p "$dir"
  cat > "$dir/run.nml" <<NML
&run_params pic=.true., nremap=1, ordering='$ord', ncontrol=1 /
&init_params initfile(1)='$work/ic' /
&output_params tout=0.1,0.25,0.4 noutput=3 /
&amr_params levelmin=3, levelmax=3, ngridtot=4000, npartmax=400 /
NML
  ( cd "$dir" && "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$exe" run.nml $restart > log.txt 2>&1; echo $? > rc )
  if [ "$(cat "$dir/rc")" != 0 ]; then
    echo "FAIL [$dir]: exit status $(cat "$dir/rc")"; tail -5 "$dir/log.txt"; fail=1; return 1
  fi
}

run ref 1 hilbert || exit 1
# 17 records: the 8 of the header, 7 of positions, velocities and masses,
# identities and levels; no birth times without star formation or sinks.
$check layout ref/output_00003 1 17 || fail=1
for s in 1 2 3; do
  $check stream ref/output_0000$s 1 "$ascii_list" 1.0 || { echo "FAIL: snapshot $s of one process"; fail=1; }
done
for case in "2 hilbert" "3 hilbert" "4 hilbert" "5 hilbert" "3 bisection"; do
  set -- $case
  run "np$1_$2" "$1" "$2" || continue
  $check layout "np$1_$2/output_00003" "$1" 17 || fail=1
  for s in 1 2 3; do
    $check same ref/output_0000$s "np$1_$2/output_0000$s" 1 "$1" ||
      { echo "FAIL [$1 processes, $2]: snapshot $s differs from one process"; fail=1; }
  done
done

# Restart from the middle snapshot.
for np in 1 3; do
  src=ref; [ "$np" = 3 ] && src=np3_hilbert
  mkdir -p "restart$np"
  cp -r "$src/output_00002" "restart$np/"
  run "restart$np" "$np" hilbert 2 || continue
  $check same "$src/output_00003" "restart$np/output_00003" "$np" "$np" ||
    { echo "FAIL [$np processes]: the restarted run ends with other particles"; fail=1; }
done
if [ "$fail" -eq 0 ]; then echo "free_streaming: all checks passed"; fi
exit "$fail"
