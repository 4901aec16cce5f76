#!/usr/bin/env bash
# examples/galaxy.sh at reduced sizes: 16^3 particles and cells in a
# 2 h^-1 Mpc box, levels 4 to 8, from a = 0.015 to 0.1 (snapshots at 0.06
# and 0.1), stars above 200 times the mean baryon density (n_star lowered to
# 0.01 H/cc so that this part of the threshold holds), on 4 and 1 processes;
# stars must form and both runs agree. The pictures are drawn when numpy and
# matplotlib are there.
#   galaxy.sh <korvel3d> <runs dir>
# processes: 4
pictures="$(mktemp -d)"
trap 'rm -rf "$pictures"' EXIT
GALAXY_N=16 GALAXY_BOX=2 GALAXY_ASTART=0.015 GALAXY_LEVELMIN=4 GALAXY_LEVELMAX=8 GALAXY_AOUT=0.06,0.1 \
  GALAXY_PHYSICS="n_star=0.01" GALAXY_COUNTS="4 1" GALAXY_PICTURES=auto \
  bash "$2/../../examples/galaxy.sh" "$1" "$pictures"
