#!/usr/bin/env bash
# Weak-field limit of the relativistic gravity: a Zel'dovich pancake (one
# plane-wave mode along x in an Einstein-de Sitter box of 8 h^-1 Mpc, 16^3
# particles, shell crossing at a = 1) run to a = 0.3 with the relativistic
# metric and with Newtonian gravity. In so small a box the relativistic
# corrections to the force are of order (a H L / c)^2 ~ 1e-6, far below
# the 1e-4 of the wave's displacement amplitude within which the particle
# positions must agree; the relativistic run on 1 and 4 processes agrees
# within 1e-8 of it; every step prints the ten convergence lines.
#   gr_pancake.sh <korvel3d> <runs dir>
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
export PYTHONPATH="$here/../../examples"

python3 "$here/../../examples/zeldovich_ic.py" --n 16 --box 8 --astart 0.1 --across 1.0 ic
for mode in gr newtonian; do
  mkdir -p "$mode"
  gr=$([ "$mode" = gr ] && echo .true. || echo .false.)
  cat > "$mode/run.nml" <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=$gr, ncontrol=1, nremap=0 /
&init_params filetype='grafic', initfile(1)='../ic' /
&output_params aout=0.3 noutput=1 /
&amr_params levelmin=4, levelmax=4, ngridtot=20000, nparttot=10000 /
NML
done
mkdir -p gr4 && cp gr/run.nml gr4/
(cd gr && mpi 1 run.nml > log.txt 2>&1) || say_fail gr "exit status $?"
(cd gr4 && mpi 4 run.nml > log.txt 2>&1) || say_fail gr4 "exit status $?"
(cd newtonian && mpi 4 run.nml > log.txt 2>&1) || say_fail newtonian "exit status $?"

# Every relativistic step solves the ten equations in order, each below the
# solver's tolerance 1e-4.
for dir in gr gr4; do
  steps=$(grep -c '^ Main step=' "$dir/log.txt")
  for igr in 1 2 3 4 5 6 7 8 9 10; do
    n=$(grep -cE "^ +==> Level= +4 igr= +$igr Error= " "$dir/log.txt")
    [ "$n" -ge "$steps" ] && [ "$steps" -gt 0 ] || say_fail "$dir" "$n convergence lines for equation $igr over $steps steps"
  done
  grep -q 'WARN' "$dir/log.txt" && say_fail "$dir" "a solve did not converge"
done

python3 - <<'PY' || fail=1
import sys
import snapshot, zeldovich_ic as z
n = 16
def positions(run):
    out_dir = run + '/output_00002'
    a = snapshot.info(out_dir)['aexp']
    pos = {}
    # Particles are matched by their Lagrangian cell, found by inverting the
    # analytic map (the particles stay within a small fraction of a cell of it).
    for x, v, m, l in snapshot.particles(out_dir).values():
        q = z.lagrangian(x[0] % 1.0, a, 1.0)
        key = tuple(int(round(c * n - 0.5)) % n for c in (q, x[1], x[2]))
        if key in pos:
            print(f'FAIL [{run}]: two particles in Lagrangian cell {key}'); sys.exit(1)
        pos[key] = x
    if len(pos) != n ** 3:
        print(f'FAIL [{run}]: {len(pos)} particles'); sys.exit(1)
    return pos, a
def worst(p, r):
    return max(abs((p[k][d] - r[k][d] + 0.5) % 1.0 - 0.5) for k in p for d in range(3))
gr, a = positions('gr')
gr4, _ = positions('gr4')
newton, _ = positions('newtonian')
if abs(a - 0.3) > 1e-6:
    print(f'FAIL: last snapshot at a = {a}'); sys.exit(1)
amp = z.displacement_amplitude(a, 1.0)
bad = 0
d = worst(gr, newton) / amp
print(f'relativistic vs Newtonian: {d:.3e} of the amplitude')
if not d < 1e-4:
    print('FAIL: relativistic and Newtonian positions differ by more than 1e-4 of the amplitude'); bad = 1
d = worst(gr, gr4) / amp
print(f'1 vs 4 processes: {d:.3e} of the amplitude')
if not d < 1e-8:
    print('FAIL: the relativistic run differs between 1 and 4 processes'); bad = 1
sys.exit(bad)
PY
finish gr_pancake
