#!/usr/bin/env python3
"""Grafic cubes of isothermal gas (G = c_s = 1) holding critical
Bonnor-Ebert spheres with their density raised by 10%, in a uniform medium
at the density (so the pressure) of the unperturbed sphere's edge.

  bonnor_ebert_ic.py N DIR RADIUS X,Y,Z [X,Y,Z ...]

N cells per side of the unit box; sphere centres in box units. The profile
is the isothermal Lane-Emden solution psi'' + 2 psi'/xi = exp(-psi),
rho = rho_c exp(-psi), integrated here to the critical xi = 6.451, where
rho_c = (xi / radius)^2 / (4 pi). Prints rho_c and the medium's density.
"""
import math
import os
import struct
import sys

XI_CRIT = 6.451


def lane_emden(xi_end, h=1e-4):
    """(xi, psi) on a grid of step h from 0 to xi_end, by RK4."""
    xi, psi, dpsi = h, h * h / 6.0, h / 3.0  # series start psi = xi^2/6
    out = [(0.0, 0.0), (xi, psi)]

    def f(x, y, dy):
        return dy, math.exp(-y) - 2.0 * dy / x

    while xi < xi_end:
        k1 = f(xi, psi, dpsi)
        k2 = f(xi + h / 2, psi + h / 2 * k1[0], dpsi + h / 2 * k1[1])
        k3 = f(xi + h / 2, psi + h / 2 * k2[0], dpsi + h / 2 * k2[1])
        k4 = f(xi + h, psi + h * k3[0], dpsi + h * k3[1])
        psi += h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0])
        dpsi += h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1])
        xi += h
        out.append((xi, psi))
    return out, h


def rec(f, b):
    f.write(struct.pack('<i', len(b)))
    f.write(b)
    f.write(struct.pack('<i', len(b)))


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    n, out, radius = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    centres = [tuple(float(v) for v in c.split(',')) for c in sys.argv[4:]]
    table, h = lane_emden(XI_CRIT)
    rho_c = (XI_CRIT / radius) ** 2 / (4.0 * math.pi)
    rho_edge = rho_c * math.exp(-table[-1][1])

    def dens(i, j, k):
        x = ((i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n)
        for c in centres:
            r = math.sqrt(sum(min(abs(a - b), 1 - abs(a - b)) ** 2 for a, b in zip(x, c)))
            if r < radius:
                xi = r / radius * XI_CRIT
                m = min(int(xi / h), len(table) - 2)
                (x0, p0), (x1, p1) = table[m], table[m + 1]
                psi = p0 + (p1 - p0) * (xi - x0) / (x1 - x0)
                return 1.1 * rho_c * math.exp(-psi)
        return rho_edge

    os.makedirs(out, exist_ok=True)
    cube = [[[dens(i, j, k) for i in range(n)] for j in range(n)] for k in range(n)]
    # Isothermal with c_s = 1: the pressure is the density.
    for name in ('d', 'p'):
        with open(os.path.join(out, 'ic_' + name), 'wb') as o:
            rec(o, struct.pack('<3i8f', n, n, n, 1.0, 0, 0, 0, 1.0, 0, 0, 0))
            for k in range(n):
                rec(o, struct.pack('<%df' % (n * n), *[v for row in cube[k] for v in row]))
    print(repr(rho_c), repr(rho_edge))


if __name__ == '__main__':
    main()
