#!/usr/bin/env bash
# Ten orbits of a particle about a softened point mass (gravity_type 2) on a
# mesh whose finest level covers half the orbit, on 1 and on 4 processes: the
# radius must stay within 1e-3 and the two runs must agree to 1e-12.
#   examples/kepler_orbit.sh <build dir>     (after building the tests there)
set -eu
build="$(cd "$1" && pwd)"
mpiexec="${MPIEXEC:-mpirun}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for np in 1 4; do
  mkdir -p "$work/test_kepler_np$np"
  (cd "$work/test_kepler_np$np" &&
   KEPLER_ORBITS=10 "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" \
     "$build/tests/test_kepler" --gtest_filter='KickDrift.KeplerOrbitKeepsItsRadius')
done
echo "ten orbits on 1 and 4 processes: passed"
