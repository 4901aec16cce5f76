#!/usr/bin/env bash
# examples/galaxy.sh at reduced sizes: 8^3 particles and cells in a
# 1 h^-1 Mpc box, levels 3 to 7, from a = 0.015 to 0.1 (snapshots at 0.06
# and 0.1) on 4 and 1 processes; stars must form. The pictures are drawn
# when numpy and matplotlib are there.
#   galaxy.sh <korvel3d> <runs dir>
# processes: 4
pictures="$(mktemp -d)"
trap 'rm -rf "$pictures"' EXIT
GALAXY_N=8 GALAXY_BOX=1 GALAXY_LEVELMIN=3 GALAXY_LEVELMAX=7 GALAXY_AOUT=0.06,0.1 GALAXY_PICTURES=auto \
  bash "$2/../../examples/galaxy.sh" "$1" "$pictures"
