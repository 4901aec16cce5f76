#!/usr/bin/env bash
# A run made longer from its last snapshot writes the snapshots of a run
# that had the longer schedule from the start: its output-time list made
# longer by one time and by two, and its tend raised (tend/delta_tout). On
# 1 and 2 processes each restart writes exactly the uninterrupted run's
# later snapshots, file for file and byte for byte, and no other.
# Without physics every coarse step is boxlen/smallc = 1e10 long, so the
# times below fall three steps apart; 6e10 is met exactly.
#   longer_run.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"

# nml <output_params>: the namelist of a run with these outputs.
nml() {
  cat <<NML
&run_params ncontrol=1 /
&init_params /
&output_params $1 /
&amr_params levelmin=3, levelmax=3, ngridtot=2000 /
NML
}
nml "noutput=2 tout=2.5e10,5.5e10" > list2.nml
nml "noutput=3 tout=2.5e10,5.5e10,8.5e10" > list3.nml
nml "noutput=4 tout=2.5e10,5.5e10,8.5e10,11.5e10" > list4.nml
nml "tend=6e10 delta_tout=3e10" > tend6.nml
nml "tend=12e10 delta_tout=3e10" > tend12.nml

# snapshots <dir>: the run's snapshots from the given number on, one line
# each with its number and the time of its info file.
snapshots() {
  local s
  for s in $(cd "$1" && ls -d output_* 2>/dev/null | sort); do
    [ "$((10#${s#output_}))" -ge "$2" ] && echo "${s#output_} $(info_time "$1/$s/info_${s#output_}.txt")"
  done
}

# longer <np> <short namelist> <long namelist>: the short run, then a
# restart from its last snapshot under the long namelist, against the
# uninterrupted long run.
longer() {
  local np="$1" short="np$1-${2%.nml}" full="np$1-${3%.nml}" d last
  d="$short-to-${3%.nml}"
  [ -d "$short" ] || run_dir "$short" "$np" "../$2" || return
  [ -d "$full" ] || run_dir "$full" "$np" "../$3" || return
  last="$(cd "$short" && ls -d output_* | sort | tail -1)"
  last="$((10#${last#output_}))"
  mkdir -p "$d"
  cp -r "$short/$(printf 'output_%05d' "$last")" "$d/"
  run_dir "$d" "$np" "../$3" "$last" || return
  local want got
  want="$(snapshots "$full" "$((last + 1))")"
  got="$(snapshots "$d" "$((last + 1))")"
  [ -n "$want" ] || say_fail "$d" "the uninterrupted run $full wrote nothing after snapshot $last"
  [ "$got" = "$want" ] || say_fail "$d" "snapshots after $last: got [$got], the uninterrupted run wrote [$want]"
  [ "$got" = "$want" ] && [ -n "$want" ] && compare_snapshots "$d" "$full" "$d" "$((last + 1))"
}

for np in 1 2; do
  longer "$np" list2.nml list3.nml
  longer "$np" list2.nml list4.nml
  longer "$np" tend6.nml tend12.nml
done
finish longer_run
