#!/usr/bin/env bash
# A sink forms in a collapsing critical Bonnor-Ebert sphere (density raised
# by 10%, in a medium at its edge pressure): isothermal gas with c_s = G = 1,
# levels 5 to 8, self-gravity, sinks from clumps trimmed to their cores, seed
# mass 0.02, sink density 1e4, on 4 processes. Checks: one formation line
# with one sink; in the first snapshot after it the sink lies within one
# finest cell of the densest cell and holds its seed mass; gas and sink mass
# conserved to 1e-12; never a second sink.
#   examples/sink_collapse.sh [korvel3d] [--reduced]   (default: build/korvel3d, built by scripts/run.sh)
# --reduced: 16^3 cells, levels 4 to 6, seed mass 0.1, sink density 1e3, 34
# steps (the ctest run); SINK_NP sets the processes (default 4).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
np="${SINK_NP:-4}"
# The seed mass is in solar masses of 2e33 g (1e-35 is 0.02 in code units);
# n_sink = d X / mH for a sink density d.
if [ "${2:-}" = --reduced ]; then
  n=16 lmin=4 lmax=6 ngridtot=20000 steps=34 seed=5e-35 seed_code=0.1 n_sink=4.578313195561788e+26
else
  n=32 lmin=5 lmax=8 ngridtot=200000 steps=70 seed=1e-35 seed_code=0.02 n_sink=4.578313195561788e+27
fi

python3 "$here/../tests/runs/bonnor_ebert_ic.py" $n ic 0.2 0.47,0.52,0.49 || exit 1
touch ic/ic_part
# t2_star = mH / kB gives c_s = 1.
cat > run.nml <<NML
&run_params hydro=.true. poisson=.true. sink=.true. nstepmax=$steps ncontrol=1 /
&init_params filetype='grafic', initfile(1)='ic' /
&output_params foutput=1 noutput=1 tout=100 /
&amr_params levelmin=$lmin levelmax=$lmax ngridtot=$ngridtot npartmax=100000 /
&hydro_params gamma=1.6666666666666667 courant_factor=0.8 /
&physics_params isothermal=.true. t2_star=1.2023583607364808e-08 g_star=1.0 /
&refine_params jeans_refine=8,8,8,8,8,8,8,8 /
&poisson_params gravity_type=0 /
&sink_params create_sinks=.true. clump_core=.true. accretion_scheme='none' mass_sink_seed=$seed
 n_sink=$n_sink /
NML
mpirun "${mpiflags[@]}" -n "$np" "$exe" run.nml > log.txt 2>&1 || { echo "FAIL: run"; tail -20 log.txt; exit 1; }
fail=0
grep -F "New sinks produced from clumps=" log.txt
[ "$(grep -cE "New sinks produced from clumps= +1 Total sinks = +1$" log.txt)" -eq 1 ] &&
  [ "$(grep -cF "New sinks produced from clumps=" log.txt)" -eq 1 ] ||
  { echo "FAIL: expected one formation line with one sink"; fail=1; }
python3 "$here/../tests/runs/sink_check.py" collapse . $seed_code 1 || fail=1
[ "$fail" -eq 0 ] && echo "sink_collapse: one sink at the density maximum with its seed mass, mass conserved"
exit "$fail"
