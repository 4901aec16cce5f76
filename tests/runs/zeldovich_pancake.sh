#!/usr/bin/env bash
# A reduced Zel'dovich pancake (the full one is examples/zeldovich_pancake.sh):
# one plane-wave mode along x in an Einstein-de Sitter box, 16^3 particles
# from grafic cubes, levelmin 4, levelmax 6 with refinement on the particle
# mass, shell crossing at a = 1. On 1 and 4 processes every particle's
# position and velocity at a = 0.25 and 0.5 follow the analytic solution.
#   zeldovich_pancake.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
examples="$here/../../examples"

python3 "$examples/zeldovich_ic.py" --n 16 --across 1.0 --astart 0.05 ic || exit 1
cat > run.nml <<'NML'
&run_params cosmo=.true., pic=.true., poisson=.true., nremap=5, ncontrol=1, nsubcycle=10*1 /
&amr_params levelmin=4, levelmax=6, ngridtot=60000, nparttot=20000 /
&refine_params m_refine=0.01,0.01 /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=2, aout=0.25,0.5 /
NML
for np in 1 4; do
  mkdir -p "np$np"
  (cd "np$np" && ln -sfn ../ic ic && mpi "$np" ../run.nml > log.txt 2>&1) ||
    { say_fail "$np processes" "exit status $?"; tail -20 "np$np/log.txt"; }
done
# Tolerance: with 16 particles per wavelength the two sheets next to the
# mid-plane are 1/32 of the box apart at a = 0.5, two cells of the finest
# level, and the mesh force between them is resolved to about 3%; the full
# run with 32 per wavelength holds 1%.
[ "$fail" -eq 0 ] && { python3 "$examples/zeldovich_check.py" --across 1.0 --tol 0.035 np1 np4 || fail=1; }
finish zeldovich_pancake
