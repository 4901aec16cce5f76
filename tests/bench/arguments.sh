#!/usr/bin/env bash
# The benchmark programs' command lines: --help and -h print the usage (each
# argument with its default and range) and end with status 0 at once,
# without running the benchmark; a value that is not a whole number, values
# just outside the range and one argument too many each end with status 2
# and a message naming the argument, then the usage. The usage shows how the
# program is started: alone, or by the launcher on any number of processes
# ([mpirun -n N]) or on one only ([mpirun -n 1], and a line saying so).
# Under the launcher on 2 processes the usage comes once, and bench_deposit,
# a benchmark of one process, refuses 2 processes.
#   arguments.sh <bench program>...   (every built bench_* program)
progs=()
for p in "$@"; do progs+=("$(realpath "$p")"); done
source "$(dirname "$0")/../runs/lib.sh" "" "$(dirname "$0")/../runs"

# The arguments of each program, written out by hand: name:default:lo:hi for
# a whole number, name:default:word,word,... for a word.
declare -A table=(
  [bench_hydro]="steps:5:1:10000 level:7:1:9"
  [bench_multigrid]="levelmin:7:3:10 repeats:3:1:10000"
  [bench_nbody]="steps:5:1:10000"
  [bench_gr]="levelmin:6:1:9 repeats:3:1:5 layout:plane:plane,grid"
  [bench_deposit]=""
  [bench_particle_exchange]="ordering:hilbert:hilbert,planar,angular,bisection"
  [bench_mesh]="repeats:20:1:10000"
  [bench_load_balance]="ordering:hilbert:hilbert,planar,angular,bisection"
  [bench_cooling]="builds:3:1:10000"
  [bench_star_formation]="steps:10:1:300"
  [bench_sinks]="repetitions:3:1:10000"
  [bench_clumpfind]=""
  [bench_namelist]=""
  [bench_light_cone]="repetitions:20:1:10000"
)
# How each program is started when not by the launcher on any number of
# processes: "alone" without it, "1" by it on one process only.
declare -A launch=(
  [bench_namelist]=alone
  [bench_deposit]=1
)

declare -A given=()
for prog in "${progs[@]}"; do
  name="${prog##*/}"
  given[$name]=1
  [ -n "${table[$name]+x}" ] || say_fail "$name" "not in the table of this check: add its arguments"
done
for name in "${!table[@]}"; do
  [ -n "${given[$name]+x}" ] || say_fail "$name" "not built"
done

# call <program> <args...>: sets rc, out and err (the lines of standard
# output and standard error); a program that runs the benchmark instead of
# ending is stopped after the limit.
stop="$(scaled 10)"
call() {
  timeout -k 10 "$stop" "$@" > "$work/out" 2> "$work/err"
  rc=$?
  mapfile -t out < "$work/out"
  mapfile -t err < "$work/err"
}

