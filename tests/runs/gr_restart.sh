#!/usr/bin/env bash
# A relativistic run restarts byte for byte: 16^3 dark-matter particles of a
# random Zel'dovich field on levels 4 and 5 (the finer level sub-cycled, so
# its second sub-step extrapolates the coarser potentials in time), a
# snapshot every coarse step and a load balance every second, on 1 and 4
# processes, and with the Newtonian predictor on 4. After a restart from
# each snapshot, every file of every later snapshot (timer and
# build-description files excepted) is the same as the uninterrupted run's.
# A restart from a snapshot without the relativistic restart files (as
# earlier versions wrote them) still runs, and says that its solves start
# from zero potentials; one whose file of one process is missing is refused.
#   gr_restart.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
export PYTHONPATH="$here/../../examples"
python3 "$here/../../examples/gr_cosmo_ic.py" --n 16 --box 32 --astart 0.05 --sigma 0.3 ic > /dev/null ||
  { echo "FAIL [ic]: initial conditions"; exit 1; }
nsteps=3
cat > gr.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=.true., nremap=2, ncontrol=1, nstepmax=$nsteps /
&amr_params levelmin=4, levelmax=5, ngridtot=20000, nparttot=10000 /
&refine_params m_refine=2*1.5 /
&init_params filetype='grafic', initfile(1)='$work/ic' /
&output_params noutput=1, aout=1.0, foutput=1 /
NML
# The predictor's Newtonian solves may switch the multigrid's safe mode on
# for level 5, which the snapshots keep.
sed 's/gr=.true.,/gr=.true., gr_newtonian=.true.,/' gr.nml > pred.nml

for run in gr:1 gr:4 pred:4; do
  nml="${run%:*}" np="${run#*:}"
  full="$nml-np$np"
  run_dir "$full" "$np" "../$nml.nml" || continue
  last="$(cd "$full" && ls -d output_* | sort | tail -1)"
  last="$((10#${last#output_}))"
  [ "$last" -ge "$nsteps" ] || say_fail "$full" "$last snapshots, expected $nsteps or more"
  # The finer level is in use and sub-cycled: more solves than coarse steps.
  n5="$(grep -cE '^ +==> Level= +5 igr= +10 ' "$full/log.txt")"
  [ "$n5" -gt "$nsteps" ] || say_fail "$full" "level 5 solved $n5 times in $nsteps coarse steps"
  ls "$full/output_00001/grpot_00001.out"* > /dev/null 2>&1 || say_fail "$full" "no relativistic restart file"
  for ((from = 1; from < last; from++)); do restart_and_compare "$full" "$np" "../$nml.nml" "$from"; done
done

# A snapshot of an earlier version: no relativistic restart file.
d="gr-np4-older"
s="output_00002"
mkdir -p "$d"
cp -r "gr-np4/$s" "$d/"
rm -f "$d/$s"/grpot_*
if run_dir "$d" 4 ../gr.nml 2; then
  grep -qxF " No relativistic restart file in $s: the relativistic solves start from zero potentials" "$d/log.txt" ||
    say_fail "$d" "no line on the missing relativistic restart file"
  [ -d "$d/output_00003" ] || say_fail "$d" "no snapshot written after the restart"
fi
# A file missing on one process only: the snapshot is damaged, and the
# restart is refused, naming the file.
d="gr-np4-part"
mkdir -p "$d"
cp -r "gr-np4/$s" "$d/"
rm -f "$d/$s/grpot_00002.out00002"
out="$(cd "$d" && mpi 4 ../gr.nml 2 2>&1)"
rc=$?
[ "$rc" -ne 0 ] || say_fail "$d" "exit status 0"
expect_line " File $s/grpot_00002.out00002 is missing; other processes have theirs" "$d"
finish gr_restart
