#!/usr/bin/env bash
# The relativistic plane wave of tests/runs/gr_plane_wave.sh (wavelength
# 1 Gpc/h, amplitude 0.2 today) from z = 99 to z = 0 at fine settings the
# namelist offers: the Newtonian predictor (gr_newtonian), steps of dlna in
# ln a made by an output at every step (the expansion limit is 0.1 in a),
# and n cells per wavelength. The relativistic run on 1 and 4 processes, a
# Newtonian run from the comoving-gauge set of the same wave beside it.
# Each snapshot is measured as soon as the run has written the next and
# then deleted; a table of (a, time, displacement, velocity) per run stays.
# Printed at a = 0.02, 0.05, 0.1, 0.25, 0.5 and 1 and as the worst over all
# snapshots: the relativistic correction the run makes (relativistic minus
# Newtonian displacement and velocity amplitude, the velocities taken half a
# step back) over the linear Poisson-gauge one.
# Checked at every snapshot, within tol of 1: the displacement and velocity
# ratios in both cosmologies; 1 and 4 processes, when both run, agree within
# 1e-6 of the amplitudes.
# Why the settings matter: linear theory keeps the displacement correction
# constant (-3 times the comoving curvature perturbation, conserved for
# dust with or without a cosmological constant) while the Newtonian
# displacement grows, so errors made at z ~ 99, where the shift is as large
# as the drift velocity, grow with the Newtonian mode. The scheme has two:
# the predictor kicks with the Newtonian force of the Poisson-gauge density,
# (1 + (k0/k)^2)^2 times the relativistic one, and leaves the shift too
# large (first order in the step); the mesh makes the lapse group's
# Helmholtz term, the shift's two-cell source differences and the start-up
# correction inexact (second order in the cell size). The first is about
# 50 times larger in Einstein-de Sitter than in LCDM (k0^2 is proportional
# to omega_m). Einstein-de Sitter at n = 64, ratios at a = 0.1, 0.5 and 1:
#   dlna      displacement            velocity
#   0.025     1.040 1.149 1.284       0.942 0.739 0.481
#   0.0125    1.017 1.056 1.098       0.972 0.887 0.781
#   0.00625   1.005 1.008 1.005       0.988 0.965 0.933
#   0.00461   1.002 0.995 0.980       0.992 0.985 0.974
# The distance to 1 halves with the step less a part that stays (first
# order): at a = 1 about +15 dlna - 0.087 (displacement) and -24 dlna +
# 0.086 (velocity). Without the step's error the mesh's alone misses 5% at
# z = 0 (0.91 and 1.09 at n = 64); with dlna 0.00625 the two cancel in the
# displacement (within 0.8% everywhere) but not yet in the velocity (0.933
# at a = 1). At dlna 0.00461, the finest step the outputs allow (1000 of
# them), both hold at every snapshot (worst 0.980 and 0.974, at a = 1), on
# 1 and on 4 processes: that is the default. It holds by a cancellation of
# the two errors, not because each is small. In LCDM
# at n = 64 and dlna 0.025 the displacement holds to 1.5% and the velocity
# to 3.3% (worst, at a = 1); n = 32 leaves the mesh's error alone there
# (0.65 and 1.68 at a = 1).
#   gr_plane_wave.sh [korvel3d] [tol] [eds] [lcdm] [processes]
# eds, lcdm: 'n,dlna' for that cosmology, or 'off' to leave it out;
# processes: of the relativistic runs, comma-separated. Defaults:
# build/korvel3d, 0.05, 64,0.00461, 64,0.025, 1,4 (about 56 minutes on a
# shared 8-core machine: Einstein-de Sitter 31, 9 and 6 for the runs on 1
# and 4 processes and the Newtonian one, LCDM 6, 3 and 1; the scratch space holds
# a few snapshots of the relativistic runs and up to about 4 GB of particle
# files of the Newtonian ones, which outrun their measurement).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
tol="${2:-0.05}"
declare -A settings=([eds]="${3:-64,0.00461}" [lcdm]="${4:-64,0.025}")
procs="${5:-1,4}"
export PYTHONPATH="$here:$here/../tests/runs"