# expect_bad <label> <message> <args...>: status 2, the message naming the
# argument first, then the usage, nothing on standard output.
expect_bad() {
  local label="$1" msg="$2"
  shift 2
  call "$prog" "$@"
  [ "$rc" -eq 2 ] || { say_fail "$name $label" "exit status $rc, expected 2"; return; }
  [ ${#out[@]} -eq 0 ] || say_fail "$name $label" "printed on standard output: ${out[0]}"
  [ "${err[0]:-}" = "$msg" ] || say_fail "$name $label" "message '${err[0]:-}', expected '$msg'"
  [[ "${err[1]:-}" == "usage: "*"$synopsis" ]] || say_fail "$name $label" "no usage after the message"
}

for prog in "${progs[@]}"; do
  name="${prog##*/}"
  [ -n "${table[$name]+x}" ] || continue
  read -r -a args <<< "${table[$name]}"
  synopsis="$name"
  defaults=()
  for a in "${args[@]}"; do
    synopsis+=" [${a%%:*}]"
    IFS=: read -r _ d _ <<< "$a"
    defaults+=("$d")
  done
  # The usage alone: the command line, the purpose, for a program of one
  # process the line saying so, a line per argument in order, the help line.
  case "${launch[$name]:-}" in
    alone) first="usage: $synopsis" extra=0 ;;
    1) first="usage: [mpirun -n 1] $synopsis" extra=1 ;;
    *) first="usage: [mpirun -n N] $synopsis" extra=0 ;;
  esac
  for flag in --help -h; do
    call "$prog" "$flag"
    if [ "$rc" -ne 0 ] || [ ${#err[@]} -ne 0 ]; then
      say_fail "$name $flag" "exit status $rc, expected 0 with nothing on standard error; got: ${err[0]:-}"
      continue
    fi
    [ "${out[0]:-}" = "$first" ] || say_fail "$name $flag" "first line '${out[0]:-}', expected '$first'"
    [ ${#out[@]} -eq $((${#args[@]} + 3 + extra)) ] ||
      say_fail "$name $flag" "${#out[@]} lines, expected the usage alone ($((${#args[@]} + 3 + extra)) lines)"
    i=2
    if [ "$extra" -eq 1 ]; then
      [ "${out[2]:-}" = "$name runs on 1 process only." ] ||
        say_fail "$name $flag" "line '${out[2]:-}', expected '$name runs on 1 process only.'"
      i=3
    fi
    for a in "${args[@]}"; do
      IFS=: read -r n d lo hi <<< "$a"
      if [ -z "${hi:-}" ]; then allowed="one of ${lo//,/, }"; else allowed="range $lo to $hi"; fi
      [[ "${out[i]:-}" =~ ^"  $n "\ *[^\ ].*"; default $d, $allowed"$ ]] ||
        say_fail "$name $flag" "line '${out[i]:-}', expected '  $n ...; default $d, $allowed'"
      i=$((i + 1))
    done
    [[ "${out[i]:-}" =~ ^"  -h, --help "\ *"print this and exit"$ ]] ||
      say_fail "$name $flag" "line '${out[i]:-}', expected the one of -h, --help"
  done

  before=()
  for a in "${args[@]}"; do
    IFS=: read -r n d lo hi <<< "$a"
    if [ -z "${hi:-}" ]; then
      expect_bad "$n word" "$name: $n 'abc' is not one of ${lo//,/, }" "${before[@]}" abc
    else
      expect_bad "$n non-number" "$name: $n 'abc' is not a whole number" "${before[@]}" abc
      expect_bad "$n below" "$name: $n '$((lo - 1))' is out of range: $lo to $hi" "${before[@]}" $((lo - 1))
      expect_bad "$n above" "$name: $n '$((hi + 1))' is out of range: $lo to $hi" "${before[@]}" $((hi + 1))
    fi
    before+=("$d")
  done
  if [ ${#args[@]} -eq 0 ]; then takes="takes none"; else
    names=""
    for a in "${args[@]}"; do names+="${names:+, }${a%%:*}"; done
    takes="takes at most ${#args[@]}: $names"
  fi
  expect_bad "extra" "$name: too many arguments: '1' ($name $takes)" "${defaults[@]}" 1
done

# Under the launcher every process reads the arguments; the first one prints.
for prog in "${progs[@]}"; do
  [ "${prog##*/}" = bench_hydro ] || continue
  launched="$(limit 20 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$prog" --help 2>&1)"
  rc=$?
  n="$(grep -c '^usage: ' <<< "$launched")"
  [ "$rc" -eq 0 ] && [ "$n" -eq 1 ] || say_fail "2 processes" "--help: exit status $rc, $n usages, expected 0 and 1"
done
# A benchmark of one process refuses more than one instead of waiting.
for prog in "${progs[@]}"; do
  [ "${prog##*/}" = bench_deposit ] || continue
  launched="$(limit 20 "$mpiexec" --allow-run-as-root --oversubscribe -n 2 "$prog" 2>&1)"
  rc=$?
  [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] && grep -q "^bench_deposit runs on 1 process, not 2" <<< "$launched" ||
    say_fail "bench_deposit on 2 processes" "exit status $rc, expected a refusal: $(head -3 <<< "$launched")"
done
finish bench_arguments
