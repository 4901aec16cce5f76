#!/usr/bin/env bash
# Restarts of a run with gas, self-gravity, star formation, thermal
# supernovae and two sinks, on 2 processes. The undamaged restart from a
# middle snapshot writes the later particle, gas and sink files of the
# uninterrupted run byte for byte. Each damage of the snapshot's sink or
# particle files (record_edit.py) ends the restart with status 1 on every
# process, through the orderly stop rather than an abort, with a message
# naming the fault and the file, printed once.
#   sink_restart.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
# 8^3 cells refined once around a denser cube; density 1 is nH = 100, the
# velocity unit 1 km/s, T/mu 1000 K. Stars form about 0.1 per cell and step
# and explode 0.01 Myr (two to three steps) later; two sinks of 0.05 sit
# off the centre.
cat > ic_sink <<EOF
0.05 -0.2 0.1 0.05 0 0.5 0 0 0 0
0.05 0.2 -0.1 -0.05 0 -0.5 0 0 0 0
EOF
cat > run.nml <<NML
&run_params hydro=.true. poisson=.true. sink=.true. ncontrol=1 nremap=2 nstepmax=8 /
&init_params nregion=2 region_type='square','square' x_center=0.5,0.3 y_center=0.5,0.6 z_center=0.5,0.4
 length_x=10.,0.3 length_y=10.,0.3 length_z=10.,0.3 exp_region=10.,10. d_region=1.,3. p_region=8.3,8.3 /
&output_params noutput=1 tout=1e10 foutput=2 /
&amr_params levelmin=3 levelmax=4 ngridtot=8000 npartmax=8000 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' slope_type=1 /
&refine_params err_grad_d=0.3 floor_d=0.1 /
&poisson_params gravity_type=0 /
&physics_params eps_star=4e-4 eta_sn=0.1 t_sne=0.01 sf_log_properties=.true.
 units_length=3.08e18 units_density=2.1842105263157896e-22 units_time=3.08e13 /
&sink_params ir_cloud=1 /
NML

