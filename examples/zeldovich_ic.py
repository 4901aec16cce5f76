#!/usr/bin/env python3
"""Grafic initial conditions of a Zel'dovich pancake: one plane-wave mode
along x in an Einstein-de Sitter box (omega_m = 1, omega_l = 0), and its
analytic solution.

A particle of Lagrangian coordinate q (box units, 0 <= q < 1) sits at

    x(q, a) = q + (a / a_cross) sin(2 pi q) / (2 pi)

with y and z fixed. The map is exact in one dimension until shell crossing
(Zel'dovich 1970), which happens at q = 1/2 (where the pancake forms) when
a = a_cross. The growth factor is D = a, so in the code's super-comoving
units (d tau = H0 dt / a^2, velocities in box units per unit tau, with
a(tau) = (1 - tau/2)^-2) the velocity is

    u(q, a) = dx/dtau = a^(3/2) (1 / a_cross) sin(2 pi q) / (2 pi),

and its acceleration, which the self-gravity of the particles must supply,
is 1.5 a^2 (1 / a_cross) sin(2 pi q) / (2 pi).

  zeldovich_ic.py [--n N] [--across A] [--astart A0] [--box L] [--h0 H] OUTDIR

writes OUTDIR/ic_deltab, ic_velcx, ic_velcy, ic_velcz for N^3 cells (a run
with levelmin = log2 N and one coarse cell) of a box of L h^-1 Mpc starting
at astart, with shell crossing at a = across. The result in box units does
not depend on L or H0.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grafic  # noqa: E402

TWO_PI = 2.0 * math.pi


def position(q, a, across):
    """Analytic x of the particle of Lagrangian coordinate q at a (box units)."""
    return q + (a / across) * math.sin(TWO_PI * q) / TWO_PI


def velocity(q, a, across):
    """Analytic dx/dtau of the same particle in the code's units."""
    return a ** 1.5 / across * math.sin(TWO_PI * q) / TWO_PI


def acceleration(q, a, across):
    """Analytic d2x/dtau2 = 1.5 a^2 (1 / a_cross) sin(2 pi q) / (2 pi)."""
    return 1.5 * a * a / across * math.sin(TWO_PI * q) / TWO_PI


def displacement_amplitude(a, across):
    return (a / across) / TWO_PI


def velocity_amplitude(a, across):
    return a ** 1.5 / across / TWO_PI


def lagrangian(x, a, across):
    """Invert x = position(q, a) for q before shell crossing (a < across),
    where the map is monotonic: Newton steps from q = x."""
    if a >= across:
        raise ValueError('the map has no inverse after shell crossing')
    q = x
    for _ in range(60):
        g = position(q, a, across) - x
        dg = 1.0 + (a / across) * math.cos(TWO_PI * q)
        step = g / dg
        q -= step
        if abs(step) < 1e-15:
            break
    return q % 1.0


def write(outdir, n, across, astart, box=64.0, h0=70.0):
    if not 0.0 < astart < across:
        raise SystemExit(f'astart {astart} must lie in (0, across = {across})')
    if n < 2 or n & (n - 1):
        raise SystemExit(f'cells per side {n} must be a power of two')
    dx = box / (h0 / 100.0) / n          # Mpc
    length = n * dx                      # Mpc
    hdr = grafic.header(n, dx, astart, 1.0, 0.0, h0)
    vfact = grafic.velocity_factor(astart, 1.0, 0.0, h0)
    row_psi, row_delta = [], []
    for i in range(n):
        q = (i + 0.5) / n
        # Comoving displacement in Mpc and linear density contrast at astart.
        row_psi.append(length * (astart / across) * math.sin(TWO_PI * q) / TWO_PI)
        row_delta.append(-(astart / across) * math.cos(TWO_PI * q))
    plane_v = [vfact * p for p in row_psi] * n
    plane_d = row_delta * n
    grafic.write_set(outdir, hdr, n, lambda k: plane_d, lambda k: plane_v, None, None)


def main():
    ap = grafic.arguments(__doc__, box=64.0)
    ap.add_argument('--across', type=float, default=1.0, help='expansion factor of shell crossing')
    ap.add_argument('--h0', type=float, default=70.0, help='H0 in km/s/Mpc')
    args = ap.parse_args()
    write(args.outdir, args.n, args.across, args.astart, args.box, args.h0)


if __name__ == '__main__':
    main()
