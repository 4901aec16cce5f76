#!/usr/bin/env bash
# The Zel'dovich pancake: one plane-wave mode along x in an Einstein-de Sitter
# box, 32^3 particles from grafic cubes (examples/zeldovich_ic.py), levelmin 5,
# levelmax 7 with refinement on the particle mass, shell crossing at a = 1.
# On 1 and 4 processes, every particle's position and velocity at a = 0.25
# and a = 0.5 must match the analytic solution within 1% of the wave's
# amplitude (examples/zeldovich_check.py prints the worst error).
#   examples/zeldovich_pancake.sh [korvel3d]   (default: build/korvel3d, built by scripts/run.sh)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
# Reduced sizes for the test suite: ZEL_N (particles per side),
# ZEL_LEVELMIN and ZEL_TOL (the tolerance, a fraction of the amplitude).
n="${ZEL_N:-32}" levelmin="${ZEL_LEVELMIN:-5}" tol="${ZEL_TOL:-0.01}"

python3 "$here/zeldovich_ic.py" --n "$n" --across 1.0 --astart 0.05 ic || exit 1
# m_refine 0.01: a cell refines once any particle's cloud reaches it, so the
# particles end up on a mesh four times finer than their lattice, which keeps
# the lattice's own force error well below 1%. nsubcycle 1: every particle
# takes the same step, which the check reads from the "Fine step" lines.
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., nremap=5, ncontrol=1, nsubcycle=10*1 /
&amr_params levelmin=$levelmin, levelmax=$((levelmin + 2)), ngridtot=400000, nparttot=40000 /
&refine_params m_refine=0.01,0.01 /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=2, aout=0.25,0.5 /
NML
fail=0
for np in 1 4; do
  mkdir -p "np$np"
  (cd "np$np" && ln -sfn ../ic ic && "${MPIEXEC:-mpirun}" "${mpiflags[@]}" -n "$np" "$exe" ../run.nml > log.txt 2>&1) ||
    { echo "FAIL: $np processes: exit status $?"; tail -20 "np$np/log.txt"; fail=1; }
done
[ "$fail" -eq 0 ] || exit 1
# Tolerance: 32 particles per wavelength hold 1%. With 16, the two sheets
# next to the mid-plane are 1/32 of the box apart at a = 0.5, two cells of
# the finest level, and the mesh force between them is resolved to about 3%.
python3 "$here/zeldovich_check.py" --across 1.0 --tol "$tol" np1 np4
