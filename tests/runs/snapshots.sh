#!/usr/bin/env bash
# Whole runs without gas or particles: the log of the coarse-step loop, the
# snapshot files, restarts, the snapshot signal and the wall-clock limit.
#   snapshots.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
expect_in_file() {  # <label> <file> <line regex>...: lines matching in this order
  local label="$1" file="$2"; shift 2
  local from=1 re n
  for re in "$@"; do
    n="$(tail -n +"$from" "$file" | grep -nE -- "$re" | head -n1 | cut -d: -f1)"
    if [ -z "$n" ]; then say_fail "$label" "no line matching '$re' after line $from"; tail -n +"$from" "$file" | head -20; return; fi
    from=$((from + n))
  done
}

# Without physics each step is boxlen/smallc = 1e10 long: output times 1e10
# and 2e10 are reached at the second and third coarse steps.
cat > run.nml <<'NML'
&run_params ncontrol=1 /
&init_params /
&output_params tout=1e10,2e10 noutput=2 /
&amr_params levelmin=3, levelmax=3, ngridtot=4000 /
NML

for np in 1 3; do
  dir="np$np"; mkdir -p "$dir"; cp run.nml "$dir/"
  ( cd "$dir" && mpi "$np" run.nml > log.txt 2>err.txt; echo $? > rc )
  [ "$(cat "$dir/rc")" = 0 ] || say_fail "run np=$np" "exit status $(cat "$dir/rc")"
  # levelmin = levelmax = 3: 8^2 = 64 grids on level 3, on average 64/np per
  # process (the last column of the level line).
  g="$((64 / np))"
  expect_in_file "log np=$np" "$dir/log.txt" \
    '^ Starting time integration$' \
    '^ Fine step=      0 t= 0\.00000E\+00 dt= 1\.000E\+10 a= 1\.000E\+00 mem=[ 0-9.]{4}% $' \
    '^ Time elapsed since last coarse step: +[0-9]+\.[0-9]{2} s +[0-9]+\.[0-9]{2} mus/pt +[0-9]+\.[0-9]{2} mus/pt \(av\)$' \
    '^ Used memory: +[0-9]+\.[0-9]+ (kB|MB|GB)$' \
    '^ Total running time: +[0-9.E+-]+ +s$' \
    '^ Mesh structure$' \
    '^ Level  3 has         64 grids \( +[0-9]+, +[0-9]+, +'"$g"',\)$' \
    '^ Main step=      0 mcons= 0\.00E\+00 econs= 0\.00E\+00 epot= 0\.00E\+00 ekin= 0\.00E\+00$' \
    '^ Fine step=      1 t= 1\.00000E\+10 dt= 1\.000E\+10 a= 1\.000E\+00 mem=[ 0-9.]{4}% $' \
    '^ Main step=      1 ' \
    '^ Run completed$' \
    '^ Total elapsed time: ' \
    '^     minimum       average       maximum  standard dev        std/av       %   rmn   rmx  TIMER$|^     seconds         %    STEP \(rank=      1\)$' \
    'TOTAL$'
  for n in 00001 00002; do
    out="$dir/output_$n"
    for f in "info_$n.txt" "header_$n.txt" makefile.txt patches.txt namelist.txt compilation.txt "timer_$n.txt"; do
      [ -f "$out/$f" ] || say_fail "files np=$np" "missing $out/$f"
    done
    for c in $(seq -f '%05g' 1 "$np"); do
      [ -f "$out/amr_$n.out$c" ] || say_fail "files np=$np" "missing $out/amr_$n.out$c"
    done
    cmp -s "$dir/run.nml" "$out/namelist.txt" || say_fail "files np=$np" "namelist.txt differs from the parameter file"
    grep -qx "ncpu        = *$np" "$out/info_$n.txt" || say_fail "info np=$np" "ncpu line"
  done
  grep -qx 'time        =  0.100000000000000E+11' "$dir/output_00001/info_00001.txt" || say_fail "info np=$np" "time of snapshot 1"
  [ -z "$(find "$dir" -name '*.tmp')" ] || say_fail "files np=$np" "temporary files left"
  [ ! -d "$dir/output_00003" ] || say_fail "files np=$np" "one snapshot too many"

  # Restart from the middle snapshot: the final mesh file is the same.
  rdir="restart$np"; mkdir -p "$rdir"; cp run.nml "$rdir/"; cp -r "$dir/output_00001" "$rdir/"
  ( cd "$rdir" && mpi "$np" run.nml 1 > log.txt 2>err.txt; echo $? > rc )
  [ "$(cat "$rdir/rc")" = 0 ] || say_fail "restart np=$np" "exit status $(cat "$rdir/rc")"
  for c in $(seq -f '%05g' 1 "$np"); do
    cmp -s "$dir/output_00002/amr_00002.out$c" "$rdir/output_00002/amr_00002.out$c" ||
      say_fail "restart np=$np" "amr_00002.out$c differs from the uninterrupted run"
  done
