#!/usr/bin/env bash
# Restarts from snapshots that cannot be continued are refused, naming the
# file, with status 1 and within a time limit: files that disagree between
# processes, damaged files, files of two processes exchanged. A restart that
# raises levelmax continues on several processes and builds the mesh the
# single-process run builds.
#   restart_checks.sh <korvel3d> <runs dir>
# processes: 3
source "$(dirname "$0")/lib.sh" "$@"
mesh="python3 $here/meshfile.py"
mpi() { local np="$1"; shift; limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$exe" "$@"; }

# A sphere refined two levels below levelmin; gravity on, so that every
# snapshot also has its gravity files. Snapshots 1 to 4 at coarse steps 0 to 3.
write_nml() {  # write_nml <levelmax>
  cat <<NML
&run_params poisson=.true., ncontrol=1 /
&init_params /
&output_params tout=1e10,2e10,3e10,4e10 noutput=4 /
&amr_params levelmin=3, levelmax=$1, ngridtot=40000 /
&refine_params m_refine=10*0., x_refine=10*0.3, y_refine=10*0.4, z_refine=10*0.5,
  r_refine=0.4,0.3,0.2,0.15,0.1 /
NML
}

for np in 1 2 3; do
  mkdir -p "np$np"
  write_nml 5 > "np$np/l5.nml"
  write_nml 7 > "np$np/l7.nml"
  ( cd "np$np" && mpi "$np" l5.nml > log5.txt 2>&1; echo $? > rc5 )
done
for np in 1 2 3; do
  [ "$(cat "np$np/rc5")" = 0 ] || { say_fail "run np=$np" "exit status $(cat "np$np/rc5")"; tail -5 "np$np/log5.txt"; }
done
[ "$fail" -eq 0 ] || exit 1

# restart_fails <label> <dir>: restart from snapshot 2 of <dir> on 2
# processes; expects status 1 (not a time-out) and the lines given after it.
restart_fails() {
  local label="$1" dir="$2"; shift 2
  ( cd "$dir" && mpi 2 run.nml 2 > log.txt 2>&1; echo $? > rc )
  local rc
  rc="$(cat "$dir/rc")"
  [ "$rc" = 124 ] && { say_fail "$label" "the restart hangs"; return; }
  [ "$rc" = 1 ] || { say_fail "$label" "exit status $rc, expected 1"; tail -5 "$dir/log.txt"; return; }
  grep -q "Starting time integration" "$dir/log.txt" && say_fail "$label" "the run started"
  local re
  for re in "$@"; do
    grep -qE -- "$re" "$dir/log.txt" || { say_fail "$label" "no line matching '$re'"; tail -12 "$dir/log.txt"; }
  done
}
fresh() {  # fresh <dir>: a copy of snapshot 2 of the 2-process run
  rm -rf "$1"; mkdir -p "$1"
  cp -r np2/output_00002 "$1/"
  cp np2/l5.nml "$1/run.nml"
}

# The undamaged snapshot restarts.
fresh ok
( cd ok && mpi 2 run.nml 2 > log.txt 2>&1; echo $? > rc )
[ "$(cat ok/rc)" = 0 ] || { say_fail "intact" "exit status $(cat ok/rc)"; tail -5 ok/log.txt; }

# Files that disagree: one byte of nstep_coarse, or one process's file taken
# from another snapshot. Both processes hold one value each, so both files
# are named.
fresh nstep
$mesh flip nstep/output_00002/amr_00002.out00002 nstep_coarse
restart_fails nstep-coarse nstep \
  "^ Restart failed: the mesh files of this snapshot hold different values of nstep_coarse$" \
  "^ File output_00002/amr_00002\.out00002 of process 2 holds nstep_coarse = "
fresh mixed
cp np2/output_00001/amr_00001.out00002 mixed/output_00002/amr_00002.out00002
restart_fails mixed-snapshots mixed \
  "^ Restart failed: the mesh files of this snapshot hold different values of t$" \
  "^ File output_00002/amr_00002\.out00002 of process 2 holds t = "

# One damaged byte: each names the file, the record and the process.
for what in father nbor xg count boxlen t; do
  fresh "damaged-$what"
  $mesh flip "damaged-$what/output_00002/amr_00002.out00001" "$what" 4
  case "$what" in
    boxlen | t) line="^ File output_00002/amr_00002\.out00001 of process 1 holds $what = " ;;
    *) line="^ Found in file output_00002/amr_00002\.out00001 by process 1$" ;;
  esac
  restart_fails "damaged $what" "damaged-$what" "$line"
done
grep -qE "^Error reading file output_00002/amr_00002\.out00001, record [0-9]+: father" damaged-father/log.txt ||
  say_fail "damaged father" "the message does not name the record"

# The mesh and gravity files of the two processes exchanged.
fresh swapped
for kind in amr grav; do
  d=swapped/output_00002
  mv "$d/${kind}_00002.out00001" "$d/tmp"
  mv "$d/${kind}_00002.out00002" "$d/${kind}_00002.out00001"
  mv "$d/tmp" "$d/${kind}_00002.out00002"
done
restart_fails swapped swapped "^ Found in file output_00002/amr_00002\.out0000[12] by process [12]$"

# A refusal with the fixed lines of a process-count mismatch also names the
# file and the process.
fresh ncpu
( cd ncpu && mpi 3 run.nml 2 > log.txt 2>&1; echo $? > rc )
[ "$(cat ncpu/rc)" = 1 ] || say_fail "ncpu" "exit status $(cat ncpu/rc)"
grep -qxF " Number of processes not compatible" ncpu/log.txt || say_fail "ncpu" "no fixed line"
grep -qxF " Found in file output_00002/amr_00002.out00001 by process 1" ncpu/log.txt || say_fail "ncpu" "no file named"

# levelmax raised from 5 to 7 at the restart: levels 6 and 7 appear, and the
# mesh of the last snapshot does not depend on the number of processes.
for np in 1 2 3; do
  rm -rf "np$np/output_00003" "np$np/output_00004"
  ( cd "np$np" && mpi "$np" l7.nml 2 > log7.txt 2>&1; echo $? > rc7 )
  [ "$(cat "np$np/rc7")" = 0 ] || { say_fail "levelmax np=$np" "exit status $(cat "np$np/rc7")"; tail -5 "np$np/log7.txt"; continue; }
  $mesh grids "np$np/output_00004" 4 > "np$np/grids.txt"
done
awk '{print $1}' np1/grids.txt | sort -u | tr '\n' ' ' | grep -q "^1 2 3 4 5 6 7 $" ||
  say_fail "levelmax" "the single-process restart did not refine to level 7"
for np in 2 3; do
  cmp -s np1/grids.txt "np$np/grids.txt" || say_fail "levelmax np=$np" "the mesh differs from the single-process mesh"
done

if [ "$fail" -eq 0 ]; then echo "restart_checks: all checks passed"; fi
exit "$fail"
