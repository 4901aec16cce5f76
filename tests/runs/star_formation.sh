#!/usr/bin/env bash
# Star formation at a set rate, examples/star_formation.sh at reduced size
# (8^3 cells of uniform gas, 50 steps, about 500 stars) on 1 and 4
# processes: the number of stars lies within 4 sigma of the count the rate
# eps_star / t_ff gives, and gas plus stars keep their mass to 1e-12.
#   star_formation.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
for np in 1 4; do
  bash "$here/../../examples/star_formation.sh" "$exe" "$np" --reduced || say_fail "np $np" "the example failed"
done
finish star_formation
