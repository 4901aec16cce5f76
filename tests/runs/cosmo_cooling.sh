#!/usr/bin/env bash
# examples/cosmo_cooling.sh at reduced sizes: 16^3 cells and particles from
# a = 0.1 to 0.2 (snapshots at 0.15 and 0.2), the restart on 4 processes,
# which must give the same cooling and gas files.
#   cosmo_cooling.sh <korvel3d> <runs dir>
# processes: 4
COSMO_N=16 COSMO_LEVELMIN=4 COSMO_ASTART=0.1 COSMO_AOUT=0.15,0.2 COSMO_RESTARTS=4 COSMO_EXACT_RESTART=1 \
  exec bash "$2/../../examples/cosmo_cooling.sh" "$1"
