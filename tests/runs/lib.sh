# Shared by the whole-run checks: sourced as
#   source "$(dirname "$0")/lib.sh" "$@"     (arguments: <korvel3d> <runs dir>)
# It sets exe, here (the runs directory), mpiexec, a scratch directory that
# becomes the working directory and is removed at exit, and fail=0; the
# checks below set fail=1 and say why on one "FAIL [label]: ..." line.
# Every time limit a check sets goes through limit (or scaled), below.
set -u

# Time limits are written for an idle machine and multiplied by
# KORVEL_TEST_TIME_SCALE (default 1; e.g. 4 where other work shares the
# cores), checked once here: a bad value ends the check with its message.
time_scale_micro="$(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../time_limits/check.cmake" 2>&1)" ||
  { grep -F KORVEL_TEST_TIME_SCALE <<<"$time_scale_micro"; exit 2; }

# scaled <seconds>: the limit on this machine, in whole seconds (at least 1).
scaled() { local s=$(( ($1 * time_scale_micro + 999999) / 1000000 )); echo $(( s > 0 ? s : 1 )); }

# limit <seconds> <command...>: the command, stopped when it outlasts the
# scaled limit (status 124, as timeout(1); killed 10 s after if it ignores
# the stop); its own exit status otherwise.
limit() { local s; s="$(scaled "$1")" || return 2; shift; timeout -k 10 "$s" "$@"; }

exe="$1"
here="${2:-}"
mpiexec="${MPIEXEC:-mpirun}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0

# A box of 16^3 cells whose dense centre (4^3 cells at nH = 100, above
# n_star = 0.1; the rest 2000 times thinner at the same temperature) forms
# stars in the first steps, with 512 dark-matter particles of an ASCII list
# (identities 1..512): star_box <dir> <more run_params> writes <dir>/ic and
# prints the namelist.
star_box() {
  mkdir -p "$1/ic"
  python3 - "$1/ic/ic_part" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for k in range(512):
        x = [((k >> (3 * d)) % 8 + 0.5) / 8 - 0.5 for d in range(3)]
        f.write(" ".join("%.17g" % t for t in x + [0.0, 0.0, 0.0, 1.0 / 512]) + "\n")
PY
  cat <<NML
&run_params hydro=.true. pic=.true. poisson=.true. $2 /
&init_params initfile(1)='$(cd "$1" && pwd)/ic' nregion=2 region_type='square','square' x_center=0.5,0.5 y_center=0.5,0.5
 z_center=0.5,0.5 length_x=10.,0.25 length_y=10.,0.25 length_z=10.,0.25 exp_region=10.,10.
 d_region=0.0005,1. p_region=0.00005,0.1 /
&output_params noutput=1 tout=1e10 foutput=2 /
&amr_params levelmin=4 levelmax=4 ngridtot=8000 npartmax=2000 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' /
&physics_params n_star=0.1 eps_star=0.01 units_density=2.1842105263157896e-22 /
NML
}

say_fail() { echo "FAIL [$1]: $2"; fail=1; }

# mpi <np> <args...>: korvel3d on np processes, output as it comes.
mpi() { local np="$1"; shift; "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$exe" "$@"; }

# run <np> <args...>: sets out (standard output) and rc (exit status).
run() {
  local np="$1"; shift
  out="$(mpi "$np" "$@" 2>/dev/null)"
  rc=$?
}

# run_dir <dir> <np> <args...>: korvel3d on np processes in directory dir
# (made if missing), its output in dir/log.txt; a non-zero exit status fails
# the check and returns 1.
run_dir() {
  local dir="$1" np="$2" status
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && mpi "$np" "$@" > log.txt 2>&1)
  status=$?
  [ "$status" -eq 0 ] && return 0
  say_fail "$dir" "exit status $status on $np processes"
  tail -5 "$dir/log.txt"
  return 1
}

