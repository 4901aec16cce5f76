#!/usr/bin/env python3
"""Compare the particles of a pancake run with the Zel'dovich solution.

  zeldovich_check.py [--across A] [--tol T] RUNDIR...

For every run directory: the first snapshot (at astart) gives each particle's
Lagrangian coordinate q by inverting the analytic map; in every later
snapshot before shell crossing, each particle's x and dx/dtau are compared
with the analytic values at the snapshot's expansion factor, and y, z and
their velocities with rest.

The integrator is a kick-drift-kick leapfrog whose snapshots are written at
the start of a step, before its first half kick: the stored velocity is the
half-step one, v_n - (dt/2) g(x_n). The check adds back (dt/2) times the
analytic acceleration 1.5 a^2 sin(2 pi q)/(2 pi), with dt the last step
before the snapshot read from the "Fine step" lines of RUNDIR/log.txt (a
run with ncontrol = 1 and nsubcycle = 1, so that every particle takes the
same step and every step is printed). Errors are measured in units of the wave's
amplitude at that expansion factor (displacement (a/across)/(2 pi), velocity
a^1.5/across/(2 pi)); the worst error over all particles, axes and
snapshots is printed per run, and must stay below --tol (default 0.01).
"""
import argparse
import glob
import math
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import snapshot  # noqa: E402
import zeldovich_ic as zel  # noqa: E402


def wrap(d):
    """Periodic difference in a unit box."""
    return d - round(d)


def steps(run):
    """(t, dt) of every fine step printed in the run's log."""
    out = []
    for line in open(os.path.join(run, 'log.txt')):
        if line.lstrip().startswith('Fine step='):
            f = line.replace('=', ' ').split()
            out.append((float(f[f.index('t') + 1]), float(f[f.index('dt') + 1])))
    return out


def last_step(log_steps, t):
    """Length of the step that ended at time t."""
    best = min(log_steps, key=lambda s: abs(s[0] + s[1] - t))
    if abs(best[0] + best[1] - t) > 1e-3 * best[1]:
        raise SystemExit(f'no printed step ends at t = {t}')
    return best[1]


def check_run(run, across, tol):
    outs = sorted(glob.glob(os.path.join(run, 'output_*')))
    if len(outs) < 2:
        print(f'FAIL: {run}: {len(outs)} snapshots, need the start and at least one more')
        return None, False
    first = snapshot.info(outs[0])
    boxlen = first['boxlen']
    a0 = first['aexp']
    n = 2 ** int(first['levelmin'])
    start = snapshot.particles(outs[0])
    # The particles start on the cell centres (i - 1/2)/n: the inverse map
    # of the first snapshot, rounded to that lattice, names each one's q.
    q = {i: (math.floor(zel.lagrangian(p[0][0] / boxlen, a0, across) * n) + 0.5) / n
         for i, p in start.items()}
    transverse = {i: (p[0][1] / boxlen, p[0][2] / boxlen) for i, p in start.items()}
    log_steps = steps(run)
    worst, ok = 0.0, True
    for out in outs:
        info = snapshot.info(out)
        a = info['aexp']
        half = 0.5 * last_step(log_steps, info['time'])
        if a >= across:
            continue
        parts = snapshot.particles(out)
        if parts.keys() != q.keys():
            print(f'FAIL: {out}: {len(parts)} particles, not the {len(q)} of the start')
            return None, False
        ax, av = zel.displacement_amplitude(a, across), zel.velocity_amplitude(a, across)
        ex = ev = 0.0
        for i, (x, v, _, _) in parts.items():
            ex = max(ex, abs(wrap(x[0] / boxlen - zel.position(q[i], a, across))) / ax,
                     abs(wrap(x[1] / boxlen - transverse[i][0])) / ax,
                     abs(wrap(x[2] / boxlen - transverse[i][1])) / ax)
            synced = v[0] / boxlen + half * zel.acceleration(q[i], a, across)
            ev = max(ev, abs(synced - zel.velocity(q[i], a, across)) / av,
                     abs(v[1]) / boxlen / av, abs(v[2]) / boxlen / av)
        print(f'{run}: a = {a:.4f}: worst position error {ex:.2e}, velocity error {ev:.2e} '
              f'of the amplitude')
        worst = max(worst, ex, ev)
    if worst >= tol:
        print(f'FAIL: {run}: worst error {worst:.2e} of the amplitude, tolerance {tol}')
        ok = False
    return worst, ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('runs', nargs='+')
    ap.add_argument('--across', type=float, default=1.0)
    ap.add_argument('--tol', type=float, default=0.01)
    args = ap.parse_args()
    ok = True
    worst = 0.0
    for run in args.runs:
        w, good = check_run(run, args.across, args.tol)
        ok = ok and good
        if w is not None:
            worst = max(worst, w)
    print(f'worst error over all runs: {worst:.2e} of the amplitude (tolerance {args.tol})')
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