go() {  # go <dir> [restart number]
  mkdir -p "$1"
  (cd "$1" && timeout 200 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" ../run.nml ${2:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { say_fail "run $1" "exit status $rc"; tail -20 "$1/log.txt"; exit 1; }
}
mkdir -p a
cp ic_sink a/
go a
mkdir -p c
cp -r a/output_00003 c/
go c 3

# The runs do what the test is about: two sinks with their clouds, stars,
# and supernovae after the restart.
grep -qxF " Number of sink =            2" c/log.txt || say_fail "sinks" "the restart does not hold two sinks"
grep -q " New star=" a/log.txt || say_fail "stars" "no star formed"
cat c/output_00004/stars_* | grep -qE '^ +1 ' || say_fail "supernovae" "no supernova after the restart"
python3 -c "
import glob, sys
sys.path.insert(0, '$here/../../examples')
import snapshot
ids = [i for f in glob.glob('a/output_00003/part_*') for i in snapshot.ints(snapshot.records(f)[15])]
sys.exit(0 if -1 in ids and -2 in ids else 1)
" || say_fail "clouds" "snapshot 3 holds no clouds of both sinks"

# Byte for byte: snapshots 4 and 5 of the restart and of the whole run.
for s in output_00004 output_00005; do
  for f in a/"$s"/part_* a/"$s"/hydro_* a/"$s"/sink_*.out* a/"$s"/sink_*.csv; do
    cmp -s "$f" "c/${f#a/}" || say_fail "restart" "${f#a/} differs"
  done
done

# Damages: label | files of snapshot 3 (a glob) | record_edit.py arguments
# (';' between several edits) | how the run ends (together: every process
# stops in order with status 1, whether one or both found the fault; alone:
# the process that reads the file finds it and aborts the run with status
# 1) | a line of the expected message (extended regular expression).
edit="python3 $here/record_edit.py"
heavy="a mass of 1.00000\+300, above .*, the mass whose Schwarzschild radius 2 G m / c\^2 is the box size"
snap=output_00003
sinkf="$snap/sink_00003.out0000"
partf="$snap/part_00003.out0000"
gasf="$snap/hydro_00003.out0000"
# The x velocity record of child 1 of the first non-empty grid list of
# process 1's gas file: six header records, then per list a level record, a
# count record and, when the count is not 0, five records per child.
gasvx="$(python3 -c "
import sys
sys.path.insert(0, '$here/../../examples')
import snapshot
recs = snapshot.records('a/${gasf}1')
k = 6
while snapshot.ints(recs[k + 1])[0] == 0:
    k += 2
print(k + 4)")"
# A cloud particle of process 1 (identity -1 or -2), made a cloud of sink 3.
cloud="$(python3 -c "
import sys
sys.path.insert(0, '$here/../../examples')
import snapshot
ids = snapshot.ints(snapshot.records('a/${partf}1')[15])
print(next(k for k, i in enumerate(ids) if i < 0))")"
# The first star (identity above 0) of the two particle files: its
# process and its place in the file.
read -r starp star <<<"$(python3 -c "
import sys
sys.path.insert(0, '$here/../../examples')
import snapshot
for p in (1, 2):
    ids = snapshot.ints(snapshot.records('a/${partf}%d' % p)[15])
    k = next((k for k, i in enumerate(ids) if i > 0), None)
    if k is not None:
        print(p, k)
        break
else:
    sys.exit(1)")" || say_fail "stars" "snapshot 3 holds no star"
damages=(
  "mass NaN|${sinkf}?|set 3 0 d nan|together|Sink 1 \(identity 1\) has mass NaN"
  "velocity Inf in one file|${sinkf}2|set 9 1 d inf|together|Sink 2 \(identity 2\) has velocity vy = Infinity"
  "x of process 2 changed|${sinkf}2|set 5 0 d 0.77|together|Restart failed: ${sinkf}2 differs from ${sinkf}1, the sink file of process 1"
  "nsink 0 in both|${sinkf}?|set 1 0 i 0; keep 2|together|Sink count nsink = 2 against 0 sinks in ${sinkf}[12]"
  "nsink 0 in one|${sinkf}2|set 1 0 i 0; keep 2|together|Restart failed: ${sinkf}2 differs from ${sinkf}1.*"
  "x outside the box|${sinkf}?|set 5 1 d 1.5|together|Sink 2 \(identity 2\) lies outside the box: x = 1.50000E\+00"
  "duplicated identity|${sinkf}?|set 15 1 i 1|together|Sinks 1 and 2 share identity 1"
  "identity above nindsink|${sinkf}?|set 15 0 i 3|together|Sink 1 \(identity 3\) has an identity outside 1..nindsink = 1..2"
  "birth after the snapshot|${sinkf}?|set 4 0 d 1e300|together|Sink 1 \(identity 1\) has birth time .*, not at or before the time of the snapshot, .*"
  "new_born 7|${sinkf}?|set 16 0 i 7|together|Sink 1 \(identity 1\) has new_born = 7, not 0 or 1"
  "kick level 99|${sinkf}?|set 17 0 i 99|together|Sink kick level sinkint_level = 99, .*"
  "bytes appended|${sinkf}1|append 8|together|File ${sinkf}1 holds data past its last record"
  "particle header nsink 5|${partf}?|set 8 0 i 5|together|Sink count nsink = 5 against 2 sinks in ${sinkf}[12]"
  "cloud of no sink|${partf}1|set 16 $cloud i -3|together|Particle $((cloud + 1)) \(identity -3\) has an identity that no particle of a run holds"
  "nstar_tot 0|${partf}1|set 5 0 i 0|together|(Particle .* nstar_tot = 0|Restart failed: the star count nstar_tot is 0 in ${partf}1 and .*)"
  "born before the run|${sinkf}?|set 4 0 d -1|together|Sink 1 \(identity 1\) has birth time -1.00000E\+00, before the start of the run, 0.00000E\+00"
  "delta_mass 1e300|${sinkf}?|set 14 1 d 1e300|together|Sink 2 \(identity 2\) has delta_mass = 1.00000\+300, above its mass, .*"
  "nindsink at the largest identity|${sinkf}?|set 2 0 i 2147483647|together|Sink counter nindsink = 2147483647 leaves no identity for a new sink .*"
  "speed 1e300|${sinkf}?|set 8 0 d 1e300|together|Sink 1 \(identity 1\) has a speed of 1.00000\+300, above the speed of light, .*"
  "sink mass 1e300|${sinkf}?|set 3 1 d 1e300|together|Sink 2 \(identity 2\) has $heavy"
  "star mass 1e300|${partf}${starp:-1}|set 15 ${star:-0} d 1e300|together|Particle $((${star:-0} + 1)) \(identity [0-9]+\) has $heavy"
  "gas speed 1e300|${gasf}1|set $gasvx 0 d 1e300|alone|Cell 1 of a grid of level [0-9]+ centred at .*: speed 1.00000\+300 should not be above the speed of light, .*"
)
# Each process's exit status is kept in rc.<rank>.
status_wrapper
failed_before=$fail
for row in "${damages[@]}"; do
  IFS='|' read -r label files edits ends expect <<<"$row"
  fail=0
  d="damage_${label// /_}"
  mkdir -p "$d"
  cp -r a/$snap "$d/"
  (
    cd "$d" || exit 1
    IFS=';' read -ra steps <<<"$edits"
    for f in $files; do
      for step in "${steps[@]}"; do $edit "$f" $step || exit 1; done
    done
  ) || { say_fail "$label" "could not damage $files"; continue; }
  (cd "$d" && timeout 100 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$wrap" "$exe" ../run.nml 3 \
    > log.txt 2>&1)
  launcher=$?
  status="$(rank_statuses "$d" 2)"
  if [ "$ends" = together ]; then
    [ "$status" = "1 1 " ] || say_fail "$label" "exit status of the processes: '$status', expected 1 on both"
    grep -q "MPI_ABORT" "$d/log.txt" && say_fail "$label" "ended through MPI abort"
  else
    [ "$launcher" = 1 ] || say_fail "$label" "mpirun ended with status $launcher, expected 1"
    grep -q "^MPI_ABORT was invoked on rank [01] " "$d/log.txt" && grep -qxF "with errorcode 1." "$d/log.txt" ||
      say_fail "$label" "no abort with status 1"
  fi
  # The message is printed once, also where every process finds the fault.
  n="$(grep -cE -- "^ $expect\$" "$d/log.txt")"
  [ "$n" = 1 ] || say_fail "$label" "line '$expect' printed $n times, expected once"
  # The file at fault is named.
  grep -qE "Found in file $snap/(sink|part|hydro)_00003.out0000[12] by process [12]|Restart failed: .*$snap/" \
    "$d/log.txt" || say_fail "$label" "no file named"
  if ls "$d"/output_00004 > /dev/null 2>&1; then say_fail "$label" "a snapshot was written"; fi
  [ "$fail" -eq 0 ] || tail -15 "$d/log.txt"
  failed_before=$((failed_before | fail))
done
fail=$failed_before
finish sink_restart
