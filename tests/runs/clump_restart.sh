#!/usr/bin/env bash
# Clump catalogues in a whole run on 2 processes: gas at rest with two
# Gaussian blobs (one across the periodic corner) from grafic cubes that
# examples/blob_cubes.py writes, clumps and halos after each of three
# snapshots. The catalogue of the last snapshot is the same byte for byte
# when the run restarts from the second snapshot, and a run whose coarse grid
# is neither 1 nor 3 cells per axis is refused at start-up.
#   clump_restart.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"

python3 "$here/../../examples/blob_cubes.py" 16 ic 100,5,8,8 3,15,0,14 || exit 1
write_nml() {  # write_nml <extra groups>
  cat <<NML
&run_params hydro=.true. clumpfind=.true. ncontrol=1 /
&init_params filetype='grafic', initfile(1)='$work/ic' /
&output_params noutput=3 tout=0.01,0.02,0.03 /
&amr_params levelmin=4 levelmax=4 ngridtot=2000 /
&hydro_params riemann='hllc' slope_type=1 /
&clumpfind_params density_threshold=2., relevance_threshold=1.5, saddle_threshold=3. /
$1
NML
}
write_nml "" > run.nml

mkdir -p full restart
( cd full && mpi 2 ../run.nml > log.txt 2>&1; echo $? > rc )
[ "$(cat full/rc)" = 0 ] || { say_fail full "exit status $(cat full/rc)"; tail -20 full/log.txt; finish clump_restart; }
for n in 1 2 3; do
  for c in 1 2; do
    f=full/output_0000$n/clump_0000$n.txt0000$c
    [ -f "$f" ] || say_fail catalogue "missing $f"
    [ -f "full/output_0000$n/halo_0000$n.txt0000$c" ] || say_fail catalogue "missing halo file of $f"
  done
done
rows="$(cat full/output_00003/clump_00003.txt0000? | grep -cv index)"
[ "$rows" -ge 2 ] || say_fail catalogue "$rows clump rows in snapshot 3, expected at least 2"

cp -r full/output_00002 restart/
( cd restart && mpi 2 ../run.nml 2 > log.txt 2>&1; echo $? > rc )
[ "$(cat restart/rc)" = 0 ] || { say_fail restart "exit status $(cat restart/rc)"; tail -20 restart/log.txt; }
for f in clump_00003.txt00001 clump_00003.txt00002 halo_00003.txt00001 halo_00003.txt00002; do
  cmp -s "full/output_00003/$f" "restart/output_00003/$f" || say_fail restart "$f differs after the restart"
done

# A boundary layer on one face only (2 coarse cells along x) is refused
# before the run starts.
write_nml "&boundary_params nboundary=1, ibound_min=+1, ibound_max=+1, bound_type=2 /" > bad.nml
run 2 bad.nml
expect_rc 1 layout
expect_line " Error: clumpfind and sink need nx = ny = nz = 1 or 3, got nx = 2, ny = 1, nz = 1" layout
finish clump_restart
