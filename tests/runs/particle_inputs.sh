#!/usr/bin/env bash
# Particle inputs that no run can continue are refused with status 1 on
# every process, naming the file and the process, within a time limit: one
# value of a particle file changed at a time (dark matter may carry any
# identity, so identities 0 and below are taken; no particle may be heavier
# than the mass whose Schwarzschild radius is the box), files of two processes
# exchanged or copied, bytes appended, a named pipe in place of a file; and a
# particle so fast that the time step no longer advances the time stops the
# run instead of stepping for ever.
#   particle_inputs.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
set_value="python3 $here/particle_files.py set"

# Dark matter with gravity on 2 processes: 64 particles of an ASCII list,
# snapshots at coarse steps 0, 1 and 2 (t = 0.27, 0.51 and 0.73).
mkdir ic
python3 - <<'PY'
with open("ic/ic_part", "w") as f:
    for k in range(64):
        x = [((k >> (2 * d)) % 4 + 0.5) / 4 - 0.5 for d in range(3)]
        f.write(" ".join("%.17g" % t for t in x + [0.01 * (k % 5), -0.02, 0.0, 1.0 / 64]) + "\n")
PY
cat > run.nml <<NML
&run_params pic=.true., poisson=.true., ncontrol=1 /
&init_params initfile(1)='$work/ic' /
&output_params tout=0.1,0.4,0.6 noutput=3 /
&amr_params levelmin=4, levelmax=5, ngridtot=8000, npartmax=200 /
&refine_params m_refine=10*4. /
NML
mkdir ref && (cd ref && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" ../run.nml > log.txt 2>&1)
rc=$?
[ "$rc" = 0 ] && [ -f ref/output_00002/info_00002.txt ] || { say_fail "fixture" "exit status $rc"; tail -5 ref/log.txt; finish particle_inputs; }

# Unit scales of 1 and G = 1: the mass whose Schwarzschild radius 2 m / c^2
# is the box size 1 is c^2 / 2 (c = 2.99792458e10).
heavy="4.49378E\+20, the mass whose Schwarzschild radius 2 G m / c\^2 is the box size"
f1=output_00002/part_00002.out00001
f2=output_00002/part_00002.out00002
# case | change (a command run in the case directory) | line the log must hold
cases=(
  "x-nan|$set_value $f1 9 3 nan|Particle 3 \(identity [0-9]+\) lies outside the box: x = NaN"
  "x-far|$set_value $f1 9 3 1.5|Particle 3 \(identity [0-9]+\) lies outside the box: x = 1.50000E\+00"
  "z-negative|$set_value $f2 11 1 -0.25|Particle 1 \(identity [0-9]+\) lies outside the box: z = -2.50000E-01"
  "vx-huge|$set_value $f1 12 2 inf|Particle 2 \(identity [0-9]+\) has velocity vx = Infinity"
  "vy-nan|$set_value $f2 13 2 nan|Particle 2 \(identity [0-9]+\) has velocity vy = NaN"
  "mass-negative|$set_value $f1 15 4 -0.015625|Particle 4 \(identity [0-9]+\) has mass -1.56250E-02, not above 0"
  "mass-zero|$set_value $f1 15 4 0|Particle 4 \(identity [0-9]+\) has mass 0.00000E\+00, not above 0"
  "mass-huge|$set_value $f2 15 3 1e300|Particle 3 \(identity [0-9]+\) has a mass of 1.00000\+300, above $heavy"
  "identity-twice|$set_value $f1 16 1 \$(python3 $here/particle_files.py get $f2 16 1)|Identity [0-9]+ is held by two particles, in output_00002/part_00002.out0000[12] and in output_00002/part_00002.out0000[12]"
  "level-minus-one|$set_value $f1 17 6 -1|Particle 6 \(identity [0-9]+\) has level -1, outside levelmin..levelmax = 4..5"
  "level-below|$set_value $f2 17 6 3|Particle 6 \(identity [0-9]+\) has level 3, outside levelmin..levelmax = 4..5"
  "level-high|$set_value $f2 17 6 6|Particle 6 \(identity [0-9]+\) has level 6, outside levelmin..levelmax = 4..5"
  "nsink|$set_value $f1 8 1 2|Sink count nsink = 2 in a run without sinks"
  "nstar-negative|$set_value $f2 5 1 -1|Negative star count nstar_tot = -1"
  "nstar-differs|$set_value $f2 5 1 5|Restart failed: the star count nstar_tot is 0 in $f1 and 5 in $f2"
  "mstar-nan|$set_value $f1 6 1 nan|Stellar masses mstar_tot and mstar_lost should be finite and not below 0, got NaN and 0.00000E\+00"
  "exchanged|mv $f1 tmp && mv $f2 $f1 && mv tmp $f2|Particle [0-9]+ \(identity [0-9]+\) lies outside the domain of process [12] and the grids along its border"
  "copied|cp $f1 $f2|Particle [0-9]+ \(identity [0-9]+\) lies outside the domain of process 2 and the grids along its border"
  "appended|printf 'x' >> $f2|File $f2 holds data past its last record"
  "total|sed -i '2s/[0-9][0-9]*/65/' output_00002/header_00002.txt|Restart failed: the particle files of output 00002 hold 64 particles, output_00002/header_00002.txt counts 65"
  "part-pipe|rm $f2 && mkfifo $f2|Error - Could not read $f2"
  "header-pipe|rm output_00002/header_00002.txt && mkfifo output_00002/header_00002.txt|Restart failed: cannot read output_00002/header_00002.txt: not a regular file"
)

attempt() {  # attempt <case>: a copy of snapshot 2, changed, restarted
  local name change line
  IFS='|' read -r name change line <<<"$1"
  mkdir -p "$name" && cp -r ref/output_00002 "$name/"
  (cd "$name" && eval "$change") || { echo "cannot change $name" > "$name/log.txt"; echo 99 > "$name/rc"; return; }
  (cd "$name" && limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" ../run.nml 2 > log.txt 2>&1
   echo $? > rc)
}
for c in "${cases[@]}"; do attempt "$c"; done
for c in "${cases[@]}"; do
  IFS='|' read -r name change line <<<"$c"
  rc="$(cat "$name/rc")"
  [ "$rc" = 124 ] && { say_fail "$name" "the restart hangs"; continue; }
  [ "$rc" = 1 ] || { say_fail "$name" "exit status $rc, expected 1"; tail -5 "$name/log.txt"; continue; }
  grep -q "Starting time integration" "$name/log.txt" && say_fail "$name" "the run started"
  grep -qE "^ $line\$" "$name/log.txt" || { say_fail "$name" "no line '$line'"; tail -6 "$name/log.txt"; continue; }
  grep -qE "output_00002/(part_00002\.out0000[12]|header_00002\.txt)" "$name/log.txt" || say_fail "$name" "no file named"
done
# The intact snapshot restarts, and so does one whose dark matter carries
# identities of any sign: initial conditions may number from 0, and only a
# repeat within a kind is refused.
attempt "intact|true|"
attempt "identity-zero-negative|$set_value $f2 16 5 0 && $set_value $f1 16 5 -7|"
for name in intact identity-zero-negative; do
  [ "$(cat $name/rc)" = 0 ] || { say_fail "$name" "exit status $(cat $name/rc)"; tail -5 $name/log.txt; }
done

# A particle of speed 1e300 sets a step that no longer changes t: the run
# stops at its first step, naming the level and the limit.
mkdir -p endless/ic
cp ic/ic_part endless/ic/
echo "0.1 0.1 0.1 1e300 0 0 0.015625" >> endless/ic/ic_part
sed "s#$work/ic#$work/endless/ic#" run.nml > endless/run.nml
(cd endless && limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$exe" run.nml > log.txt 2>&1; echo $? > rc)
[ "$(cat endless/rc)" = 1 ] || { say_fail "endless" "exit status $(cat endless/rc), expected 1"; tail -5 endless/log.txt; }
grep -qE "^ Error: the time step of level 4 no longer advances the time, dt = " endless/log.txt ||
  { say_fail "endless" "no time-step error"; tail -5 endless/log.txt; }
grep -qxF " The step was set by particles" endless/log.txt || say_fail "endless" "the limit is not named"

finish particle_inputs
