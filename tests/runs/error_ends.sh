#!/usr/bin/env bash
# Errors that every process finds, or that the process reading a file for
# all of them tells the others, end the run in order on 2 or 4 processes:
# exit status 1 on every process, the message printed once, and none of the
# MPI launcher's text of an aborted job. So do a star identity that a
# restart finds twice (found by one process at a point every process
# reaches), a GADGET-2 header that every process reads, and grafic particles
# displaced out of the box (found by every process that holds some).
#   error_ends.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
examples="$here/../../examples"

# Grafic cubes of 8^3 cells, a copy cut short inside the density cube's
# third plane, and a copy whose density header record is damaged (count 40).
python3 "$examples/gaussian_ic.py" --n 8 --astart 0.05 ic > /dev/null || exit 1
mkdir -p short badhead
cp ic/* short/ && cp ic/* badhead/
head -c $((4 + 44 + 4 + 2 * (8 + 8 * 8 * 4) + 100)) ic/ic_deltab > short/ic_deltab
python3 - badhead/ic_deltab <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    f.write(struct.pack('<i', 40))
PY
# A copy whose x velocities (the displacements of the particles) are all NaN:
# the header record stays, every plane record holds NaN.
mkdir -p nanvel && cp ic/* nanvel/
python3 - nanvel/ic_velcx <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
(n,) = struct.unpack_from('<i', data, 0)
pos = 4 + n + 4
while pos < len(data):
    (n,) = struct.unpack_from('<i', data, pos)
    data[pos + 4:pos + 4 + n] = struct.pack('<f', float('nan')) * (n // 4)
    pos += 4 + n + 4
open(sys.argv[1], 'wb').write(data)
PY

grafic() {  # grafic <dir>: a cosmological gas run from the cubes in dir
  echo "&run_params cosmo=.true., pic=.true., poisson=.true., hydro=.true. /
&amr_params levelmin=3, levelmax=3, ngridtot=2000, nparttot=2000 /
&init_params filetype='grafic', initfile(1)='$1' /
&hydro_params /
&output_params noutput=1, aout=0.1 /"
}
echo "&run_params pic=.true., poisson=.true. /
&amr_params levelmin=3, levelmax=3, ngridtot=2000, nparttot=2000 /
&init_params filetype='ascii', initfile(1)='noparts' /
&output_params noutput=1, tout=1. /" > ascii.nml
grafic ic > good.nml
grafic short > short.nml
grafic badhead > badhead.nml
grafic nanvel | sed 's/, hydro=.true.//; /hydro_params/d' > nanvel.nml
# A snapshot of one process, to restart on two.
echo "$(grafic ic | sed 's/aout=0.1/aout=0.06/')" > one.nml
mpi 1 one.nml > one.log 2>&1 || { say_fail one-process "the run of one process ended with status $?"; tail -5 one.log; }

# Stars on 4 processes: a dense centre (nH = 100 above n_star = 0.1) in a
# thin box forms stars in the first steps; in stars/output_00001 one star of
# process 2 is given the identity of a star of process 1.
star_box stars "nstepmax=2" > stars.nml
(cd stars && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n 4 "$exe" ../stars.nml > log.txt 2>&1) ||
  { say_fail stars "the star run ended with status $?"; tail -5 stars/log.txt; }
# twin: the identity given twice, read from the files (stars carry a birth
# time, record 18).
twin="$(python3 - "$examples" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import snapshot
def stars(f):
    r = snapshot.records(f)
    return [(k + 1, i) for k, (i, t) in enumerate(zip(snapshot.ints(r[15]), snapshot.reals(r[17]))) if t != 0.0]
s1, s2 = stars("stars/output_00001/part_00001.out00001"), stars("stars/output_00001/part_00001.out00002")
print(s1[0][1], s2[0][0])
PY
)" && read -r twin slot <<<"$twin" &&
  python3 "$here/particle_files.py" set stars/output_00001/part_00001.out00002 16 "$slot" "$twin" ||
  say_fail stars "no star in the files of processes 1 and 2"

# A GADGET-2 file whose header puts the start at expansion factor a = 0,
# in the "SnapFormat 1" layout: a 256-byte header, then positions,
# velocities and identities of 8 particles, each record framed by its size.
python3 - <<'PY'
import struct
def rec(b):
    return struct.pack("<i", len(b)) + b + struct.pack("<i", len(b))
h = struct.pack("<6i", 0, 8, 0, 0, 0, 0) + struct.pack("<6d", 0.0, 1.0, 0.0, 0.0, 0.0, 0.0)
h += struct.pack("<2d2i", 0.0, 0.0, 0, 0) + struct.pack("<6i", 0, 8, 0, 0, 0, 0)
h += struct.pack("<2i4d2i", 0, 1, 100.0, 0.3, 0.7, 0.7, 0, 0) + struct.pack("<6i3if", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0)
h += b"\0" * (256 - len(h))
pos = b"".join(struct.pack("<3f", 25.0 + 50 * (k % 2), 25.0 + 50 * (k // 2 % 2), 25.0 + 50 * (k // 4)) for k in range(8))
with open("azero", "wb") as f:
    f.write(rec(h) + rec(pos) + rec(b"\0" * 96) + rec(struct.pack("<8i", *range(8))))
PY
echo "&run_params cosmo=.true., pic=.true., poisson=.true. /
&amr_params levelmin=3, levelmax=3, ngridtot=2000, nparttot=2000 /
&init_params filetype='gadget', initfile(1)='$work/azero' /
&output_params noutput=1, aout=1.0 /" > azero.nml

# case | processes | directory | namelist | extra argument | line printed once
cases=(
  "no-namelist|2||||You should type: korvel3d input.nml [nrestart]"
  "restart-argument|2||good.nml|two|Error: cannot read the restart number from two"
  "missing-particle-list|2||ascii.nml||File noparts/ic_part does not exist"
  "damaged-cube-header|2||badhead.nml||Error reading file badhead/ic_deltab, record 1: record holds 40 bytes, expected 44"
  "short-cube|2||short.nml||File short/ic_deltab, plane 3 of 8: Error reading file short/ic_deltab, record 4: truncated record of 256 bytes"
  "restart-more-processes|2||one.nml|1|File output_00001/amr_00001.out00002 not found"
  "star-identity-twice|4|stars|../stars.nml|1|Identity $twin is held by two particles, in output_00001/part_00001.out00001 and in output_00001/part_00001.out00002"
  "gadget-a-zero|4||azero.nml||Error reading GADGET-2 file $work/azero: its expansion factor a = 0.00000E+00 should be above 0"
  "grafic-particles-nan|4||nanvel.nml||Particle 1 of level 3 lies outside the box: x = NaN"
)
# Each process's exit status is kept in rc.<rank> of the run's directory.
status_wrapper
for c in "${cases[@]}"; do
  IFS='|' read -r label np dir nml arg line <<<"$c"
  rm -f "./$dir"/rc.*
  out="$(cd "./$dir" && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe -n "$np" "$wrap" "$exe" $nml $arg 2>&1)"
  rc=$?
  expect_rc 0 "$label"
  statuses="$(rank_statuses "./$dir" "$np")"
  ones="$(printf '1 %.0s' $(seq "$np"))"
  [ "$statuses" = "$ones" ] || say_fail "$label" "exit status of the processes '$statuses', expected '$ones'"
  n="$(grep -cxF -- " $line" <<<"$out")"
  [ "$n" = 1 ] || { say_fail "$label" "' $line' printed $n times, expected once"; echo "$out" | tail -20; }
  if grep -q "MPI_ABORT was invoked\|ORTE_ERROR_LOG\|exited on signal" <<<"$out"; then
    say_fail "$label" "ended through an MPI abort"
    echo "$out" | tail -20
  fi
done
finish error_ends
