#!/usr/bin/env bash
# A run killed right after a file of a snapshot appears loses none of that
# snapshot's outputs. The run (cosmological particles with gravity, the halo
# finder's catalogue after every snapshot, a light-cone shell every coarse
# step, a snapshot every coarse step) is killed with SIGKILL, as a batch
# system's time limit would, the moment a chosen file gets its final name
# (support/kill_after_rename.cpp, preloaded), then restarted in the same
# directory with the number of the snapshot it was writing. Kill points: the
# snapshot's info file, which marks it complete for a restart, and its
# catalogue, written before the info file and the shell. Each restart ends
# with every snapshot file, catalogue and shell of the uninterrupted run byte
# for byte; one that passes over the unfinished snapshot says so in one line
# naming the folder. On 1 and 2 processes.
#   snapshot_kill.sh <korvel3d> <runs dir>
# processes: 2
source "$(dirname "$0")/lib.sh" "$@"
lib="${KORVEL_KILL_LIB:-$(dirname "$exe")/tests/libkill_after_rename.so}"
[ -f "$lib" ] || { say_fail setup "no preload library $lib"; finish snapshot_kill; }

python3 "$here/../../examples/light_cone.py" ic ic 4096 2024 || exit 1
cat > run.nml <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., lightcone=.true., clumpfind=.true., ncontrol=1 /
&amr_params levelmin=3, levelmax=3, ngridtot=2000, nparttot=10000 /
&init_params filetype='ascii', initfile(1)='$work/ic' /
&output_params foutput=1, noutput=4, aout=0.92,0.94,0.96,0.98 /
&clumpfind_params ivar_clump=0 density_threshold=1.5 /
NML

# outputs <dir>: every snapshot file, catalogue and shell of a run, one path
# per line (timer and build-description files aside).
outputs() {
  (cd "$1" && find output_* cone_* -type f 2>/dev/null | grep -vE 'timer_|compilation|makefile\.txt' | sort)
}
passed="Restart passes over output_00004/, which is incomplete: its info_00004.txt, put in place once every other output of the snapshot is whole, is missing"

for np in 1 2; do
  full="np$np"
  run_dir "$full" "$np" ../run.nml || continue
  # Snapshot 4, of coarse step 2, has a catalogue and a shell beside it.
  step="$(sed -n 's/^nstep_coarse= *//p' "$full/output_00004/info_00004.txt")"
  shell="$(printf 'cone_%05d' "${step:-0}")"
  ls "$full/$shell/$shell".out* > /dev/null 2>&1 || { say_fail "$full" "no light-cone shell $shell beside snapshot 4"; continue; }
  ls "$full"/output_00004/clump_00004.txt* > /dev/null 2>&1 || { say_fail "$full" "snapshot 4 has no catalogue"; continue; }
  want="$(outputs "$full")"
  for at in output_00004/info_00004.txt output_00004/clump_00004.txt00001; do
    d="np$np-kill-${at##*/}"
    mkdir -p "$d"
    (cd "$d" && export KORVEL_KILL_AFTER_RENAME="$at" && limit 120 "$mpiexec" --allow-run-as-root --oversubscribe \
      -x LD_PRELOAD="$lib" -x KORVEL_KILL_AFTER_RENAME -n "$np" "$exe" ../run.nml > kill.txt 2>&1)
    [ -f "$d/$at" ] || { say_fail "$d" "the run was not stopped after $at"; continue; }
    [ -e "$d/output_00005" ] && { say_fail "$d" "the run went on past the kill"; continue; }
    run_dir "$d" "$np" ../run.nml 4 || continue
    got="$(outputs "$d")"
    [ "$got" = "$want" ] || say_fail "$d" "its outputs differ from the uninterrupted run's: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -5 | tr '\n' ' ')"
    for f in $want; do
      cmp -s "$full/$f" "$d/$f" || say_fail "$d" "$f is missing or differs from the uninterrupted run's"
    done
    case "$at" in
      *info_*) grep -qF "$passed" "$d/log.txt" && say_fail "$d" "a complete snapshot was passed over" ;;
      *) grep -qxF " $passed" "$d/log.txt" || say_fail "$d" "no line naming the incomplete output_00004/" ;;
    esac
  done
done
finish snapshot_kill
