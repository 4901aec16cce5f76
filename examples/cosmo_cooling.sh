#!/usr/bin/env bash
# A cosmological run with gas, dark matter and radiative cooling: 32^3 cells
# and particles from a Gaussian random field (examples/gaussian_ic.py: BBKS
# spectrum, sigma8 0.8, Einstein-de Sitter, fixed seed, from a = 0.02),
# levelmin 5, levelmax 7, primordial cooling under the ultraviolet background
# with a reionisation redshift of 8.5, to a = 1 on 1 and 4 processes.
# Checks: the cooling model is set up once ("Computing cooling model",
# "Starting with T/mu (K) =") and the cooling table is rebuilt once per
# coarse step ("Computing new cooling table", as many as the coarse steps
# of the run); a restart from the middle snapshot (a = 0.5) ends with cooling
# and gas files equal byte for byte to the uninterrupted run's, or, when a
# multigrid level switched to safe mode before it (a switch snapshots do not
# keep), with particles within 1e-4 finest cells of it; the gas
# keeps its mass; and 1 and 4 processes agree on the final particle
# positions (examples/cosmo_compare.py, tolerance of examples/cosmo_dm.sh).
#   examples/cosmo_cooling.sh [korvel3d]   (default: build/korvel3d, built by scripts/run.sh)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
# Reduced sizes for the test suite: COSMO_N (cells and particles per side),
# COSMO_LEVELMIN, COSMO_ASTART, COSMO_AOUT (the two snapshot expansion
# factors after the start), COSMO_RESTARTS (the process counts that also
# restart), COSMO_EXACT_RESTART (set: a restart must give the same files,
# for runs too short for any safe-mode switch).
n="${COSMO_N:-32}" levelmin="${COSMO_LEVELMIN:-5}" astart="${COSMO_ASTART:-0.02}" aout="${COSMO_AOUT:-0.5,1.0}"

python3 "$here/gaussian_ic.py" --n "$n" --box 64 --astart "$astart" --sigma8 0.8 --seed 4242 ic > /dev/null || exit 1
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., hydro=.true., nremap=5, ncontrol=10 /
&amr_params levelmin=$levelmin, levelmax=$((levelmin + 2)), ngridtot=200000, nparttot=$((4 * n * n * n)) /
&refine_params m_refine=3*8. /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=2, aout=$aout /
&hydro_params gamma=1.6666666666666667, courant_factor=0.8, riemann='hllc', slope_type=1 /
&physics_params cooling=.true. /
NML
fail=0
run() {  # run <dir> <np> [restart snapshot]
  mkdir -p "$1"
  (cd "$1" && ln -sfn ../ic ic && "${MPIEXEC:-mpirun}" "${mpiflags[@]}" -n "$2" "$exe" ../run.nml ${3:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $1: exit status $rc"; tail -20 "$1/log.txt"; fail=1; }
}
count() { grep -c -x -- "$1" "$2"; }
# log_lines <run> <fresh: 1 or 0> <nstep_coarse at the start>: the set-up
# lines once (the start temperature on a fresh start only), a table per
# coarse step of this run (nstep_coarse starts at -1 on a fresh run).
log_lines() {
  local log="$1/log.txt" steps
  [ "$(count ' Computing cooling model' "$log")" = 1 ] || { echo "FAIL: $1: 'Computing cooling model' not once"; fail=1; }
  [ "$(grep -c '^ Starting with T/mu (K) = ' "$log")" = "$2" ] ||
    { echo "FAIL: $1: 'Starting with T/mu (K) =' not $2 times"; fail=1; }
  steps=$(( $(sed -n 's/^nstep_coarse= *//p' "$1/output_00003/info_00003.txt") - $3 ))
  [ "$(count ' Computing new cooling table' "$log")" = "$steps" ] ||
    { echo "FAIL: $1: $(count ' Computing new cooling table' "$log") table builds for $steps coarse steps"; fail=1; }
}
for np in 1 4; do
  run "np$np" "$np"
  [ "$fail" -eq 0 ] || exit 1
  log_lines "np$np" 1 -1
  echo "$np processes: $(grep -m1 '^ Starting with T/mu' "np$np/log.txt" | sed 's/^ *//'); $(count ' Computing new cooling table' "np$np/log.txt") cooling tables"
  case " ${COSMO_RESTARTS:-1 4} " in *" $np "*) ;; *) continue ;; esac
  mkdir -p "restart$np" && cp -r "np$np/output_00002" "restart$np/"
  run "restart$np" "$np" 2
  [ "$fail" -eq 0 ] || exit 1
  log_lines "restart$np" 0 "$(sed -n 's/^nstep_coarse= *//p' "np$np/output_00002/info_00002.txt")"
  same=1
  for f in "np$np"/output_00003/cooling_00003.out "np$np"/output_00003/hydro_00003.out*; do
    cmp -s "$f" "restart$np/output_00003/$(basename "$f")" || same=0
  done
  if [ "$same" = 1 ]; then
    echo "$np processes: the restart from the middle snapshot writes the same cooling and gas files"
  elif [ -n "${COSMO_EXACT_RESTART:-}" ]; then
    echo "FAIL: $np processes: the cooling or gas files differ after the restart from the middle snapshot"
    fail=1
  else
    # A multigrid level that switched to its safe mode during the run keeps
    # it for the rest of the run, but snapshots do not store the switch: a
    # restart after it relaxes that level as before the switch and differs
    # at round-off. The particles must then still agree closely.
    PYTHONPATH="$here" python3 - "np$np/output_00003" "restart$np/output_00003" "$((levelmin + 2))" <<'PY' || fail=1
import sys, snapshot
a, b = snapshot.particles(sys.argv[1]), snapshot.particles(sys.argv[2])
cell = 0.5 ** int(sys.argv[3])
if a.keys() != b.keys():
    sys.exit('FAIL: the restart does not end with the same particles')
worst = max(max(min(abs(p - q), 1.0 - abs(p - q)) for p, q in zip(a[i][0], b[i][0])) for i in a) / cell
print(f'restart: gas files differ at round-off (multigrid safe mode is not stored in snapshots); '
      f'particles agree to {worst:.3e} finest cells')
if worst > 1e-4:
    sys.exit('FAIL: the restarted run drifted from the uninterrupted one')
PY
  fi
done
# The gas keeps its mass (omega_b/omega_m of the box, omega_b 0.045 as 4 bytes).
PYTHONPATH="$here" python3 - np1/output_00003 np4/output_00003 <<'PY' || fail=1
import sys, snapshot
for o in sys.argv[1:]:
    mass = sum(q[0] * 0.5 ** (3 * l) for l, x, q in snapshot.leaf_cells(o))
    if abs(mass / 0.04500000178813934 - 1.0) > 1e-10:
        sys.exit(f'FAIL: {o}: gas mass {mass}')
PY
# Tolerance as in examples/cosmo_dm.sh: rounding differences of the sums
# grown by structure formation stay far below 1e-4 of a finest cell.
python3 "$here/cosmo_compare.py" --tol 1e-4 np1 np4 || fail=1
[ "$fail" -eq 0 ] && echo "cosmo_cooling: all checks passed"
exit "$fail"
