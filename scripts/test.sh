#!/usr/bin/env bash
# Builds korvel3d with bounds checks (into build-test/) and runs every test.
# KORVEL_TEST_TIME_SCALE (default 1) multiplies every time limit of the
# tests, e.g. 4 on a machine where other work shares the cores.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"

scale_error="$(cmake -P "$top/tests/time_limits/check.cmake" 2>&1 >/dev/null)" ||
  { grep -F KORVEL_TEST_TIME_SCALE <<<"$scale_error" >&2; exit 2; }
build="$top/build-test"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_CHECK_BOUNDS=ON >/dev/null
elif [ "$(sed -n 's/^KORVEL_CONFIGURED_TIME_SCALE:INTERNAL=//p' "$build/CMakeCache.txt")" != "${KORVEL_TEST_TIME_SCALE:-}" ]; then
  # The limit of test discovery, which runs at build time, takes the scale at configure.
  cmake "$build" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
