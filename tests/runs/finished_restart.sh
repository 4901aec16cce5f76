#!/usr/bin/env bash
# A finished run restarted from its last snapshot, settings unchanged, as a
# batch chain that restarts from the newest snapshot does: the snapshot is
# at the end of the run's schedule, so the restart ends at once with status
# 0 and "Run completed", after one line saying so, and leaves the run's files
# as they were: no new snapshot, frame, catalogue or light-cone shell, and
# every file the same byte for byte. A second such restart does the same.
# Three runs, each on 1 and 2 processes: a time-list run, a run stopped by
# nstepmax in the step of its last snapshot, and a cosmological run with
# particles, gravity, a movie, a light cone and the halo finder that ends on
# its last output expansion factor. The same cosmological run with aout(3)
# = 0.98 writes its last snapshot a rounding below 0.98, where the snapshot
# test (within 1e-8) fires and the exact stop test does not: that run takes
# one more step, which writes nothing, and its restarts do the same, with no
# line about the schedule.
#   finished_restart.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"

# Without physics every coarse step is boxlen/smallc = 1e10 long.
plain() {
  cat <<NML
&run_params ncontrol=1 $1 /
&init_params /
&output_params $2 /
&amr_params levelmin=3, levelmax=3, ngridtot=2000 /
NML
}
plain "" "noutput=3 tout=2.5e10,5.5e10,8e10" > list.nml
plain "nstepmax=6" "foutput=3 noutput=1 tout=1e12" > nstepmax.nml

python3 "$here/../../examples/light_cone.py" ic ic 4096 2024 || exit 1
cat > cosmo.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., lightcone=.true., clumpfind=.true., ncontrol=1 /
&amr_params levelmin=3, levelmax=3, ngridtot=2000, nparttot=10000 /
&init_params filetype='ascii', initfile(1)='$work/ic' /
&output_params noutput=3, aout=0.93,0.96,0.99 /
&clumpfind_params ivar_clump=0 density_threshold=1.5 /
&movie_params movie=.true. imovout=6 aendmov=0.99 nw_frame=8 nh_frame=8 proj_axis='zx'
 deltax_frame=1.,0.,1.,0. deltay_frame=1.,0.,1.,0. movie_vars_txt='dens' /
NML
sed 's/0\.99/0.98/g' cosmo.nml > cosmo_past.nml

# files <dir>: every file and folder the run left, with a checksum for each
# file (the logs of the restarts aside).
files() {
  (cd "$1" && find . -mindepth 1 ! -name 'log*.txt' | sort | while IFS= read -r f; do
    if [ -f "$f" ]; then echo "$f $(md5sum < "$f" | cut -c1-32)"; else echo "$f"; fi
  done)
}

end_line='^ Output [0-9]* is at the end of the run.s schedule \(.*\), so the run ends here; to go on from it, give '

# finished <label> <np> <namelist> <what the end line names>: the run, then
# two restarts from its last snapshot in the same folder; with no name, the
# restarts print no end line.
finished() {
  local d="np$2-$1" last before k
  run_dir "$d" "$2" "../$3" || return
  last="$(cd "$d" && ls -d output_* | sort | tail -1)"
  last="$((10#${last#output_}))"
  before="$(files "$d")"
  for k in 1 2; do
    (cd "$d" && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n "$2" "$exe" "../$3" "$last" > "log$k.txt" 2>&1)
    local rc=$?
    [ "$rc" -eq 0 ] || { say_fail "$d" "restart $k from snapshot $last ended with status $rc"; tail -3 "$d/log$k.txt"; return; }
    grep -qx ' Run completed' "$d/log$k.txt" || say_fail "$d" "restart $k printed no \"Run completed\""
    if [ -n "$4" ]; then
      grep -qF "$4" <(grep -E "$end_line" "$d/log$k.txt") ||
        say_fail "$d" "restart $k printed no line that snapshot $last ends the run's schedule and names $4"
      [ "$(grep -cE "$end_line" "$d/log$k.txt")" -le 1 ] || say_fail "$d" "restart $k printed the end line more than once"
    else
      grep -qE "$end_line" "$d/log$k.txt" && say_fail "$d" "restart $k printed an end line, though the run went on"
    fi
    local after
    after="$(files "$d")"
    [ "$after" = "$before" ] ||
      say_fail "$d" "restart $k changed the run's files: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -4 | tr '\n' ' ')"
  done
}

for np in 1 2; do
  finished list "$np" list.nml "tout, or tend with delta_tout"
  finished nstepmax "$np" nstepmax.nml "a larger nstepmax"
  finished cosmo "$np" cosmo.nml "aout, or aend with delta_aout"
  finished cosmo_past "$np" cosmo_past.nml ""
  # The runs end where the test means them to: the last snapshot of each is
  # the step the run stopped in, and the cosmological one drew its frames.
  grep -q '^nstep_coarse= *6$' "np$np-nstepmax/output_00003/info_00003.txt" ||
    say_fail "np$np-nstepmax" "its last snapshot is not of step 6"
  ls "np$np-cosmo"/movie2/dens_00006.map "np$np-cosmo"/cone_*/cone_*.txt > /dev/null 2>&1 ||
    say_fail "np$np-cosmo" "the run drew no last frame or wrote no light-cone shell"
  grep -q 'Main step= *3 ' "np$np-cosmo_past/log.txt" || say_fail "np$np-cosmo_past" "the run took no step past its last snapshot"
  grep -q 'Main step= *3 ' "np$np-cosmo/log.txt" && say_fail "np$np-cosmo" "the run took a step past its last snapshot"
done
finish finished_restart
