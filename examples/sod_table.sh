#!/bin/bash
# Sod's shock tube (Toro 2009, test 1) with MUSCL-Hancock and minmod slopes
# for the exact, HLLC, HLL and LLF solvers at 64 and 128 cells, against the
# exact solution: prints the L1 density errors and their ratio, and fails
# unless every error is below 0.018 (64 cells) and 0.011 (128 cells) and
# the ratio at least 1.6. Then the same with the characteristic (PLMDE) face
# states at 64, 128 and 256 cells, where the upwind solvers keep those bounds
# and the LLF flux, which dissipates the first-order downwind face states,
# converges more slowly.
#
#   examples/sod_table.sh [build-dir]     (the build of the tests, default build-test)
set -eu
build=${1:-build-test}
exec ${MPIEXEC:-mpiexec} --allow-run-as-root -n 1 "$build/tests/test_hydro" \
  --gtest_filter='GasTubes.SodTable:GasTubes.CharacteristicTracingTable'
