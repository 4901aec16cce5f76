#!/usr/bin/env bash
# A Sedov-Taylor blast (gamma 5/3) on a small adaptive mesh (levels 4 to 6),
# on 1 and 4 processes: the shock radius follows the similarity solution,
# the total energy is conserved, the finest cells follow the shock, and both
# runs give the same cells to round-off. The full-size run is
# examples/sedov.nml (examples/sedov_validate.sh).
#   sedov.sh <korvel3d> <runs dir>
# processes: 4
set -u
exe="$1"
runs="$2"
check="$runs/../../examples/sedov_check.py"
mpiexec="${MPIEXEC:-mpirun}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The example with a coarser mesh; times where the shock radius is 0.2,
# 0.25 and 0.3 (at least 8 finest cells, as the check needs).
sed -e 's/levelmin=5/levelmin=4/' -e 's/levelmax=8/levelmax=6/' -e 's/ngridtot=.*/ngridtot=200000/' \
  -e 's/^tout=.*/tout=0.01257,0.02196,0.03463/' "$runs/../../examples/sedov.nml" > "$work/sedov.nml"
grep -q '^levelmax=6$' "$work/sedov.nml" && grep -q '^tout=0.01257,' "$work/sedov.nml" ||
  { echo "FAIL: could not derive the reduced blast from examples/sedov.nml"; exit 1; }
fail=0
for np in 1 4; do
  mkdir -p "$work/np$np"
  (cd "$work/np$np" && "$mpiexec" --allow-run-as-root --oversubscribe -n $np "$exe" ../sedov.nml > log.txt 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $np processes: exit status $rc"; tail -20 "$work/np$np/log.txt"; fail=1; }
done
[ "$fail" -eq 0 ] || exit 1
# With 16 cells per radius on the finest level the half-height radius is
# good to about half a cell: 5% here (2% on the example's level 8).
python3 "$check" "$work/np4" --gamma 1.6666666666666667 --tol 0.05 --compare "$work/np1" || fail=1
exit "$fail"
