#!/usr/bin/env bash
# What a restart takes from run_state_NNNNN.txt, with a sink accreting from
# static gas (Bondi) and a movie through a perspective camera, bisection
# ordering and a snapshot after every coarse step; only the base level has
# grids, so every frame is drawn at the frame test right after a snapshot.
# On 1 and 2 processes:
# - restarts from every snapshot draw the run's later frames byte for byte,
#   the sink tables beside them with each sink's accretion rate of the step
#   before the snapshot among them, and leave the earlier frames alone;
# - a restart whose frame table differs (a movie made twice as long) runs to
#   its end, writes over no frame the run drew before the snapshot, and
#   says which frame numbers it leaves alone;
# - a restart with a second perspective projection added runs to its end,
#   the first projection's frames the run's; so does one with a sink added
#   by an initial-sink file.
# On 2 processes, each damage of the run-state file ends the restart with
# status 1 on every process and one line naming the file and what is wrong,
# before anything is written.
#   restart_kept_state.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"

# The sink of the Bondi check at rest in the box centre.
x="$(python3 -c 'print(repr(0.01 * 200 ** 0.8))')"
python3 -c "print(repr(0.0625 / $x), '0 0 0  0 0 0  0 0 0')" > ic_sink
# namelist <nstepmax> [movie_params]
namelist() {
  cat <<NML
&run_params hydro=.true. poisson=.true. sink=.true. nstepmax=$1 ncontrol=1 nremap=2 ordering='bisection' /
&output_params foutput=1 noutput=1 tout=100 /
&amr_params levelmin=4 levelmax=5 ngridtot=20000 npartmax=40000 /
&init_params nregion=1 region_type='square' x_center=0.5 y_center=0.5 z_center=0.5
 length_x=10 length_y=10 length_z=10 exp_region=10 d_region=1 p_region=1 /
&hydro_params gamma=1.6666666666666667 courant_factor=0.8 /
&refine_params /
&poisson_params gravity_type=0 /
&sink_params accretion_scheme='bondi' c_acc=1e-5 d_sink=1e10 /
${2:-}
NML
}
# movie <tendmov>: eight frames up to tendmov; the run's frames come every
# half of the time of the first two steps.
movie() {
  echo "&movie_params movie=.true. imovout=8 tendmov=$1 nw_frame=8 nh_frame=8 proj_axis='z'
 perspective_camera=.true. ddist_camera=-0.5 deltax_frame=0.5,0. deltay_frame=0.5,0. movie_vars_txt='dens' /"
}
# start <dir> <np> <namelist> [restart]: a run in dir with the sink file.
start() {
  mkdir -p "$1"
  cp ic_sink "$1/"
  run_dir "$@"
}
# from_snapshot <full run dir> <dir> <snapshot>: a restart directory holding
# the snapshot and the sink file.
from_snapshot() {
  mkdir -p "$2"
  cp ic_sink "$2/"
  cp -r "$1/$(printf 'output_%05d' "$3")" "$2/"
}

for np in 1 2; do
  namelist 2 > "probe$np.nml"
  start "probe$np" "$np" "../probe$np.nml" || continue
  t3="$(time_of "probe$np/output_00003")"
  tendmov="$(python3 -c "print(repr(4 * $t3))")"
  namelist 6 "$(movie "$tendmov")" > "run$np.nml"
  full="np$np"
  start "$full" "$np" "../run$np.nml" || continue
  last="$(cd "$full" && ls -d output_* | sort | tail -1)"
  last="$((10#${last#output_}))"
  # The frames show the sink accreting: a rate above 0 in every table.
  tables="$(ls "$full"/movie1/sink_*.txt 2>/dev/null | wc -l)"
  [ "$tables" -ge 4 ] || say_fail "$full" "$tables sink tables in movie1, expected at least 4"
  awk -F, '!($NF > 0) { exit 1 }' "$full"/movie1/sink_*.txt ||
    say_fail "$full" "a frame's sink table shows no accretion rate"
  grep -qs '^focal_frame [0-9]' "$full/output_00004/run_state_00004.txt" ||
    say_fail "$full" "snapshot 4 keeps no focal length"

  for ((k = 1; k < last; k++)); do
    restart_and_compare_frames "$full" "$np" "../run$np.nml" "$k"
  done

  # Twice as long a movie from snapshot 4: the new times would number the
  # next frame 2, a number the run had drawn.
  namelist 6 "$(movie "$(python3 -c "print(repr(8 * $t3))")")" > "longer$np.nml"
  d="$full-longer"
  from_snapshot "$full" "$d" 4
  keep_earlier_frames "$full" "$d" 4
  [ "${#earlier[@]}" -ge 2 ] || say_fail "$d" "the run drew ${#earlier[@]} frames before snapshot 4, expected 2 or more"
  if run_dir "$d" "$np" "../longer$np.nml" 4; then
    earlier_frames_kept "$d" "$full"
    grep -qE "^ The movie frame times differ from those of the run that wrote output_00004/run_state_00004.txt: .*, past frames 00002 to 0000[0-9], whose numbers the run had reached before the snapshot and which are left alone$" "$d/log.txt" ||
      say_fail "$d" "no log line naming the frames left alone"
    grep -qxF " Run completed" "$d/log.txt" || say_fail "$d" "the restart did not run to its end"
  fi

  # A second projection, in perspective, added from snapshot 4: the restart
  # runs to its end and draws it, and the first projection's frames are the
  # run's.
  namelist 6 "$(movie "$tendmov" |
    sed "s/proj_axis='z'/proj_axis='zx'/; s/perspective_camera=.true./perspective_camera=.true.,.true./
         s/deltax_frame=0.5,0./deltax_frame=0.5,0.,0.5,0./; s/deltay_frame=0.5,0./deltay_frame=0.5,0.,0.5,0./")" \
    > "added$np.nml"
  d="$full-added"
  from_snapshot "$full" "$d" 4
  keep_earlier_frames "$full" "$d" 4
  if run_dir "$d" "$np" "../added$np.nml" 4; then
    same_frames "$d" "$full"
    earlier_frames_kept "$d" "$full"
    ls "$d"/movie2/dens_*.map > /dev/null 2>&1 || say_fail "$d" "the added projection drew no frame"
  fi

  # A second sink added from snapshot 4 by an initial-sink file: the run
  # goes on, the snapshot's sink with its kept rate, and keeps both rates.
  d="$full-sink"
  from_snapshot "$full" "$d" 4
  python3 -c "print(repr(0.0625 / $x), '0.25 0.25 0.25  0 0 0  0 0 0')" > "$d/ic_sink_restart"
  if run_dir "$d" "$np" "../run$np.nml" 4; then
    grep -qxF " Run completed" "$d/log.txt" || say_fail "$d" "the restart did not run to its end"
    newest="$(cd "$d" && ls -d output_* | sort | tail -1)"
    grep -q '^sink_rates 2 ' "$d/$newest/run_state_${newest#output_}.txt" ||
      say_fail "$d" "its last snapshot keeps no rates of two sinks"
  fi
