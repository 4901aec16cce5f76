#!/usr/bin/env bash
# A relativistic cosmological dark-matter run from grafic initial conditions,
# reduced from examples/gr_cosmo_dm.sh: 16^3 particles, levels 4 and 5, from
# a = 0.05 to 0.15 with a restart from the snapshot at a = 0.1. Every level
# step of every level solves the ten metric equations in order and prints
# their convergence lines; the restarted run writes the last snapshot byte
# for byte as the uninterrupted one.
#   gr_cosmo_dm.sh <korvel3d> <runs dir>
# processes: 2
M_REFINE=1.5 exec bash "$2/../../examples/gr_cosmo_dm.sh" "$1" 2 16 4 5 0.1 0.15
