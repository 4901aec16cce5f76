#!/usr/bin/env bash
# Errors that every process finds, or that the process reading a file for
# all of them tells the others, end the run in order on 2 processes: exit
# status 1, the message printed once, and none of the MPI launcher's text of
# an aborted job.
#   error_ends.sh <korvel3d> <runs dir>
# processes: 2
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
# A snapshot of one process, to restart on two.
echo "$(grafic ic | sed 's/aout=0.1/aout=0.06/')" > one.nml
mpi 1 one.nml > one.log 2>&1 || { say_fail one-process "the run of one process ended with status $?"; tail -5 one.log; }

# case | namelist | extra argument | line printed once
cases=(
  "no-namelist|||You should type: korvel3d input.nml [nrestart]"
  "restart-argument|good.nml|two|Error: cannot read the restart number from two"
  "missing-particle-list|ascii.nml||File noparts/ic_part does not exist"
  "damaged-cube-header|badhead.nml||Error reading file badhead/ic_deltab, record 1: record holds 40 bytes, expected 44"
  "short-cube|short.nml||File short/ic_deltab, plane 3 of 8: Error reading file short/ic_deltab, record 4: truncated record of 256 bytes"
  "restart-more-processes|one.nml|1|File output_00001/amr_00001.out00002 not found"
)
for c in "${cases[@]}"; do
  IFS='|' read -r label nml arg line <<<"$c"
  out="$(mpi 2 $nml $arg 2>&1)"
  rc=$?
  expect_rc 1 "$label"
  n="$(grep -cxF -- " $line" <<<"$out")"
  [ "$n" = 1 ] || { say_fail "$label" "' $line' printed $n times, expected once"; echo "$out" | tail -20; }
  if grep -q "MPI_ABORT was invoked\|ORTE_ERROR_LOG\|exited on signal" <<<"$out"; then
    say_fail "$label" "ended through an MPI abort"
    echo "$out" | tail -20
  fi
done
finish error_ends
