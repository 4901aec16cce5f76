#!/usr/bin/env bash
# Sub-cycled relativistic levels against the same run with nsubcycle = 1:
# examples/gr_subcycling.sh on 16^3 particles of a 160 h^-1 Mpc box, levels
# 4 to 6, z = 99 to 0, on 1 and 4 processes (Poisson-gauge particles for the
# relativistic runs). The relativistic and Newtonian refined/uniform
# box-mode power must agree within 1e-3 at |n| = 1 and 2, with and without
# sub-cycling: they differ by 1e-4 when the conformal-factor and lapse
# equations meet the refined region's boundary on the same faces as the
# other equations, by 1.1e-2 and 4.6e-3 when their cells next to it keep
# the prolonged coarse values. Sub-cycling must not change that gap by more
# than 4e-3 (it changes it by 3e-5; with the coarse potentials not
# extrapolated in time to the second sub-step it changed it by 1.2e-2 and
# 8e-3).
#   gr_subcycling.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
for np in 1 4; do
  bash "$here/../../examples/gr_subcycling.sh" "$exe" "$np" 16 1.5 4e-3 1e-3 160 || fail=1
done
finish gr_subcycling
