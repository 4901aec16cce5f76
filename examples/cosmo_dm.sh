#!/usr/bin/env bash
# A cosmological dark-matter run: 32^3 particles from a Gaussian random field
# (examples/gaussian_ic.py: BBKS spectrum, sigma8 0.8, Einstein-de Sitter,
# fixed seed, from a = 0.02), levelmin 5, levelmax 7 with refinement on the
# particle mass, to a = 1 on 1 and 4 processes. A restart from the middle
# snapshot (a = 0.5) on each process count must end bit for bit on the
# uninterrupted run, and the two process counts must agree on the final
# positions (examples/cosmo_compare.py, tolerance below).
#   examples/cosmo_dm.sh [korvel3d]   (default: build/korvel3d, built by scripts/run.sh)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
# Reduced sizes for the test suite: COSMO_N (particles per side),
# COSMO_LEVELMIN, COSMO_RESTARTS (the process counts that also restart).
n="${COSMO_N:-32}" levelmin="${COSMO_LEVELMIN:-5}"

python3 "$here/gaussian_ic.py" --n "$n" --box 64 --astart 0.02 --sigma8 0.8 --seed 4242 ic || exit 1
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., nremap=5, ncontrol=10 /
&amr_params levelmin=$levelmin, levelmax=$((levelmin + 2)), ngridtot=200000, nparttot=$((4 * n * n * n)) /
&refine_params m_refine=3*8. /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=2, aout=0.5,1.0 /
NML
fail=0
run() {  # run <dir> <np> [restart snapshot]
  mkdir -p "$1"
  (cd "$1" && ln -sfn ../ic ic && "${MPIEXEC:-mpirun}" "${mpiflags[@]}" -n "$2" "$exe" ../run.nml ${3:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $1: exit status $rc"; tail -20 "$1/log.txt"; fail=1; }
}
for np in 1 4; do
  run "np$np" "$np"
  [ "$fail" -eq 0 ] || exit 1
  case " ${COSMO_RESTARTS:-1 4} " in *" $np "*) ;; *) continue ;; esac
  mkdir -p "restart$np" && cp -r "np$np/output_00002" "restart$np/"
  run "restart$np" "$np" 2
  [ "$fail" -eq 0 ] || exit 1
  if python3 "$here/../tests/runs/particle_files.py" same "np$np/output_00003" "restart$np/output_00003" "$np" "$np"; then
    echo "$np processes: the restart from a = 0.5 ends bit for bit on the uninterrupted run"
  else
    echo "FAIL: $np processes: the restart from a = 0.5 does not end on the uninterrupted run"; fail=1
  fi
done
# Tolerance: 1 and 4 processes do the same arithmetic but for the order of a
# few sums (residual norms, deposits into ghost cells added into their
# owners), i.e. differences of one rounding error, 1e-16 of the box; growth
# of structure amplifies them by the linear growth factor (50 here) and, in
# haloes, by a few e-folds per dynamical time, leaving them far below 1e-4
# of a finest cell. A decomposition fault (a lost or doubled deposit, a
# particle left behind at a domain edge) moves particles by a sizeable part
# of a cell.
python3 "$here/cosmo_compare.py" --tol 1e-4 np1 np4 || fail=1
[ "$fail" -eq 0 ] && echo "cosmo_dm: all checks passed"
exit "$fail"
