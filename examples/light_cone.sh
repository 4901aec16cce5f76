#!/usr/bin/env bash
# A light cone through a flat LCDM box (omega_m 0.3, omega_l 0.7, h 0.7,
# 1000 Mpc/h) of 10^6 particles at rest, from a = 0.9 to 1 without gravity,
# a snapshot and a shell at every coarse step (examples/light_cone.py):
# every shell holds exactly the particle images inside the cone between the
# distances of two consecutive snapshots; 1 and 4 processes, and a restart
# from a middle snapshot, write the same shells; each shell count agrees with
# the mean density, |N - N_exp| <= 4 sqrt(N_exp) with
# N_exp = (N / lbox^3) * Omega * (d2^3 - d1^3) / 3, Omega = 0.187453 sr.
#   examples/light_cone.sh [korvel3d]   (default: build/korvel3d, built by scripts/run.sh)
# LC_N sets the particle count (the test suite runs 10^5).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
n="${LC_N:-1000000}"
check="python3 $here/light_cone.py"

$check ic ic "$n" 2024 || exit 1
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., lightcone=.true., ncontrol=1 /
&amr_params levelmin=3, levelmax=3, ngridtot=20000, nparttot=$((2 * n)) /
&init_params filetype='ascii', initfile(1)='ic' /
&output_params foutput=1, noutput=5, aout=0.92,0.94,0.96,0.98,1.0 /
NML
fail=0
run() {  # run <dir> <np> [restart snapshot]
  mkdir -p "$1"
  (cd "$1" && ln -sfn ../ic ic && "${MPIEXEC:-mpirun}" "${mpiflags[@]}" -n "$2" "$exe" ../run.nml ${3:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL: $1: exit status $rc"; tail -20 "$1/log.txt"; fail=1; }
}
run np1 1
run np4 4
[ "$fail" -eq 0 ] || exit 1
$check exact np1 ic || fail=1
$check same np1 np4 || fail=1
# Restart from the middle snapshot.
last="$(ls -d np1/output_* | wc -l)"
mid=$(( (last + 1) / 2 ))
mkdir -p restart && cp -r "np1/output_$(printf %05d "$mid")" restart/
run restart 1 "$mid"
[ "$fail" -eq 0 ] || exit 1
$check same np1 restart || fail=1
[ "$(ls -d restart/cone_* | wc -l)" -gt 0 ] || { echo "FAIL: the restarted run wrote no shell"; fail=1; }
# Some process of the 4 holds no image of some shell and writes no file.
few=0
for d in np4/cone_*; do [ "$(ls "$d" | grep -c 'txt$')" -lt 4 ] && few=1; done
[ "$few" -eq 1 ] || { echo "FAIL: every process wrote a file for every shell"; fail=1; }
$check counts np1 "$n" || fail=1
grep -h "Computing and dumping lightcone" np1/log.txt | head -1
[ "$fail" -eq 0 ] && echo "light_cone: all checks passed"
exit "$fail"
