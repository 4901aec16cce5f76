#!/usr/bin/env bash
# Runs a namelist with two korvel3d binaries and a snapshot after every coarse
# step, on each given process count, and compares every snapshot file byte for
# byte (timer and build-description files, the copy of the build file among
# them, excepted) and the logs with times masked. A change meant to keep
# results must leave them all identical.
#   compare_snapshots.sh <old korvel3d> <new korvel3d> <work dir> [namelist] [process counts...]
# Defaults: bench/refining.nml on 1 and 4 processes. Exit status 1 if anything differs.
set -u
[ $# -ge 3 ] || { echo "usage: $0 <old korvel3d> <new korvel3d> <work dir> [namelist] [process counts...]"; exit 2; }
old=$(realpath "$1"); new=$(realpath "$2"); work=$3
nml=${4:-$(dirname "$(realpath "$0")")/refining.nml}
shift $(( $# >= 4 ? 4 : 3 ))
counts=${*:-1 4}
mpirun_opts=(--oversubscribe)
[ "$(id -u)" = 0 ] && mpirun_opts+=(--allow-run-as-root)
# Times, memory and the build description differ between any two runs.
mask='elapsed|[Tt]ime|mus/pt|Used memory|seconds|rank|branch|revision|compile date|last commit|^ +[0-9]+\.[0-9]+ '
status=0
for np in $counts; do
  for v in old new; do
    d=$work/$v-np$np
    rm -rf "$d"; mkdir -p "$d"
    sed 's/noutput=\([0-9]*\)/noutput=\1 foutput=1/' "$nml" > "$d/run.nml"
    bin=$old; [ $v = new ] && bin=$new
    (cd "$d" && mpirun "${mpirun_opts[@]}" -n "$np" "$bin" run.nml > log.txt 2>&1) ||
      { echo "FAIL: the $v run on $np processes ended with an error (see $d/log.txt)"; status=1; }
  done
  n=0
  while IFS= read -r f; do
    case $f in *timer_*|*compilation*|*makefile.txt) continue ;; esac
    n=$((n + 1))
    cmp -s "$work/old-np$np/$f" "$work/new-np$np/$f" || { echo "DIFFER on $np processes: $f"; status=1; }
  done < <(cd "$work/old-np$np" && find . -path './output_*' -type f | sort)
  [ "$n" -gt 0 ] || { echo "FAIL: no snapshot written on $np processes"; status=1; }
  if ! diff <(grep -vE "$mask" "$work/old-np$np/log.txt") <(grep -vE "$mask" "$work/new-np$np/log.txt") > "$work/log-np$np.diff"; then
    echo "DIFFER on $np processes: the logs (see $work/log-np$np.diff)"; status=1
  fi
  echo "$np processes: $n snapshot files compared"
done
[ $status = 0 ] && echo "identical" || echo "NOT identical"
exit $status