done

# Damages of snapshot 4's run-state file on 2 processes: label | sed script
# (or 'other' for snapshot 3's file in its place, 'cut' for the file cut
# inside the sink's rate) | what the message says (fixed text).
file=output_00004/run_state_00004.txt
long_key="$(printf 'k%.0s' $(seq 100))"
damages=(
  "imov twice|/^imov /p|line 7 gives imov again (first on line 6)"
  "imov missing|/^imov /d|the key imov is missing"
  "focal length missing|/^focal_frame /d|the key focal_frame is missing"
  "cell counts missing|/^bisec_cpu_load /d|the key bisec_cpu_load is missing"
  "sink rates missing|/^sink_rates /d|the key sink_rates is missing"
  "cut after imov|/^imov /q|its closing line \"end\" is missing: the file is cut short"
  "cut inside a number|cut|its closing line \"end\" is missing: the file is cut short"
  "another snapshot's file|other|line 2 (snapshot) names snapshot 3 at coarse step"
  "imov 0|s/^imov .*/imov 0/|line 6 (imov): frame 0 is due before the last frame test"
  "imov past the table|s/^imov .*/imov 2147483647/|line 6 (imov): frame 2147483647 lies past the frame table's last frame 8"
  "focal length 0|s/^focal_frame [^ ]*/focal_frame 0/|line 9 (focal_frame) gives projection 1 a focal length of 0.00000E+00, not above 0"
  "spare deviate 1e300|s/^gauss_spare 1 .*/gauss_spare 1 1 1e300/|line 4 (gauss_spare 1) holds 1.00000+300, beyond the largest deviate"
  "cell count 2^63-1|s/^bisec_cpu_load 2 \([0-9]*\) .*/bisec_cpu_load 2 \1 9223372036854775807/|line 10 (bisec_cpu_load) counts more cells than the mesh can hold"
  "negative rate|s/^sink_rates 1 .*/sink_rates 1 -1/|line 14 (sink_rates) should give finite rates of 0 or more"
  "two sink rates|s/^sink_rates 1 /sink_rates 2 0 /|its sink_rates holds 2 sinks, the run has 1"
  "long unknown key|/^end\$/i $long_key 1|line 16 ($(printf 'k%.0s' $(seq 40))...) is not a kept state"
)
status_wrapper
failed_before=$fail
for row in "${damages[@]}"; do
  IFS='|' read -r label script expect <<<"$row"
  fail=0
  d="damage_${label//[ ^\']/_}"
  from_snapshot np2 "$d" 4
  case "$script" in
    other) cp np2/output_00003/run_state_00003.txt "$d/$file" ;;
    cut) sed -n '1,/^sink_rates /p' np2/$file | head -c -5 > "$d/$file" ;;
    *) sed -i "$script" "$d/$file" ;;
  esac
  cmp -s "$d/$file" "np2/$file" && say_fail "$label" "the file was not damaged"
  (cd "$d" && limit 60 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$wrap" "$exe" ../run2.nml 4 > log.txt 2>&1)
  status="$(rank_statuses "$d" 2)"
  [ "$status" = "1 1 " ] || say_fail "$label" "exit status of the processes: '$status', expected 1 on both"
  n="$(grep -c "^ Error reading $file: " "$d/log.txt")"
  [ "$n" = 1 ] || say_fail "$label" "$n lines name $file, expected 1"
  grep "^ Error reading $file: " "$d/log.txt" | grep -qF -- "$expect" || say_fail "$label" "no line saying '$expect'"
  [ "$(grep "^ Error reading" "$d/log.txt" | wc -c)" -lt 400 ] || say_fail "$label" "the message is longer than a line"
  ls -d "$d"/output_00005 "$d"/movie1 > /dev/null 2>&1 && say_fail "$label" "the restart wrote a snapshot or a frame"
  [ "$fail" -eq 0 ] || tail -8 "$d/log.txt"
  failed_before=$((failed_before | fail))
done
fail=$failed_before
finish restart_kept_state
