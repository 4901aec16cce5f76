#!/bin/bash
# The gas state of a uniform-mesh run must not depend on the process count:
# runs the uniform blast of test_hydro on 1, 2, 4 and 8 processes and
# compares the written states byte for byte.
set -eu
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for np in 1 2 4 8; do
  mkdir -p "$work/np$np"
  (cd "$work/np$np" && ${MPIEXEC:-mpiexec} --allow-run-as-root --oversubscribe -n $np "$bin" \
     --gtest_filter='GasUniform.*' > log.txt 2>&1) || { cat "$work/np$np/log.txt"; exit 1; }
  [ -s "$work/np$np/gas_uniform.bin" ] || { echo "no state written on $np processes"; exit 1; }
done
for np in 2 4 8; do
  cmp "$work/np1/gas_uniform.bin" "$work/np$np/gas_uniform.bin" || { echo "state differs on $np processes"; exit 1; }
done
echo "identical gas states on 1, 2, 4 and 8 processes"
