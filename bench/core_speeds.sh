#!/usr/bin/env bash
# How fast each core runs one process's share of the bench_gr problem while
# every other core runs the same share: one single-process bench_gr per core,
# all at once, each pinned to its core, on the level one step coarser (one
# eighth of the cells and particles, the share of each of 8 processes),
# with the kernels a level spread over processes runs (grid by grid).
# Prints each core's cold level step and the spread. A step of the 8-process
# run waits for the slowest core at every exchange, so no exchange scheme
# brings the 8-process step below the slowest core's time here.
#   bench/core_speeds.sh [bench_gr] [levelmin] [rounds]
#   (defaults: build/bench/bench_gr, a Release build with benchmarks; 5; 2)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:-$here/../build/bench/bench_gr}"
level="${2:-5}"
rounds="${3:-2}"
[ -x "$exe" ] || { echo "no bench_gr at $exe: build it with -DKORVEL_BUILD_BENCH=ON"; exit 1; }
command -v taskset > /dev/null || { echo "taskset (util-linux) is needed to pin the runs"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ncores=$(nproc)
for r in $(seq 1 "$rounds"); do
  for c in $(seq 0 $((ncores - 1))); do
    # A single process needs no launcher; the cold step is the first "level step" line.
    taskset -c "$c" "$exe" "$level" 3 grid > "$work/core$c.txt" 2>&1 &
  done
  wait
  line="round $r:"
  times=()
  for c in $(seq 0 $((ncores - 1))); do
    t=$(awk '/level step:/ {print $3; exit}' "$work/core$c.txt")
    [ -n "$t" ] || { echo "the run on core $c printed no step (see below)"; cat "$work/core$c.txt"; exit 1; }
    times+=("$t")
    line="$line core $c ${t} ms,"
  done
  echo "${line%,}"
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {printf "  fastest %.1f ms, median %.1f ms, slowest %.1f ms\n", a[1], (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2, a[NR]}'
done