# compare_snapshots <label> <full run dir> <restart dir> <first snapshot>:
# every file of the full run's snapshots from the first one on (timer and
# build-description files excepted) is the same byte for byte in the
# restarted run.
compare_snapshots() {
  local s f n=0
  for s in $(cd "$2" && ls -d output_* | sort); do
    [ "$((10#${s#output_}))" -ge "$4" ] || continue
    for f in "$2/$s"/*; do
      case "$f" in *timer_*|*compilation*|*makefile.txt) continue ;; esac
      n=$((n + 1))
      cmp -s "$f" "$3/${f#"$2"/}" || say_fail "$1" "${f#"$2"/} differs"
    done
  done
  [ "$n" -gt 0 ] || say_fail "$1" "no file compared"
}

# restart_and_compare <full run dir> <np> <namelist> <snapshot>: restarts the
# full run from one of its snapshots in <full run dir>-from<snapshot> (with
# the full run's ic_sink when it has one; the namelist is named from inside
# that directory) and compares every later snapshot (compare_snapshots).
restart_and_compare() {
  local d="$1-from$4" s
  s="$(printf 'output_%05d' "$4")"
  mkdir -p "$d"
  [ -f "$1/ic_sink" ] && cp "$1/ic_sink" "$d/"
  cp -r "$1/$s" "$d/"
  # The event log of a snapshot holds what the run wrote after it.
  rm -f "$d/$s"/stars_*
  run_dir "$d" "$2" "$3" "$4" && compare_snapshots "$d" "$1" "$d" "$4"
}

# time_of <snapshot dir>: the time t of a snapshot, exactly (from its mesh
# file, record 12), as the shortest decimal that reads back to it.
time_of() {
  python3 - "$1"/amr_*.out00001 <<'PY'
import struct, sys
data, at = open(sys.argv[1], "rb").read(), 0
for _ in range(11):
    at += struct.unpack_from("<i", data, at)[0] + 8
print(repr(struct.unpack_from("<d", data, at + 4)[0]))
PY
}
# info_time <info file>: its time line.
info_time() { grep '^time' "$1"; }

# keep_earlier_frames <full run dir> <restart dir> <snapshot>: the frames of
# movie1 that the full run drew before the snapshot's time, copied with
# their times into the restart's movie1 as the restarted run finds them;
# earlier holds their numbers and frames_before their names, inodes and
# modification times.
keep_earlier_frames() {
  local tk info n tf
  mkdir -p "$2/movie1"
  tk="$(info_time "$1/$(printf 'output_%05d/info_%05d.txt' "$3" "$3")")"
  tk="${tk#*=}"
  earlier=()
  for info in "$1"/movie1/info_*.txt; do
    [ -e "$info" ] || continue
    n="${info##*info_}"; n="${n%.txt}"
    tf="$(info_time "$info")"; tf="${tf#*=}"
    if python3 -c "import sys; sys.exit(0 if float('$tf') < float('$tk') else 1)"; then
      cp -p "$1/movie1/"*_"$n".* "$2/movie1/"
      earlier+=("$n")
    fi
  done
  frames_before="$(cd "$2/movie1" && stat -c '%n %i %.9Y' * 2>/dev/null | sort)"
}

# earlier_frames_kept <restart dir> <full run dir>: the frames that
# keep_earlier_frames copied are the same files, untouched since, and hold
# the full run's content.
earlier_frames_kept() {
  local after n f
  after="$(cd "$1/movie1" && for n in "${earlier[@]}"; do stat -c '%n %i %.9Y' *_"$n".*; done | sort)"
  [ "$frames_before" = "$after" ] ||
    say_fail "$1" "an earlier frame was rewritten (frames ${earlier[*]:-none} before the snapshot)"
  for n in "${earlier[@]}"; do
    for f in "$2/movie1/"*_"$n".*; do
      cmp -s "$f" "$1/movie1/${f##*/}" || say_fail "$1" "movie1/${f##*/}, drawn before the snapshot, changed"
    done
  done
}

# same_frames <restart dir> <full run dir>: the restart's movie1 holds the
# full run's frame files byte for byte, and no other.
same_frames() {
  local f
  for f in "$2"/movie1/*; do
    cmp -s "$f" "$1/movie1/${f##*/}" || say_fail "$1" "movie1/${f##*/} differs or is missing"
  done
  for f in "$1"/movie1/*; do
    [ -e "$2/movie1/${f##*/}" ] || say_fail "$1" "movie1/${f##*/} was not drawn by the run"
  done
}

# restart_and_compare_frames <full run dir> <np> <namelist> <snapshot>: as
# restart_and_compare, with the frames the full run drew before the
# snapshot in place (keep_earlier_frames): the restart draws the run's
# later frames byte for byte and leaves the earlier ones alone.
restart_and_compare_frames() {
  keep_earlier_frames "$1" "$1-from$4" "$4"
  restart_and_compare "$@" || return 1
  same_frames "$1-from$4" "$1"
  earlier_frames_kept "$1-from$4" "$1"
}

# status_wrapper: writes wrap.sh into the scratch directory and sets wrap to
# it. "mpirun ... $wrap <korvel3d> <args>" keeps the exit status of each
# process in rc.<rank> of the working directory; the wrapper itself exits 0
# so that mpirun waits for every process.
status_wrapper() {
  wrap="$work/wrap.sh"
  cat > "$wrap" <<'EOF'
#!/bin/sh
"$@"
echo $? > "rc.$OMPI_COMM_WORLD_RANK"
exit 0
EOF
  chmod +x "$wrap"
}

# rank_statuses <dir> <np>: the exit statuses kept by the wrapper for ranks
# 0..np-1 in dir, in one line ("1 1 "; "-" for a rank that kept none).
rank_statuses() {
  local r line=""
  for ((r = 0; r < $2; r++)); do line+="$(cat "$1/rc.$r" 2>/dev/null || echo -) "; done
  echo "$line"
}

# expect_rc <status> <label>: the last run ended with that status.
expect_rc() { [ "$rc" -eq "$1" ] || { say_fail "$2" "exit status $rc, expected $1"; echo "$out" | tail -20; }; }

# expect_line <line> <label>: the exact line is in the output of the last run.
expect_line() { grep -qxF -- "$1" <<<"$out" || { say_fail "$2" "missing line '$1'"; echo "$out" | head -40; }; }

# expect_in_order <label> <line>...: the lines appear in this order in the
# output of the last run, each matching exactly (fixed text) or, when it
# starts with '~', as an extended regular expression over the whole line.
expect_in_order() {
  local label="$1"; shift
  local rest="$out" line n
  for line in "$@"; do
    if [ "${line:0:1}" = "~" ]; then
      n="$(grep -nxE -- "${line:1}" <<<"$rest" | head -n1 | cut -d: -f1)"
    else
      n="$(grep -nxF -- "$line" <<<"$rest" | head -n1 | cut -d: -f1)"
    fi
    if [ -z "$n" ]; then say_fail "$label" "'$line' missing or out of order"; echo "$out" | head -60; return; fi
    rest="$(tail -n +"$((n + 1))" <<<"$rest")"
  done
}

# finish <name>: the summary line and the exit status of the check.
finish() {
  if [ "$fail" -eq 0 ]; then echo "$1: all checks passed"; fi
  exit "$fail"
}
