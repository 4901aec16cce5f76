#!/usr/bin/env bash
# Star formation with debris particles and kinetic blasts, on 4 processes:
# two runs write byte-identical particle and gas files, and a restart from a
# middle snapshot, with debris particles still waiting to explode, writes
# the files of the uninterrupted run byte for byte (the random stream and
# the debris come back from the particle file) and the same event-log rows.
#   star_restart.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"
# 8^3 cells of 1 pc with a denser cube refined once; density 1 is nH = 100,
# the velocity unit 1 km/s, T/mu 1000 K. Stars form about 0.1 per cell and
# step; their debris particles explode 0.015 Myr (about three steps) later.
cat > run.nml <<NML
&run_params hydro=.true. ncontrol=1 nremap=2 nstepmax=8 /
&init_params nregion=2 region_type='square','square' x_center=0.5,0.3 y_center=0.5,0.6 z_center=0.5,0.4
 length_x=10.,0.3 length_y=10.,0.3 length_z=10.,0.3 exp_region=10.,10. d_region=1.,3. p_region=8.3,8.3 /
&output_params noutput=1 tout=1e10 foutput=2 /
&amr_params levelmin=3 levelmax=4 ngridtot=8000 npartmax=4000 /
&hydro_params gamma=1.6666666666666667 riemann='hllc' slope_type=1 /
&refine_params err_grad_d=0.3 floor_d=0.1 /
&physics_params eps_star=4e-4 f_w=1.0 eta_sn=0.01 t_sne=0.015 sf_log_properties=.true.
 units_length=3.08e18 units_density=2.1842105263157896e-22 units_time=3.08e13 /
NML

go() {  # go <dir> [restart number]
  mkdir -p "$1"
  (cd "$1" && limit 200 "$mpiexec" --allow-run-as-root --oversubscribe -n 4 "$exe" ../run.nml ${2:-} > log.txt 2>&1)
  local rc=$?
  [ "$rc" -eq 0 ] || { say_fail "run $1" "exit status $rc"; tail -20 "$1/log.txt"; exit 1; }
}
go a
go b
mkdir -p c
cp -r a/output_00001 a/output_00002 a/output_00003 c/
go c 3

# The runs do what the test is about.
grep -q " New star=" a/log.txt || say_fail "stars" "no star formed"
grep -qxF " Number of GMC to explode=" <(sed 's/  *[0-9]*$//' c/log.txt) ||
  say_fail "blasts" "no debris exploded after the restart"
python3 -c "
import glob, sys
sys.path.insert(0, '$examples')
import snapshot
ids = [i for f in glob.glob('a/output_00003/part_*') for i in snapshot.ints(snapshot.records(f)[15])]
sys.exit(0 if any(i <= 0 for i in ids) else 1)
" || say_fail "pending debris" "snapshot 3 holds no debris particle"

# Byte for byte: every particle and gas file of every snapshot of a and b,
# and of snapshots 4 and 5 of a and c.
snaps="$(cd a && ls -d output_* | sort)"
[ "$(echo "$snaps" | wc -l)" -ge 5 ] || say_fail "snapshots" "$(echo "$snaps" | wc -l) snapshots, expected 5"
for s in $snaps; do
  for f in a/"$s"/part_* a/"$s"/hydro_*; do
    cmp -s "$f" "b/${f#a/}" || say_fail "two runs" "${f#a/} differs"
  done
done
for s in output_00004 output_00005; do
  for f in a/"$s"/part_* a/"$s"/hydro_*; do
    cmp -s "$f" "c/${f#a/}" || say_fail "restart" "${f#a/} differs"
  done
done
# Event log: the interval the restart re-ran holds the same rows; rows are
# 319 characters after the header.
for f in a/output_00003/stars_* a/output_00004/stars_*; do
  cmp -s "$f" "c/${f#a/}" || say_fail "event log" "${f#a/} differs after the restart"
done
rows="$(cat a/output_0000*/stars_* | grep -v '^#' | wc -l)"
[ "$rows" -gt 0 ] || say_fail "event log" "no rows"
bad="$(cat a/output_0000*/stars_* | grep -v '^#' | awk 'length($0) != 319' | wc -l)"
[ "$bad" -eq 0 ] || say_fail "event log" "$bad rows not 319 characters long"
exit "$fail"
