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
# A run made longer with another output spacing. The short run writes
# every 3e10 up to 12e10, the long one every 2e10 up to 20e10: the
# snapshot's four stored times (3, 6, 9, 12e10) stand for entries 1 to 4 of
# the long table, and entries 5 and 6 (10e10, 12e10), which lie behind them,
# are passed over. From the last snapshot (at 12e10) the restart writes at
# 14, 16, 18 and 20e10; from the one at 6e10, at 9 and 12e10 first. No two
# snapshots fall on consecutive coarse steps, and the log names the first
# time of the parameter file that the snapshot's replaces.
nml "tend=12e10 delta_tout=3e10" > by3.nml
nml "tend=20e10 delta_tout=2e10" > by2.nml

# steps_and_times <dir> <first snapshot>: "step:time" of each snapshot from
# the given number on, the time in units of 1e10.
steps_and_times() {
  local s
  for s in $(cd "$1" && ls -d output_* 2>/dev/null | sort); do
    [ "$((10#${s#output_}))" -ge "$2" ] || continue
    awk '/^nstep_coarse=/ {n = $2} /^time/ {t = $3} END {printf "%d:%g ", n, t / 1e10}' "$1/$s/info_${s#output_}.txt"
  done
}

# respaced <np> <snapshot time in 1e10> <times the restart writes>
respaced() {
  local np="$1" short="np$1-by3" d="np$1-by3-to-by2-at$2" s got times steps prev="" n
  [ -d "$short" ] || run_dir "$short" "$np" ../by3.nml || return
  for s in $(cd "$short" && ls -d output_* | sort); do
    [ "$(awk '/^time/ {printf "%g", $3 / 1e10}' "$short/$s/info_${s#output_}.txt")" = "$2" ] && break
  done
  n="$((10#${s#output_}))"
  mkdir -p "$d"
  cp -r "$short/$s" "$d/"
  run_dir "$d" "$np" ../by2.nml "$n" || return
  got="$(steps_and_times "$d" "$((n + 1))")"
  times="$(for x in $got; do printf '%s ' "${x#*:}"; done)"
  [ "$times" = "$3 " ] || say_fail "$d" "restarted from the snapshot at $2e10 it wrote at [$times] (1e10), not at [$3]"
  for x in $got; do
    steps="${x%%:*}"
    [ -n "$prev" ] && [ "$steps" -eq "$((prev + 1))" ] && say_fail "$d" "snapshots at consecutive coarse steps $prev and $steps"
    prev="$steps"
  done
  grep -qF "The snapshot's 4 output times stand for entries 1 to 4 of this run's: the parameter file's tout(1) = 2e+10 is the snapshot's 3e+10, the first that differs" "$d/log.txt" ||
    say_fail "$d" "no line saying that the snapshot's output times stand"
}

for np in 1 2; do
  respaced "$np" 12 "14 16 18 20"
  respaced "$np" 6 "9 12 14 16 18 20"
done
finish longer_run
