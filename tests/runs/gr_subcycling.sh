#!/usr/bin/env bash
# Sub-cycled relativistic levels against the same run with nsubcycle = 1:
# examples/gr_subcycling.sh on 16^3 particles of a 160 h^-1 Mpc box, levels
# 4 to 6, z = 99 to 0, one process. Sub-cycling must not change the
# relativistic-minus-Newtonian gap of the refined/uniform box-mode power by
# more than 4e-3 at |n| = 1 and 2: it changes it by 1.0e-3 and 0.8e-3 with
# the coarse potentials extrapolated in time to the second sub-step, by
# 1.2e-2 and 8e-3 without.
#   gr_subcycling.sh <korvel3d> <runs dir>
# processes: 1
source "$(dirname "$0")/lib.sh" "$@"
bash "$here/../../examples/gr_subcycling.sh" "$exe" 1 16 1.5 4e-3 none 160 || fail=1
finish gr_subcycling
