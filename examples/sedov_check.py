#!/usr/bin/env python3
"""Checks a Sedov-Taylor blast run against the similarity solution.

  sedov_check.py RUNDIR --gamma G [--energy E] [--rho0 R] [--p0 P]
                 [--centre X Y Z] [--tstart T] [--tol 0.02]
                 [--compare OTHER_RUNDIR]

For every snapshot output_NNNNN under RUNDIR taken after the start:
- the shock radius, at the peak of the spherically averaged density (right
  behind the shock), follows R = xi0 (E t^2 / rho0)^(1/5) within the
  relative tolerance; xi0 comes from the energy integral of the
  self-similar solution, integrated here;
- the total energy equals the blast energy plus the ambient thermal energy
  of the box to 1e-8 relative;
- the finest cells sit on the shock: cells within one finest cell of the
  radius found are of the finest level, and in the last snapshot none lies
  inside a third of it (the mesh has coarsened where the blast started).
With --tstart, the blast starts at time T (a restart): only snapshots taken
later are checked, at blast time t - T.
With --compare, the leaf cells of each snapshot equal those of the other run
(another process count) to round-off.
"""
import argparse
import glob
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import snapshot  # noqa: E402


def sedov_xi0(gamma, n=20000):
    """xi0 of the spherical blast (Sedov 1959; Landau & Lifshitz, Fluid
    Mechanics, sec. 106). With lam = r/R, velocity U phi, density rho0 psi and
    pressure rho0 U^2 pi behind a strong shock of speed U = 2R/(5t), the Euler
    equations become three ODEs in lam, integrated inward from the shock
    (RK4). The energy E = (16 pi/25) xi0^5 E I, with I the integral over lam
    of (psi phi^2/2 + pi/(gamma-1)) lam^2, gives xi0 = (25/(16 pi I))^(1/5)."""
    g = gamma

    def deriv(lam, y):
        phi, psi, pr = y
        w = phi - lam
        r1 = -2.0 * psi * phi / lam          # continuity
        r2 = 1.5 * phi                       # momentum
        r3 = 3.0 / w                         # entropy along the flow
        b = (r2 - pr * r3 / psi - pr * g * r1 / (w * psi * psi)) / (w - pr * g / (w * psi))
        a = (r1 - psi * b) / w
        c = pr * (r3 + g * a / psi)
        return (b, a, c)

    def energy_density(lam, y):
        phi, psi, pr = y
        return (0.5 * psi * phi * phi + pr / (g - 1.0)) * lam * lam

    y = [2.0 / (g + 1.0), (g + 1.0) / (g - 1.0), 2.0 / (g + 1.0)]  # strong-shock jump
    h = -1.0 / n
    lam = 1.0
    total = 0.0
    f0 = energy_density(lam, y)
    for _ in range(n - 1):
        k1 = deriv(lam, y)
        k2 = deriv(lam + h / 2, [y[i] + h / 2 * k1[i] for i in range(3)])
        k3 = deriv(lam + h / 2, [y[i] + h / 2 * k2[i] for i in range(3)])
        k4 = deriv(lam + h, [y[i] + h * k3[i] for i in range(3)])
        y = [y[i] + h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]) for i in range(3)]
        lam += h
        f1 = energy_density(lam, y)
        total += 0.5 * (f0 + f1) * (-h)
        f0 = f1
    total += 0.5 * f0 * lam
    return (25.0 / (16.0 * math.pi * total)) ** 0.2


def shock_radius(cells, centre, boxlen, dxmin):
    """Radius of the peak of the spherically averaged density, which sits
    right behind the shock: bins of half the finest cell, refined by the
    parabola through the largest bin and its neighbours."""
    width = 0.5 * dxmin
    mass, vol = {}, {}
    for level, x, q in cells:
        r = math.sqrt(sum((x[d] * boxlen - centre[d]) ** 2 for d in range(3)))
        k = int(r / width)
        v = (boxlen * 0.5 ** level) ** 3
        mass[k] = mass.get(k, 0.0) + q[0] * v
        vol[k] = vol.get(k, 0.0) + v
    prof = {k: mass[k] / vol[k] for k in vol}
    kp = max(prof, key=lambda k: prof[k])
    if kp - 1 not in prof or kp + 1 not in prof:
        return None, prof[kp]
    a, b, c = prof[kp - 1], prof[kp], prof[kp + 1]
    off = 0.5 * (a - c) / (a - 2.0 * b + c) if a - 2.0 * b + c != 0.0 else 0.0
    return (kp + 0.5 + off) * width, b


