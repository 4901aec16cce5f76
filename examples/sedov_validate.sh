#!/usr/bin/env bash
# The Sedov-Taylor validation: examples/sedov.nml (gamma 5/3) and the same
# blast with gamma 1.4, each on 1 and 4 processes (wall time and load
# printed), checked by sedov_check.py (shock radius within 2% of the
# similarity solution at three times, energy conserved to 1e-8, finest cells
# on the shock and none left far behind it, 1 and 4 processes equal to
# round-off).
#   examples/sedov_validate.sh [korvel3d]   (default: build/korvel3d, built by scripts/run.sh)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:-$here/../build/korvel3d}"
[ -x "$exe" ] || { echo "no korvel3d at $exe: build it first (scripts/run.sh builds build/korvel3d)"; exit 1; }
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"  # the runs start in their own directories
mpiflags=(--oversubscribe)
[ "$(id -u)" -eq 0 ] && mpiflags+=(--allow-run-as-root)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail=0
for gamma in 5/3 1.4; do
  dir="$work/gamma${gamma/\//_}"
  mkdir -p "$dir"
  if [ "$gamma" = 5/3 ]; then
    g=1.6666666666666667
    cp "$here/sedov.nml" "$dir/sedov.nml"
  else
    # Same blast energy E = p/(gamma - 1) per deposit; output times where
    # the shock radius R = xi0 (E t^2/rho)^(1/5) is 0.12, 0.16 and 0.2, with
    # xi0 = 1.03278 for gamma 1.4 (sedov_check.py integrates it).
    g=1.4
    sed -e 's/^gamma=.*/gamma=1.4/' -e 's/27\*0.024691358024691357/27*0.014814814814814815/' \
        -e 's/^tout=.*/tout=0.00460,0.00945,0.01650/' "$here/sedov.nml" > "$dir/sedov.nml"
    grep -q '^gamma=1.4$' "$dir/sedov.nml" && grep -q '27\*0.014814814814814815' "$dir/sedov.nml" ||
      { echo "FAIL: could not derive the gamma 1.4 blast from $here/sedov.nml"; exit 1; }
  fi
  for np in 1 4; do
    mkdir -p "$dir/np$np"
    echo "gamma $gamma on $np processes"
    start=$(date +%s)
    (cd "$dir/np$np" && mpirun "${mpiflags[@]}" -n $np "$exe" ../sedov.nml > log.txt 2>&1) ||
      { echo "FAIL: run ended with an error"; tail -20 "$dir/np$np/log.txt"; fail=1; continue; }
    echo "  $(( $(date +%s) - start )) s wall; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  python3 "$here/sedov_check.py" "$dir/np4" --gamma "$g" --tol 0.02 --compare "$dir/np1" || fail=1
done
exit "$fail"
