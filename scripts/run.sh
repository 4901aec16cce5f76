#!/usr/bin/env bash
# Builds korvel3d (Release, into build/) and runs it under mpirun.
#   scripts/run.sh [namelist] [nrestart] [-n N]
# Without a namelist it runs the Sedov-Taylor blast examples/sedov.nml
# (about a minute on 4 processes: scripts/run.sh -n 4).
# The build targets the instruction set of this machine; KORVEL_PORTABLE=1
# makes one that runs on any x86-64 machine (the results are the same).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"

np=1
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -n) np="$2"; shift 2 ;;
    -n*) np="${1#-n}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ ${#args[@]} -eq 0 ]; then
  args=("$top/examples/sedov.nml")
fi

build="$top/build"
native=ON
[ "${KORVEL_PORTABLE:-0}" = 1 ] && native=OFF
if [ ! -f "$build/CMakeCache.txt" ] || ! grep -qx "KORVEL_NATIVE:BOOL=$native" "$build/CMakeCache.txt"; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF \
    -DKORVEL_NATIVE=$native >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target korvel3d >/dev/null

mpiflags=()
if [ "$(id -u)" -eq 0 ]; then mpiflags+=(--allow-run-as-root); fi
if [ "$np" -gt "$(nproc)" ]; then mpiflags+=(--oversubscribe); fi
exec mpirun "${mpiflags[@]}" -n "$np" "$build/korvel3d" "${args[@]}"
