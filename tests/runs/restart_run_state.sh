#!/usr/bin/env bash
# A restart goes on with the state that changes during a run and that only
# run_state_NNNNN.txt keeps: it writes every later snapshot file and every
# later movie frame as the run did, and rewrites no earlier frame. The run:
# 16^3 cells with a dense off-centre cube where cells expect tens of stars
# per step (drawn through normal deviates, so a spare deviate is pending at
# some snapshots), bisection ordering balanced every two steps (the cell
# counts of the info files), and a movie through a perspective camera that
# moves in without focal_camera (its focal length is the camera distance at
# the first frame), whose frame 2 falls exactly on snapshot 3's time, and
# whose other frames fall inside steps, so that each is drawn right after the
# next snapshot. On 1 and 2 processes, restarts from every snapshot.
#   restart_run_state.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"

mkdir -p ic
python3 - ic/ic_part <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for k in range(512):
        x = [((k >> (3 * d)) % 8 + 0.5) / 8 - 0.5 for d in range(3)]
        f.write(" ".join("%.17g" % t for t in x + [0.0, 0.0, 0.0, 1.0 / 512]) + "\n")
PY
# namelist <nstepmax> [movie_params]
namelist() {
  cat <<NML
&run_params hydro=.true. pic=.true. poisson=.true. ordering='bisection' nremap=2 nstepmax=$1 /
&init_params initfile(1)='$work/ic' nregion=2 region_type='square','square' x_center=0.5,0.53125
 y_center=0.5,0.53125 z_center=0.5,0.53125 length_x=10.,0.1875 length_y=10.,0.1875 length_z=10.,0.1875
 exp_region=10.,10. d_region=0.0005,1. p_region=0.00005,0.1 /
&output_params noutput=1 tout=1e10 foutput=1 /
&amr_params levelmin=4 levelmax=4 ngridtot=8000 npartmax=8000 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' /
&physics_params n_star=0.1 eps_star=1 units_density=2.1842105263157896e-22 /
${2:-}
NML
}


for np in 1 2; do
  # The time of snapshot 3 from a short run; frames every half of it, so
  # that frame 2's time (2 x tendmov / 8) is snapshot 3's exactly.
  namelist 2 > "probe$np.nml"
  run_dir "probe$np" "$np" "../probe$np.nml" || continue
  t3="$(time_of "probe$np/output_00003")"
  tendmov="$(python3 -c "print(repr(4 * $t3))")"
  namelist 6 "&movie_params movie=.true. imovout=8 tendmov=$tendmov nw_frame=32 nh_frame=32 proj_axis='z'
 movie_vars_txt='dens','stars' perspective_camera=.true. ddist_camera=-0.5 deltax_frame=0.5,0. deltay_frame=0.5,0. /" \
    > "run$np.nml"
  full="np$np"
  run_dir "$full" "$np" "../run$np.nml" || continue
  last="$(cd "$full" && ls -d output_* | sort | tail -1)"
  last="$((10#${last#output_}))"

  # What the run is about.
  grep -qs '^gauss_spare [0-9]* 1 ' "$full"/output_*/run_state_*.txt ||
    say_fail "$full" "no snapshot holds a pending spare deviate"
  [ "$(info_time "$full/movie1/info_00002.txt")" = "$(info_time "$full/output_00003/info_00003.txt")" ] ||
    say_fail "$full" "frame 2 is not drawn at snapshot 3's time"
  [ "$(info_time "$full/movie1/info_00001.txt")" = "$(info_time "$full/output_00002/info_00002.txt")" ] ||
    say_fail "$full" "frame 1 is not drawn right after snapshot 2"
  [ -f "$full/movie1/dens_00005.map" ] || say_fail "$full" "frame 5 is missing"
  # The cell count of process 1 follows its box (six values) in the info file.
  # A single process is never balanced.
  load="$(grep -A7 '^ordering type=bisection' "$full/output_00002/info_00002.txt" | tail -1)"
  [ "$np" -eq 1 ] || python3 -c "import sys; sys.exit(0 if float('$load') > 0 else 1)" 2>/dev/null ||
    say_fail "$full" "no bisection cell count in the info file of snapshot 2 (${load:-none})"

  for ((k = 1; k < last; k++)); do
    restart_and_compare_frames "$full" "$np" "../run$np.nml" "$k"
  done
done
finish restart_run_state
