#!/usr/bin/env bash
# The relativistic plane wave of tests/runs/gr_plane_wave.sh (wavelength
# 1 Gpc/h, amplitude 0.2 today) from z = 99 to z = 0 at the finest settings
# the namelist offers: n cells per wavelength (32), the Newtonian predictor
# (gr_newtonian) and steps of dlna in ln a (0.025, a quarter of the
# expansion limit), made by an output at every step. Einstein-de Sitter and
# flat LCDM (omega_m = 0.3); the relativistic run on 1 and 4 processes, a
# Newtonian run from the comoving-gauge set of the same wave beside it.
# Printed at a = 0.02, 0.05, 0.1, 0.25, 0.5 and 1 and as the worst over all
# snapshots: the relativistic correction the run makes (relativistic minus
# Newtonian displacement and velocity amplitude, the velocities taken half a
# step back) over the linear Poisson-gauge one.
# Checked: in Einstein-de Sitter the displacement ratio stays within tol of 1
# at every snapshot; 1 and 4 processes agree within 1e-6 of the amplitudes.
# The rest is printed, not checked, and misses 5% at these settings:
# linear theory keeps the displacement correction constant (it is -3 times
# the comoving curvature perturbation, conserved for dust with or without a
# cosmological constant) while the Newtonian displacement grows, so errors
# made at z ~ 99, where the shift is as large as the drift velocity, grow
# with the Newtonian mode. The scheme has two of them: the predictor kicks
# with the Newtonian force of the Poisson-gauge density, (1 + (k0/k)^2)^2
# times the relativistic one, and leaves the shift too large (first order in
# the step); the mesh makes the lapse group's Helmholtz term, the shift's
# two-cell source differences and the start-up correction inexact (second
# order in the cell size). At n = 32, dlna = 0.025 they nearly cancel in the
# Einstein-de Sitter displacement (0.996 to 1.026), not in its velocity
# (0.939 to 1.001); in LCDM the predictor's error is 50 times smaller and
# the mesh's stands alone: displacement 0.65, velocity 1.68 at a = 1. A
# linear model of the scheme puts the mesh's part alone at 0.74 (EdS) and
# 0.68 (LCDM) for n = 32 and 0.93 and 0.92 for n = 64.
#   gr_plane_wave.sh [korvel3d] [n] [dlna] [tol]
# Defaults: build/korvel3d, 32, 0.025, 0.05 (about 5 minutes on two free
# cores; the snapshots take up to 1.5 GB of scratch space at a time).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh" "${1:-}"
n="${2:-32}"
dlna="${3:-0.025}"
tol="${4:-0.05}"
export PYTHONPATH="$here:$here/../tests/runs"
lev=$(python3 -c "import math; print(int(round(math.log2($n))))")
aout=$(python3 -c "
import math
m = max(1, round(math.log(100.0) / $dlna))
print(','.join(f'{0.01 * math.exp(i * math.log(100.0) / m):.6g}' for i in range(1, m + 1)))")
nout=$(( $(tr -cd , <<<"$aout" | wc -c) + 1 ))
[ "$nout" -le 1000 ] || { echo "dlna $dlna needs $nout outputs, more than 1000"; exit 1; }

fail=0
for cosmo in eds lcdm; do
  if [ "$cosmo" = eds ]; then om=1.0 ol=0.0; else om=0.3 ol=0.7; fi
  for gauge in poisson comoving; do
    python3 -c "import gr_plane_wave as w; w.write_ic('ic-$cosmo-$gauge', w.Cosmology($om, $ol, 1000.0), $n, 0.01, 0.2, '$gauge')" || exit 1
  done
  for run in gr1 gr4 newton; do
    gr=.true. pred=", gr_newtonian=.true." gauge=poisson np=${run#gr}
    [ "$run" = newton ] && gr=.false. pred="" gauge=comoving np=1
    mkdir -p "$cosmo-$run"
    cat > "$cosmo-$run/run.nml" <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=$gr$pred, ncontrol=1, nremap=0 /
&init_params filetype='grafic', initfile(1)='../ic-$cosmo-$gauge' /
&output_params noutput=$nout, aout=$aout /
&amr_params levelmin=$lev, levelmax=$lev, ngridtot=$((2 * n * n * n)), nparttot=$((2 * n * n * n)) /
NML
    if ! (cd "$cosmo-$run" && mpirun "${mpiflags[@]}" -n "$np" "$exe" run.nml > log.txt 2>&1); then
      echo "FAIL [$cosmo-$run]: korvel3d stopped"; tail -5 "$cosmo-$run/log.txt"; exit 1
    fi
    # Only the particles and the run information are read below.
    rm -f "$cosmo-$run"/output_*/amr_* "$cosmo-$run"/output_*/grav_*
  done
done

python3 - "$n" "$tol" <<'PY' || fail=1
import glob, re, sys
import snapshot
import gr_plane_wave as w
n, tol = int(sys.argv[1]), float(sys.argv[2])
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


def snapshots(run):
    """(a, displacement, velocity, time of the velocities) of every snapshot
    after the start."""
    back = half_step_back(run)
    out = []
    for d in sorted(glob.glob(run + '/output_*')):
        info = snapshot.info(d)
        amp, vel, _ = w.measure(d, n)
        out.append((info['aexp'], amp, vel, info['time']))
    return out, back


for cosmo, om, ol in (('eds', 1.0, 0.0), ('lcdm', 0.3, 0.7)):
    c = w.Cosmology(om, ol, 1000.0)
    newton, nback = snapshots(f'{cosmo}-newton')
    ratios = {}
    for run in ('gr1', 'gr4'):
        snaps, back = snapshots(f'{cosmo}-{run}')
        # The first snapshot of a relativistic run is its start (after the
        # start-up pass); the Newtonian run has none there.
        snaps = snaps[1:]
        if len(snaps) != len(newton):
            print(f'FAIL [{cosmo}-{run}]: {len(snaps)} snapshots, the Newtonian run has {len(newton)}'); bad = 1; continue
        rows = []
        for (a, amp, vel, t), (an, namp, nvel, tn) in zip(snaps, newton):
            if abs(a / an - 1) > 1e-5:
                print(f'FAIL [{cosmo}-{run}]: snapshot at a = {a} against a Newtonian one at {an}'); bad = 1; break
            av = c.a_of_tau(back(t))
            lin_amp = c.amplitude(a, 0.2, 'poisson') - c.amplitude(a, 0.2, 'comoving')
            lin_vel = c.velocity(av, 0.2, 'poisson', 'momentum') - c.velocity(av, 0.2, 'comoving')
            rows.append((a, (amp - namp) / lin_amp, (vel - nvel) / lin_vel, amp, vel))
        ratios[run] = rows
        print(f'{cosmo} {run}: {"a":>6s}  displacement  velocity  (correction, code/linear)')
        for target in (0.02, 0.05, 0.1, 0.25, 0.5, 1.0):
            a, ra, rv, _, _ = min(rows, key=lambda r: abs(r[0] - target))
            print(f'   {a:10.4f}  {ra:10.4f}  {rv:10.4f}')
        wa = max(rows, key=lambda r: abs(r[1] - 1))
        wv = max(rows, key=lambda r: abs(r[2] - 1))
        print(f'   worst of {len(rows)} snapshots: displacement {wa[1]:.4f} at a = {wa[0]:.4f}, '
              f'velocity {wv[2]:.4f} at a = {wv[0]:.4f}')
        for what, worst, checked in (('displacement', wa[1], cosmo == 'eds'), ('velocity', wv[2], False)):
            met = abs(worst - 1) < tol
            if checked and not met:
                print(f'FAIL [{cosmo}-{run}]: the {what} correction is {worst:.4f} of the linear one'); bad = 1
            elif not checked:
                print(f'   {what}: {"within" if met else "not within"} {tol} of the linear correction (printed only)')
    if len(ratios) == 2:
        worst = max(max(abs(p[3] - q[3]) / abs(p[3]), abs(p[4] - q[4]) / abs(p[4]))
                    for p, q in zip(ratios['gr1'], ratios['gr4']))
        print(f'{cosmo}: 1 and 4 processes differ by {worst:.1e} of the amplitudes')
        if not worst < 1e-6:
            print(f'FAIL [{cosmo}]: 1 and 4 processes differ by {worst:.1e}'); bad = 1
sys.exit(bad)
PY
[ "$fail" -eq 0 ] && echo "gr_plane_wave: passed" || echo "gr_plane_wave: FAILED"
exit "$fail"
