#!/usr/bin/env bash
# A sink forms from a collapsing clump: a critical Bonnor-Ebert sphere with
# its density raised by 10%, off the grid's symmetry points, in a medium at
# its edge pressure; isothermal gas (c_s = G = 1 through t2_star), levels 4
# to 6, self-gravity, sinks formed from clumps trimmed to their cores.
# Exactly one sink forms, in the snapshot after formation it lies within one
# finest cell of the densest cell and holds its seed mass, gas and sink mass
# stay conserved, and 1 and 4 processes form it at the same step with the
# same position and mass. Two such spheres far apart form two sinks, each
# at its own density maximum. A restart from the first snapshot that holds the
# sink writes the later sink, particle and gas files byte for byte.
#   sink_collapse.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
python3 "$here/bonnor_ebert_ic.py" 16 ic 0.2 0.47,0.52,0.49 > /dev/null || exit 1
touch ic/ic_part
# t2_star = mH / kB: c_s = 1. Seed 0.1 in code mass (5e-35 of 2e33); sink
# density 1000, n_sink = 1000 X / mH.
cat > run.nml <<NML
&run_params hydro=.true. poisson=.true. sink=.true. nstepmax=34 ncontrol=1 /
&init_params filetype='grafic', initfile(1)='../ic' /
&output_params foutput=1 noutput=1 tout=100 /
&amr_params levelmin=4 levelmax=6 ngridtot=20000 npartmax=40000 /
&hydro_params gamma=1.6666666666666667 courant_factor=0.8 /
&physics_params isothermal=.true. t2_star=1.2023583607364808e-08 g_star=1.0 /
&refine_params jeans_refine=8,8,8,8,8,8 /
&poisson_params gravity_type=0 /
&sink_params create_sinks=.true. clump_core=.true. accretion_scheme='none' mass_sink_seed=5e-35
 n_sink=4.578313195561788e+26 /
NML
run_dir a 4 ../run.nml || exit 1
run_dir b 1 ../run.nml || exit 1
for d in a b; do
  lines="$(grep -F "New sinks produced from clumps=" "$d/log.txt")"
  [ "$(printf '%s\n' "$lines" | grep -c .)" -eq 1 ] && printf '%s' "$lines" | grep -qE "clumps= +1 Total sinks = +1$" ||
    say_fail "$d" "expected one formation line with one sink, got: $lines"
done
fa="$(python3 "$here/sink_check.py" collapse a 0.1 1)" || { echo "$fa"; fail=1; }
fb="$(python3 "$here/sink_check.py" collapse b 0.1 1)" || { echo "$fb"; fail=1; }
# Same snapshot, position to 1e-10 of the box (1e-6 of a finest cell is
# 1.6e-8) and mass to 1e-10.
[ "${fa#a/}" = "${fb#b/}" ] || say_fail "processes" "first sink in ${fa#a/} on 4 processes, ${fb#b/} on 1"
python3 "$here/sink_check.py" same "$fa" "$fb" 1e-10 || fail=1

# Two spheres, 0.78 apart (twice their radius is 0.4), on one process.
python3 "$here/bonnor_ebert_ic.py" 16 ic2 0.2 0.27,0.28,0.26 0.72,0.76,0.74 > /dev/null || exit 1
touch ic2/ic_part
sed -e "s|'../ic'|'../ic2'|" -e 's/nstepmax=34/nstepmax=36/' run.nml > run2.nml
if run_dir d 1 ../run2.nml; then
  grep -qE "New sinks produced from clumps= +2 Total sinks = +2$" d/log.txt ||
    say_fail "two spheres" "no formation line with two sinks"
  python3 "$here/sink_check.py" collapse d 0.1 2 > /dev/null || { python3 "$here/sink_check.py" collapse d 0.1 2; fail=1; }
fi

# Restart of the one-process run from the snapshot after formation.
n="${fb##*_}"
mkdir -p c
cp -r "$fb" c/
run_dir c 1 ../run.nml "$((10#$n))" || exit 1
later=0
for s in b/output_*; do
  [ "$((10#${s##*_}))" -gt "$((10#$n))" ] || continue
  later=1
  for f in "$s"/sink_* "$s"/part_* "$s"/hydro_*; do
    cmp -s "$f" "c/${f#b/}" || say_fail "restart" "${f#b/} differs"
  done
done
[ "$later" -eq 1 ] || say_fail "restart" "no snapshot after $fb"
exit "$fail"
