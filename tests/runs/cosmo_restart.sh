#!/usr/bin/env bash
# A cosmological run with a snapshot every coarse step (foutput=1) and
# output expansion factors close together, so that steps are cut to reach
# them and some snapshots fall due twice on one step: restarts from its
# first snapshot and from a middle one end with "Run completed", write the
# snapshots the uninterrupted run writes after them, numbered alike, and
# the same particle, mesh and gravity files byte for byte.
#   cosmo_restart.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
examples="$(cd "$here/../../examples" && pwd)"
python3 "$examples/gaussian_ic.py" --n 16 --box 64 --astart 0.02 --sigma8 0.8 --seed 4242 ic > /dev/null || exit 1
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., nremap=2, ncontrol=1 /
&amr_params levelmin=4, levelmax=4, ngridtot=20000, nparttot=20000 /
&init_params filetype='grafic', initfile(1)='../ic' /
&output_params foutput=1, noutput=4, aout=0.0212,0.0215,0.0218,0.022 /
NML
run_dir full 2 ../run.nml || exit 1
grep -qxF " Run completed" full/log.txt || say_fail "full" "no 'Run completed'"
snaps="$(cd full && ls -d output_* | sort)"
last="$(echo "$snaps" | tail -1)"
[ "$(echo "$snaps" | wc -l)" -ge 4 ] || say_fail "full" "$(echo "$snaps" | wc -l) snapshots"
for from in 1 3; do
  d="from$from"
  mkdir -p "$d"
  cp -r "full/$(printf 'output_%05d' "$from")" "$d/"
  run_dir "$d" 2 ../run.nml "$from" || continue
  grep -qxF " Run completed" "$d/log.txt" || say_fail "$d" "no 'Run completed'"
  [ "$(cd "$d" && ls -d output_* | sort)" = "$(echo "$snaps" | awk -v f="$from" 'NR >= f')" ] ||
    say_fail "$d" "snapshots $(cd "$d" && ls -d output_* | tr '\n' ' ')instead of those of the uninterrupted run"
  for f in full/"$last"/part_* full/"$last"/amr_* full/"$last"/grav_*; do
    cmp -s "$f" "$d/${f#full/}" || say_fail "$d" "${f#full/} differs"
  done
done
finish cosmo_restart