done

# A restart on another number of processes is refused.
( cd restart3 && mpi 2 run.nml 1 > log2.txt 2>&1; echo $? > rc2 )
[ "$(cat restart3/rc2)" = 1 ] || say_fail "process count" "exit status $(cat restart3/rc2)"
grep -q 'Number of processes not compatible' restart3/log2.txt || say_fail "process count" "no refusal message"

# A snapshot whose info file is missing (a run killed while writing it) is
# not taken: restart 5 falls back to the last complete snapshot.
mkdir -p killed && cp run.nml killed/ && cp -r np1/output_00001 killed/
mkdir -p killed/output_00002 && cp np1/output_00001/amr_00001.out00001 killed/output_00002/amr_00002.out00001.tmp
( cd killed && mpi 1 run.nml 5 > log.txt 2>&1; echo $? > rc )
[ "$(cat killed/rc)" = 0 ] || say_fail "killed" "exit status $(cat killed/rc)"
# Restarted from snapshot 1 (t = 1e10), the run writes snapshot 2 at t = 2e10,
# its last, and ends there.
grep -qx 'time        =  0.200000000000000E+11' killed/output_00002/info_00002.txt ||
  say_fail "killed" "the restart did not continue from snapshot 1"
[ -e killed/output_00003 ] && say_fail "killed" "the restart wrote past the run's last output time"

# The wall-clock limit requests one snapshot, then the run goes on to its
# end. A fresh run snapshots coarse step 0 anyway, so this runs from a restart
# of that snapshot, where only the request can write one.
cat > wall.nml <<'NML'
&run_params ncontrol=1, nstepmax=4 /
&init_params /
&output_params tout=1e30 walltime_hrs=1e-9 minutes_dump=0 /
&amr_params levelmin=3, levelmax=3, ngridtot=4000 /
NML
sed 's/ walltime_hrs=1e-9 minutes_dump=0//' wall.nml > nowall.nml
mkdir -p wall nowall && cp wall.nml wall/ && cp nowall.nml nowall/
( cd wall && mpi 2 wall.nml > first.txt 2>&1 )
[ -f wall/output_00001/info_00001.txt ] || say_fail "walltime" "no snapshot of coarse step 0"
cp -r wall/output_00001 nowall/
( cd nowall && mpi 2 nowall.nml 1 > log.txt 2>&1; echo $? > rc )
[ "$(cat nowall/rc)" = 0 ] && [ ! -d nowall/output_00002 ] || say_fail "walltime" "a snapshot without the limit"
rm -rf wall/output_00002 wall/output_00003
( cd wall && mpi 2 wall.nml 1 > log.txt 2>&1; echo $? > rc )
[ "$(cat wall/rc)" = 0 ] || say_fail "walltime" "exit status $(cat wall/rc)"
[ "$(grep -c 'Dumping snapshot before walltime runs out' wall/log.txt)" = 1 ] || say_fail "walltime" "message not printed once"
[ -f wall/output_00002/info_00002.txt ] && [ ! -d wall/output_00003 ] || say_fail "walltime" "not exactly one snapshot"

# SIGUSR1 to a running 4-process job: one extra snapshot at the next coarse step.
cat > sig.nml <<'NML'
&run_params ncontrol=100000, nstepmax=2000000000 /
&init_params /
&output_params tout=1e30 foutput=2000000000 /
&amr_params levelmin=3, levelmax=3, ngridtot=4000 /
NML
mkdir -p sig && cp sig.nml sig/
( cd sig && exec "$mpiexec" --allow-run-as-root --oversubscribe -n 4 "$exe" sig.nml > log.txt 2>&1 ) &
job=$!
# Each wait is up to 60 s: 600 looks a tenth of a second apart.
for _ in $(seq 1 "$(scaled 600)"); do [ -f sig/output_00001/info_00001.txt ] && break; sleep 0.1; done
kill -USR1 "$job"
for _ in $(seq 1 "$(scaled 600)"); do [ -f sig/output_00002/info_00002.txt ] && break; sleep 0.1; done
sleep 1
kill -TERM "$job" 2>/dev/null; wait "$job" 2>/dev/null
[ "$(grep -c 'SIGNAL 10: Output will be written to disk during next main step.' sig/log.txt)" -ge 1 ] ||
  say_fail "signal" "no signal line"
# Snapshot 1 is the periodic one of coarse step 0 (a multiple of foutput).
[ -f sig/output_00002/info_00002.txt ] || say_fail "signal" "no snapshot written"
[ ! -d sig/output_00003 ] || say_fail "signal" "more than one snapshot for one signal"

finish snapshots