def snapshots(rundir):
    return sorted(glob.glob(os.path.join(rundir, 'output_*')))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('rundir')
    ap.add_argument('--gamma', type=float, required=True)
    ap.add_argument('--energy', type=float, default=1.0)
    ap.add_argument('--rho0', type=float, default=1.0)
    ap.add_argument('--p0', type=float, default=1e-5)
    ap.add_argument('--centre', type=float, nargs=3, default=[0.5, 0.5, 0.5])
    ap.add_argument('--tstart', type=float)
    ap.add_argument('--tol', type=float, default=0.02)
    ap.add_argument('--compare')
    args = ap.parse_args()

    xi0 = sedov_xi0(args.gamma)
    print(f'xi0 = {xi0:.5f} for gamma = {args.gamma}')
    bad = 0
    outs = snapshots(args.rundir)
    checked = 0
    for out in outs:
        inf = snapshot.info(out)
        t = inf['time']
        if args.tstart is not None:
            if t <= args.tstart:
                continue
            t -= args.tstart
        boxlen = inf['boxlen']
        levelmax = int(inf['levelmax'])
        cells = snapshot.leaf_cells(out)
        dxmin = boxlen * 0.5 ** levelmax

        # Total energy: blast plus ambient thermal energy of the box.
        etot = 0.0
        for level, x, q in cells:
            rho, vx, vy, vz, p = q
            etot += (p / (args.gamma - 1.0) + 0.5 * rho * (vx * vx + vy * vy + vz * vz)) * (boxlen * 0.5 ** level) ** 3
        eexp = args.energy + args.p0 / (args.gamma - 1.0) * boxlen ** 3
        erel = abs(etot - eexp) / eexp
        line = f'{os.path.basename(out)}: t = {t:.6g}, {len(cells)} leaf cells, energy error {erel:.2e}'
        if erel > 1e-8:
            print('FAIL: ' + line)
            bad = 1
        rexact = xi0 * (args.energy * t * t / args.rho0) ** 0.2
        if rexact < 8.0 * dxmin:
            # Too early: the blast spans too few cells for a radius.
            print(line)
            continue
        r, peak = shock_radius(cells, args.centre, boxlen, dxmin)
        if r is None:
            print(f'FAIL: {line}: no shock found')
            bad = 1
            continue
        rel = (r - rexact) / rexact
        line += f', shock at {r:.5f} (similarity {rexact:.5f}, {rel:+.2%}), peak density {peak:.3f}'
        ok = abs(rel) <= args.tol

        # Finest cells on the shock, none far behind it.
        near = [c for c in cells
                if abs(math.sqrt(sum((c[1][d] * boxlen - args.centre[d]) ** 2 for d in range(3))) - r) < dxmin]
        finest_near = sum(1 for c in near if c[0] == levelmax)
        inner = sum(1 for c in cells if c[0] == levelmax and
                    math.sqrt(sum((c[1][d] * boxlen - args.centre[d]) ** 2 for d in range(3))) < r / 3.0)
        line += f', {finest_near}/{len(near)} cells at the shock on level {levelmax}, {inner} inside R/3'
        if not near or finest_near != len(near) or (out == outs[-1] and inner != 0):
            ok = False
        print(('' if ok else 'FAIL: ') + line)
        bad |= not ok
        checked += 1

        if args.compare:
            other = os.path.join(args.compare, os.path.basename(out))
            ref = {(c[0], c[1]): c[2] for c in snapshot.leaf_cells(other)}
            mine = {(c[0], c[1]): c[2] for c in cells}
            if ref.keys() != mine.keys():
                print(f'FAIL: {out}: the mesh differs from {other}')
                bad = 1
            else:
                # Largest difference relative to the largest size of each
                # variable in the snapshot.
                size = [max(abs(q[v]) for q in ref.values()) for v in range(5)]
                worst = 0.0
                for k in mine:
                    for v in range(5):
                        worst = max(worst, abs(mine[k][v] - ref[k][v]) / size[v])
                print(f'  against {other}: largest relative difference {worst:.2e}')
                if worst > 1e-10:
                    print('FAIL: the runs differ by more than round-off')
                    bad = 1
    if checked < 3:
        print(f'FAIL: {checked} snapshots after the start, expected at least 3')
        bad = 1
    if not bad:
        print('sedov: all checks passed')
    return bad


if __name__ == '__main__':
    sys.exit(main())
