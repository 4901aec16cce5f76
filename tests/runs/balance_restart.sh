#!/usr/bin/env bash
# A run balanced at every coarse step and restarted right after a balance
# writes the same final mesh files as the uninterrupted run, for every
# ordering. The mesh is refined in a region at start-up and then kept
# (static), so only the balance changes the domains.
#   balance_restart.sh <korvel3d> <runs dir>
# processes: 3
source "$(dirname "$0")/lib.sh" "$@"
np=3
for ord in hilbert planar angular bisection; do
  mkdir -p "$ord/a" "$ord/b"
  cat > "$ord/a/run.nml" <<NML
&run_params poisson=.true., static=.true., nremap=1, ordering='$ord', ncontrol=1 /
&init_params /
&output_params tout=1e10,2e10,3e10 noutput=3 /
&amr_params levelmin=3, levelmax=5, ngridtot=20000 /
&refine_params m_refine=3*0., x_refine=3*0.3, y_refine=3*0.4, z_refine=3*0.5, r_refine=0.4,0.2,0.1 /
NML
  cp "$ord/a/run.nml" "$ord/b/"
  ( cd "$ord/a" && mpi $np run.nml > log.txt 2>&1; echo $? > rc )
  [ "$(cat "$ord/a/rc")" = 0 ] || { echo "FAIL [$ord]: run exit status $(cat "$ord/a/rc")"; tail -5 "$ord/a/log.txt"; fail=1; continue; }
  grep -q '^ Level  5 has' "$ord/a/log.txt" || { echo "FAIL [$ord]: the mesh was not refined"; fail=1; }
  cp -r "$ord/a/output_00002" "$ord/b/"
  ( cd "$ord/b" && mpi $np run.nml 2 > log.txt 2>&1; echo $? > rc )
  [ "$(cat "$ord/b/rc")" = 0 ] || { echo "FAIL [$ord]: restart exit status $(cat "$ord/b/rc")"; tail -5 "$ord/b/log.txt"; fail=1; continue; }
  for c in $(seq -f '%05g' 1 $np); do
    cmp -s "$ord/a/output_00003/amr_00003.out$c" "$ord/b/output_00003/amr_00003.out$c" ||
      { echo "FAIL [$ord]: amr_00003.out$c differs after the restart"; fail=1; }
  done
done
finish balance_restart
