#!/usr/bin/env bash
# The cosmological dark-matter run of examples/cosmo_dm.sh at reduced size:
# 16^3 particles of a Gaussian random field, levelmin 4, levelmax 6, to
# a = 1 on 1 and 4 processes; a restart from a = 0.5 ends bit for bit on the
# uninterrupted run on 4 processes; the two process counts agree on the
# final positions.
#   cosmo_dm.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
COSMO_N=16 COSMO_LEVELMIN=4 COSMO_RESTARTS=4 bash "$here/../../examples/cosmo_dm.sh" "$exe" || fail=1
exit "$fail"
