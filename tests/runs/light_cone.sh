#!/usr/bin/env bash
# The light cone of examples/light_cone.sh at reduced size (10^5 particles):
# exact shells, 1 and 4 processes, a restart, counts against the density.
#   light_cone.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
LC_N=100000 bash "$here/../../examples/light_cone.sh" "$exe" || fail=1
exit "$fail"
