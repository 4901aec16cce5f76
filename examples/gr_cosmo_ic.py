#!/usr/bin/env python3
"""Grafic initial conditions of a small cosmological dark-matter box: the
Zel'dovich approximation (Zel'dovich 1970) of a random field made of a few
dozen plane waves, in an Einstein-de Sitter universe.

The displacement potential is phi(q) = sum_m A_m sin(2 pi k_m . q + theta_m)
over integer wave vectors k_m with 1 <= |k_m| <= kmax, random phases and
amplitudes falling as |k|^-3 (a spectrum of roughly equal power per octave
in the density), normalised so that the density contrast delta = -div psi
of the displacement psi = -grad phi has the requested r.m.s. at astart.
Velocities are those of the growing mode, v = a H f psi (f = 1).

  gr_cosmo_ic.py [--n N] [--astart A0] [--sigma S] [--modes M] [--kmax K]
                 [--box L] [--h0 H] [--seed R] OUTDIR

writes OUTDIR/ic_deltab, ic_velcx, ic_velcy, ic_velcz for N^3 cells.
"""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grafic  # noqa: E402

TWO_PI = 2.0 * math.pi


def modes(count, kmax, seed):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        k = tuple(rng.randint(-kmax, kmax) for _ in range(3))
        kk = math.sqrt(sum(c * c for c in k))
        if kk < 1.0 or kk > kmax:
            continue
        out.append((k, kk ** -3, rng.uniform(0.0, TWO_PI)))
    return out


def write(outdir, n, astart, sigma, count, kmax, box, h0, seed):
    if n < 2 or n & (n - 1):
        raise SystemExit(f'cells per side {n} must be a power of two')
    ms = modes(count, kmax, seed)
    # r.m.s. of delta = sum A |2 pi k|^2 sin(...) is sqrt(sum (A |2 pi k|^2)^2 / 2).
    rms = math.sqrt(sum((a * (TWO_PI * math.sqrt(sum(c * c for c in k))) ** 2) ** 2 for k, a, _ in ms) / 2.0)
    norm = sigma / rms
    dx = box / (h0 / 100.0) / n          # Mpc
    length = n * dx                      # Mpc
    hdr = grafic.header(n, dx, astart, 1.0, 0.0, h0)
    vfact = grafic.velocity_factor(astart, 1.0, 0.0, h0)
    grid = [(i + 0.5) / n for i in range(n)]

    def plane(kz, what):
        z = grid[kz]
        vals = []
        for j in range(n):
            y = grid[j]
            for i in range(n):
                x = grid[i]
                s = 0.0
                for k, a, th in ms:
                    arg = TWO_PI * (k[0] * x + k[1] * y + k[2] * z) + th
                    if what == 3:  # delta = -div psi = lap phi
                        s -= norm * a * (TWO_PI ** 2) * (k[0] ** 2 + k[1] ** 2 + k[2] ** 2) * math.sin(arg)
                    else:          # psi_d = -d_d phi, in Mpc
                        s -= norm * a * TWO_PI * k[what] * math.cos(arg) * length
                vals.append(s if what == 3 else vfact * s)
        return vals

    grafic.write_set(outdir, hdr, n, lambda k: plane(k, 3), lambda k: plane(k, 0), lambda k: plane(k, 1),
                     lambda k: plane(k, 2))


def main():
    ap = grafic.arguments(__doc__, box=32.0)
    ap.add_argument('--sigma', type=float, default=0.05, help='r.m.s. density contrast at astart')
    ap.add_argument('--modes', type=int, default=40, help='number of plane waves')
    ap.add_argument('--kmax', type=int, default=6, help='largest wave number (per box length)')
    ap.add_argument('--h0', type=float, default=70.0, help='H0 in km/s/Mpc')
    ap.add_argument('--seed', type=int, default=1, help='random seed')
    args = ap.parse_args()
    write(args.outdir, args.n, args.astart, args.sigma, args.modes, args.kmax, args.box, args.h0, args.seed)


if __name__ == '__main__':
    main()
