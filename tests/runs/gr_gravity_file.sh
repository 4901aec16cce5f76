#!/usr/bin/env bash
# The relativistic gravity file keeps the density of the last deposit. A
# snapshot taken right after a load balance and defragmentation (a balance
# every coarse step, on 4 processes) must write it with the grids it belongs
# to: every ghost cell's rho equals its owner's.
#   gr_gravity_file.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
PYTHONPATH="$here/../../examples" python3 "$here/../../examples/gr_cosmo_ic.py" --n 16 --box 32 --astart 0.05 \
  --sigma 0.05 ic > /dev/null || { echo "FAIL [ic]: initial conditions"; exit 1; }
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=.true., nremap=1, ncontrol=1 /
&amr_params levelmin=4, levelmax=6, ngridtot=40000, nparttot=16384 /
&refine_params m_refine=3*2. /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params noutput=1, aout=0.06, foutput=2 /
NML
run 4 run.nml
expect_rc 0 "run"
n=0
for snap in output_*; do
  [ -d "$snap" ] || continue
  n=$((n + 1))
  nout=${snap#output_}
  python3 "$here/gr_gravity_file.py" "$snap" "$((10#$nout))" 4 || say_fail "rho $snap" "ghost density differs from the owner's"
done
# Coarse step 0, a multiple of foutput = 2, and a = 0.06, where the run ends:
# at least two snapshots, one more every second step between them.
[ "$n" -ge 2 ] || say_fail "snapshots" "$n snapshots, expected at least 2"
[ "$fail" -eq 0 ] && echo "gr_gravity_file: all checks passed"
exit "$fail"
