#!/usr/bin/env python3
"""Checks a Sedov-Taylor blast run against the similarity solution.

  sedov_check.py RUNDIR --gamma G [--energy E] [--rho0 R] [--p0 P]
                 [--tol 0.02] [--compare OTHER_RUNDIR]

For every snapshot output_NNNNN under RUNDIR taken after the start:
- the shock radius, where the spherically averaged density falls to half
  way between its peak and the ambient density outside the peak, follows
  R = xi0 (E t^2 / rho0)^(1/5) within the relative tolerance; xi0 comes from
  the energy integral of the self-similar solution, integrated here;
- the total energy equals the blast energy plus the ambient thermal energy
  of the box to 1e-8 relative;
- the finest cells sit on the shock: cells within one finest cell of the
  radius found are of the finest level, and none lies inside half of it.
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
    (RK4); E = (16 pi/25) xi0^5 rho0 ... fixes xi0 by the energy integral."""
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


def shock_radius(cells, centre, boxlen, dxmin, rho0):
    """Radius where the spherically averaged density, outside its peak,
    falls to (peak + rho0)/2, in bins of half the finest cell."""
    width = 0.5 * dxmin
    mass, vol = {}, {}
    for level, x, q in cells:
        r = math.sqrt(sum((x[d] * boxlen - centre[d]) ** 2 for d in range(3)))
        k = int(r / width)
        v = (boxlen * 0.5 ** level) ** 3
        mass[k] = mass.get(k, 0.0) + q[0] * v
        vol[k] = vol.get(k, 0.0) + v
    kmax = max(vol)
    prof = [mass[k] / vol[k] if k in vol else None for k in range(kmax + 1)]
    kpeak = max((k for k in range(kmax + 1) if prof[k] is not None), key=lambda k: prof[k])
    half = 0.5 * (prof[kpeak] + rho0)
    prev_k = kpeak
    for k in range(kpeak + 1, kmax + 1):
        if prof[k] is None:
            continue
        if prof[k] < half:
            # Linear between the bin centres on either side of the crossing.
            r0, r1 = (prev_k + 0.5) * width, (k + 0.5) * width
            f = (prof[prev_k] - half) / (prof[prev_k] - prof[k])
            return r0 + f * (r1 - r0), prof[kpeak]
        prev_k = k
    return None, prof[kpeak]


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
        if t <= 0.0:
            print(line)
            continue

        rexact = xi0 * (args.energy * t * t / args.rho0) ** 0.2
        r, peak = shock_radius(cells, args.centre, boxlen, dxmin, args.rho0)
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
                    math.sqrt(sum((c[1][d] * boxlen - args.centre[d]) ** 2 for d in range(3))) < 0.5 * r)
        line += f', {finest_near}/{len(near)} cells at the shock on level {levelmax}, {inner} inside R/2'
        if not near or finest_near != len(near) or inner != 0:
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
                worst = max(abs(a - b) / (abs(b) + 1e-30 + abs(ref[k][0]) * 0)
                            if abs(b) > 1e-12 else abs(a - b)
                            for k in mine for a, b in zip(mine[k], ref[k]))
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
