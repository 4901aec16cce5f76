#!/usr/bin/env bash
# examples/cosmo_gas_positivity.sh at reduced sizes: 16^3 cells and particles,
# levels 4 to 6, from a = 0.02 to 0.1 on 2 processes.
#   cosmo_gas_positivity.sh <korvel3d> <runs dir>
# processes: 2
COSMO_N=16 COSMO_LEVELMIN=4 COSMO_ASTART=0.02 COSMO_AOUT=0.05,0.1 COSMO_NP=2 \
  exec bash "$2/../../examples/cosmo_gas_positivity.sh" "$1"
