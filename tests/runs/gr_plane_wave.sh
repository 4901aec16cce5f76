#!/usr/bin/env bash
# Relativistic start-up against linear theory: one plane wave of wavelength
# 1 Gpc/h (16^3 particles) from z = 99 to z = 0, in Einstein-de Sitter and
# in a flat LCDM universe (omega_m = 0.3). The relativistic run starts from
# the Poisson-gauge particle set (positions with the gauge term of the
# density, coordinate velocities; gr_plane_wave.py derives the linear
# solution of both gauges) on 1 and 4 processes; a Newtonian run starts from
# the comoving-gauge set of the same wave.
# Checked: the first snapshot, written right after the start-up pass, holds
# the positions read and the momenta of the start-up velocity correction,
# u = v / (1 + (k0/k)^2): the correction u - v within 5% of the linear one;
# at a = 0.02, after the first seven steps, the relativistic correction the
# run makes (relativistic minus Newtonian displacement and velocity
# amplitude, the velocities taken half a step back, where the kick-drift-kick
# scheme leaves them) within 5% of the linear Poisson-gauge one, with and
# without the Newtonian predictor (gr_newtonian, 1 process); 1 and 4
# processes agree at every snapshot within 1e-6 of the amplitude.
# examples/gr_plane_wave.sh runs the wave to z = 0 at the finest settings
# the namelist offers and says what is met there.
# With a third argument 'full' the runs go on to z = 0 and the same ratio
# is printed at a = 0.05, 0.1, 0.25, 0.5 and 1 without a check: the
# continuous equations of the code give the Poisson-gauge solution exactly,
# its discrete ones do not, and the ratio falls from 0.96-0.97 at a = 0.02
# to below 0 at a = 0.5. The correction is a small difference of terms that
# nearly cancel (the shift is 56% of the drift velocity at z = 99), so both
# the time step and the mesh matter: the displacement ratio at a = 1
# (Einstein-de Sitter) is -1.59 here, -0.92 with 32 cells per wavelength,
# and with the expansion step limit of the code made smaller -0.40 (20
# times, 16 cells) and +0.45 (10 times, 32 cells).
#   gr_plane_wave.sh <korvel3d> <runs dir> [full]
# processes: 4
source "$(dirname "$0")/lib.sh" "$@"
export PYTHONPATH="$here:$here/../../examples"