fail=0
for cosmo in eds lcdm; do
  choice="${settings[$cosmo]}"
  [ "$choice" = off ] && continue
  n="${choice%,*}" dlna="${choice#*,}"
  if [ "$cosmo" = eds ]; then om=1.0 ol=0.0; else om=0.3 ol=0.7; fi
  lev=$(python3 -c "import math; print(int(round(math.log2($n))))")
  [ "$((1 << lev))" -eq "$n" ] || { echo "$cosmo: $n cells per wavelength is not a power of 2"; exit 1; }
  aout=$(python3 -c "
import math
m = max(1, round(math.log(100.0) / $dlna))
print(','.join(f'{0.01 * math.exp(i * math.log(100.0) / m):.6g}' for i in range(1, m + 1)))")
  nout=$(( $(tr -cd , <<<"$aout" | wc -c) + 1 ))
  [ "$nout" -le 1000 ] || { echo "$cosmo: dlna $dlna needs $nout outputs, more than 1000"; exit 1; }
  for gauge in poisson comoving; do
    python3 -c "import gr_plane_wave as w; w.write_ic('ic-$cosmo-$gauge', w.Cosmology($om, $ol, 1000.0), $n, 0.01, 0.2, '$gauge')" || exit 1
  done
  runs=()
  for np in ${procs//,/ }; do runs+=("gr$np"); done
  for run in "${runs[@]}" newton; do
    gr=.true. pred=", gr_newtonian=.true." gauge=poisson np=${run#gr}
    [ "$run" = newton ] && gr=.false. pred="" gauge=comoving np=1
    mkdir -p "$cosmo-$run"
    cat > "$cosmo-$run/run.nml" <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=$gr$pred, ncontrol=1, nremap=0 /
&init_params filetype='grafic', initfile(1)='../ic-$cosmo-$gauge' /
&output_params noutput=$nout, aout=$aout /
&amr_params levelmin=$lev, levelmax=$lev, ngridtot=$((2 * n * n * n)), nparttot=$((2 * n * n * n)) /
NML
    # Each snapshot is measured and deleted once the run has written the
    # next, by two measuring processes beside a run on one process (the
    # Newtonian run is faster than one), by one beside a larger run.
    start=$SECONDS
    python3 - "$cosmo-$run" "$n" "$np" "$exe" "${mpiflags[@]}" <<'PY'
import sys
import gr_plane_wave as w
rundir, n, np, exe, flags = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
rc, done, most = w.run_measured(['mpirun', *flags, '-n', np, exe, 'run.nml'], rundir, n, rundir + '/table.txt',
                                2 if np == '1' else 1)
print(f'{rundir}: {done} snapshots measured, at most {most} on disk at a time', end='')
if rc:
    print(f'\nFAIL [{rundir}]: korvel3d stopped with exit status {rc}')
    sys.exit(1)
PY
    [ $? -eq 0 ] || { tail -5 "$cosmo-$run/log.txt"; exit 1; }
    echo ", $((SECONDS - start)) s"
  done
  echo "$cosmo $n $dlna" >> done.txt
done

python3 - "$tol" "$procs" <<'PY' || fail=1
import re, sys
import gr_plane_wave as w
tol = float(sys.argv[1])
runs = ['gr' + p for p in sys.argv[2].split(',')]
bad = 0


def half_step_back(run):
    """Snapshot time -> the time of its velocities: half the step that ended
    there before it."""
    ts = [float(m) for m in re.findall(r'^ Fine step= *\d+ t= *(\S+)', open(run + '/log.txt').read(), re.M)]
    def back(t):
        i = min(range(len(ts)), key=lambda j: abs(ts[j] - t))
        if abs(ts[i] - t) > 1e-5 * max(1.0, abs(t)) or i == 0:
            raise SystemExit(f'{run}: no step ends at t = {t}')
        return t - 0.5 * (t - ts[i - 1])
    return back


for line in open('done.txt'):
    cosmo, n, dlna = line.split()
    om, ol = (1.0, 0.0) if cosmo == 'eds' else (0.3, 0.7)
    c = w.Cosmology(om, ol, 1000.0)
    newton = w.read_table(f'{cosmo}-newton/table.txt')
    ratios = {}
    for run in runs:
        back = half_step_back(f'{cosmo}-{run}')
        # The first snapshot of a relativistic run is its start (after the
        # start-up pass); the Newtonian run writes one after its first step.
        snaps = w.read_table(f'{cosmo}-{run}/table.txt')[1:]
        rows = []
        for a, t, amp, vel in snaps:
            match = [s for s in newton if abs(s[0] / a - 1) < 1e-5]
            if not match:
                print(f'FAIL [{cosmo}-{run}]: no Newtonian snapshot at a = {a}'); bad = 1; break
            _, _, namp, nvel = match[0]
            av = c.a_of_tau(back(t))
            lin_amp = c.amplitude(a, 0.2, 'poisson') - c.amplitude(a, 0.2, 'comoving')
            lin_vel = c.velocity(av, 0.2, 'poisson', 'momentum') - c.velocity(av, 0.2, 'comoving')
            rows.append((a, (amp - namp) / lin_amp, (vel - nvel) / lin_vel, amp, vel))
        if not rows or abs(rows[-1][0] - 1) > 1e-5:
            print(f'FAIL [{cosmo}-{run}]: the snapshots do not reach a = 1'); bad = 1; continue
        ratios[run] = rows
        print(f'{cosmo} {run}, {n} cells per wavelength, dlna {dlna}: {"a":>6s}  displacement  velocity  (correction, code/linear)')
        for target in (0.02, 0.05, 0.1, 0.25, 0.5, 1.0):
            a, ra, rv, _, _ = min(rows, key=lambda r: abs(r[0] - target))
            print(f'   {a:10.4f}  {ra:10.4f}  {rv:10.4f}')
        wa = max(rows, key=lambda r: abs(r[1] - 1))
        wv = max(rows, key=lambda r: abs(r[2] - 1))
        print(f'   worst of {len(rows)} snapshots: displacement {wa[1]:.4f} at a = {wa[0]:.4f}, '
              f'velocity {wv[2]:.4f} at a = {wv[0]:.4f}')
        for what, worst in (('displacement', wa[1]), ('velocity', wv[2])):
            if not abs(worst - 1) < tol:
                print(f'FAIL [{cosmo}-{run}]: the {what} correction is {worst:.4f} of the linear one'); bad = 1
    if 'gr1' in ratios and 'gr4' in ratios:
        amplitudes = {run: [r[3:5] for r in rows] for run, rows in ratios.items()}
        if not w.processes_agree(cosmo, amplitudes['gr1'], amplitudes['gr4']):
            bad = 1
sys.exit(bad)
PY
[ "$fail" -eq 0 ] && echo "gr_plane_wave: passed" || echo "gr_plane_wave: FAILED"
exit "$fail"
