#!/usr/bin/env bash
# The Zel'dovich pancake of examples/zeldovich_pancake.sh at reduced size:
# one plane-wave mode along x in an Einstein-de Sitter box, 16^3 particles
# from grafic cubes, levelmin 4, levelmax 6 with refinement on the particle
# mass, shell crossing at a = 1. On 1 and 4 processes every particle's
# position and velocity at a = 0.25 and 0.5 follow the analytic solution
# within 3.5% of the wave's amplitude.
#   zeldovich_pancake.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
ZEL_N=16 ZEL_LEVELMIN=4 ZEL_TOL=0.035 bash "$here/../../examples/zeldovich_pancake.sh" "$exe" || fail=1
exit "$fail"