n=16
aout=0.02
[ "${3:-}" = full ] && aout=0.02,0.05,0.1,0.25,0.5,1.0
nout=$(( $(tr -cd , <<<"$aout" | wc -c) + 1 ))
for cosmo in eds lcdm; do
  if [ "$cosmo" = eds ]; then om=1.0 ol=0.0; else om=0.3 ol=0.7; fi
  for gauge in poisson comoving; do
    python3 -c "import gr_plane_wave as w; w.write_ic('ic-$cosmo-$gauge', w.Cosmology($om, $ol, 1000.0), $n, 0.01, 0.2, '$gauge')" || exit 1
  done
  for run in gr1 gr4 grp newton; do
    gr=.true. gauge=poisson np=${run#gr} pred=""
    [ "$run" = grp ] && np=1 pred=", gr_newtonian=.true."
    [ "$run" = newton ] && gr=.false. gauge=comoving np=1
    mkdir -p "$cosmo-$run"
    cat > "$cosmo-$run/run.nml" <<NML
&run_params cosmo=.true., pic=.true., poisson=.true., gr=$gr$pred, ncontrol=1, nremap=0 /
&init_params filetype='grafic', initfile(1)='../ic-$cosmo-$gauge' /
&output_params noutput=$nout, aout=$aout /
&amr_params levelmin=4, levelmax=4, ngridtot=20000, nparttot=10000 /
NML
    run_dir "$cosmo-$run" "$np" run.nml
  done
done
[ "$fail" -eq 0 ] || finish gr_plane_wave

python3 - "$n" "$nout" <<'PY' || fail=1
import glob, re, sys
import snapshot
import gr_plane_wave as w
n, nout = int(sys.argv[1]), int(sys.argv[2])
bad = 0

def half_step_back(run, t):
    """The time of the velocities of the snapshot at t: half the step that
    ended there before it."""
    ts = [float(m) for m in re.findall(r'^ Fine step= *\d+ t= *(\S+)', open(run + '/log.txt').read(), re.M)]
    i = min(range(len(ts)), key=lambda j: abs(ts[j] - t))
    if abs(ts[i] - t) > 1e-5 * max(1.0, abs(t)) or i == 0:
        raise SystemExit(f'{run}: no step ends at t = {t}')
    return t - 0.5 * (t - ts[i - 1])

for cosmo, om, ol in (('eds', 1.0, 0.0), ('lcdm', 0.3, 0.7)):
    c = w.Cosmology(om, ol, 1000.0)
    newton = {}
    for out in sorted(glob.glob(f'{cosmo}-newton/output_*')):
        newton[round(snapshot.info(out)['aexp'], 6)] = w.measure(out, n)
    runs = {}
    for run in ('gr1', 'gr4', 'grp'):
        outs = sorted(glob.glob(f'{cosmo}-{run}/output_*'))
        if len(outs) != nout + 1:
            print(f'FAIL [{cosmo}-{run}]: {len(outs)} snapshots'); bad = 1; continue
        runs[run] = [w.measure(out, n) for out in outs]
        # The start: positions as read, momenta after the start-up pass.
        a0 = snapshot.info(outs[0])['aexp']
        amp, vel, _ = runs[run][0]
        lin_amp = c.amplitude(a0, 0.2, 'poisson')
        v_in = c.velocity(a0, 0.2, 'poisson')
        ratio = (vel - v_in) / (c.velocity(a0, 0.2, 'poisson', 'momentum') - v_in)
        print(f'{cosmo} {run} start, a = {a0:.4f}: displacement {amp:.6e} (linear {lin_amp:.6e}), '
              f'velocity correction code/linear {ratio:.4f}')
        # The cubes hold 4-byte reals.
        if not abs(amp / lin_amp - 1) < 1e-6:
            print(f'FAIL [{cosmo}-{run}]: the start holds displacement {amp:.6e}, not {lin_amp:.6e}'); bad = 1
        if not abs(ratio - 1) < 0.05:
            print(f'FAIL [{cosmo}-{run}]: start-up velocity correction off by {ratio - 1:+.3f} of itself'); bad = 1
        print(f'{cosmo} {run}:   a    gauge term   correction: displacement (code/linear)   velocity (code/linear)')
        for out, (amp, vel, transverse) in zip(outs[1:], runs[run][1:]):
            info = snapshot.info(out)
            a, t = info['aexp'], info['time']
            namp, nvel, _ = newton[round(a, 6)]
            av = c.a_of_tau(half_step_back(f'{cosmo}-{run}', t))
            # Linear corrections: Poisson gauge minus comoving gauge; the
            # velocity is the code's momentum variable against the Newtonian one.
            lin_amp = c.amplitude(a, 0.2, 'poisson') - c.amplitude(a, 0.2, 'comoving')
            lin_vel = c.velocity(av, 0.2, 'poisson', 'momentum') - c.velocity(av, 0.2, 'comoving')
            ra, rv = (amp - namp) / lin_amp, (vel - nvel) / lin_vel
            print(f'   {a:6.3f}  {c.gauge(a):9.3e}   {amp - namp:+.4e} / {lin_amp:+.4e} = {ra:7.4f}'
                  f'   {vel - nvel:+.4e} / {lin_vel:+.4e} = {rv:7.4f}')
            if a < 0.0201 and not (abs(ra - 1) < 0.05 and abs(rv - 1) < 0.05):
                print(f'FAIL [{cosmo}-{run}]: the correction at a = {a} is {ra:.3f} (displacement) and '
                      f'{rv:.3f} (velocity) of the linear one'); bad = 1
            # A plane wave along x moves nothing across it (the solver's
            # tolerance leaves transverse velocities near 1e-10 of it).
            if not transverse < 1e-6 * abs(vel):
                print(f'FAIL [{cosmo}-{run}]: transverse velocity {transverse:.1e}'); bad = 1
    if 'gr1' in runs and 'gr4' in runs and not w.processes_agree(cosmo, runs['gr1'], runs['gr4']):
        bad = 1
sys.exit(bad)
PY
finish gr_plane_wave
