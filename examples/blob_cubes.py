#!/usr/bin/env python3
"""Grafic cubes of gas at rest with Gaussian blobs: ic_d holds the density
1 + sum of A exp(-r^2/8) over the blobs (Gaussians of 2 cells width centred
on cells, r the periodic distance in cells), ic_p the unit pressure.

  blob_cubes.py N DIR A,I,J,K [A,I,J,K ...]

N cells per side, blob of amplitude A at cell (I, J, K), counted from 0.
"""
import math
import os
import struct
import sys


def rec(f, b):
    f.write(struct.pack('<i', len(b)))
    f.write(b)
    f.write(struct.pack('<i', len(b)))


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    n, out = int(sys.argv[1]), sys.argv[2]
    blobs = []
    for spec in sys.argv[3:]:
        a, i, j, k = spec.split(',')
        blobs.append((float(a), (int(i), int(j), int(k))))

    def dens(i, j, k):
        r = 1.0
        for a, c in blobs:
            r2 = 0
            for q, cc in zip((i, j, k), c):
                d = abs(q - cc)
                d = min(d, n - d)
                r2 += d * d
            r += a * math.exp(-r2 / 8.0)
        return r

    os.makedirs(out, exist_ok=True)
    for name, f in (('d', dens), ('p', lambda i, j, k: 1.0)):
        with open(os.path.join(out, 'ic_' + name), 'wb') as o:
            rec(o, struct.pack('<3i8f', n, n, n, 1.0, 0, 0, 0, 1.0, 0, 0, 0))
            for k in range(n):
                rec(o, struct.pack('<%df' % (n * n), *[f(i, j, k) for j in range(n) for i in range(n)]))


if __name__ == '__main__':
    main()
