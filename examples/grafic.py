"""Writing grafic initial-condition cubes in plain Python (no numpy).

A grafic cube is a file of sequential records, each framed by its 4-byte
little-endian byte count before and after the payload: one header record
(n1, n2, n3 as int32; dx in Mpc, three offsets in Mpc, astart, omega_m,
omega_l and H0 in km/s/Mpc as float32), then one record per plane
k = 1..n3 holding n1*n2 float32 values with i1 running fastest. Value
(i1, i2, i3) belongs to the cell centred at ((i - 1/2) dx) along each axis.

The dark-matter reader expects, in one directory, ic_deltab (its header sets
the geometry and cosmology), ic_velcx, ic_velcy and ic_velcz: the proper
peculiar velocity in km/s of the particle that starts at each cell centre.
For the growing mode of linear theory (Zel'dovich 1970) a comoving
displacement psi in Mpc goes with the velocity v = a H(a) f(a) psi, so the
reader recovers psi as v / (a H f) at astart.
"""
import argparse
import math
import os
import struct


def header(n, dx, astart, omega_m, omega_l, h0, offset=(0.0, 0.0, 0.0)):
    return struct.pack('<3i8f', n, n, n, dx, offset[0], offset[1], offset[2],
                       astart, omega_m, omega_l, h0)


def write_cube(path, hdr, n, planes):
    """Write one cube: planes yields n planes, each a sequence of n*n
    floats with the first index fastest."""
    with open(path, 'wb') as out:
        out.write(struct.pack('<i', len(hdr)) + hdr + struct.pack('<i', len(hdr)))
        count = 0
        for plane in planes:
            if len(plane) != n * n:
                raise ValueError(f'{path}: plane of {len(plane)} values, expected {n * n}')
            rec = struct.pack(f'<{n * n}f', *plane)
            out.write(struct.pack('<i', len(rec)) + rec + struct.pack('<i', len(rec)))
            count += 1
        if count != n:
            raise ValueError(f'{path}: {count} planes, expected {n}')


def velocity_factor(a, omega_m, omega_l, h0):
    """a H(a) f(a) in km/s/Mpc, with f = dlnD/dlna ~ omega_m(a)^0.6 (exact,
    f = 1, in an Einstein-de Sitter universe)."""
    e2 = omega_m / a ** 3 + omega_l + (1.0 - omega_m - omega_l) / a ** 2
    f = 1.0 if omega_m == 1.0 and omega_l == 0.0 else (omega_m / a ** 3 / e2) ** 0.6
    return a * h0 * math.sqrt(e2) * f


def write_set(outdir, hdr, n, deltab, velx, vely, velz):
    """ic_deltab and the three velocity cubes of one level into outdir;
    each field is a function (i, j, k) -> plane-ordered list for plane k,
    or None for a field that is zero everywhere."""
    os.makedirs(outdir, exist_ok=True)
    zero = [0.0] * (n * n)
    for name, field in (('deltab', deltab), ('velcx', velx), ('velcy', vely), ('velcz', velz)):
        planes = (zero if field is None else field(k) for k in range(n))
        write_cube(os.path.join(outdir, 'ic_' + name), hdr, n, planes)


def arguments(doc, box):
    """The command line every generator shares: the output directory, cells
    per side, starting expansion factor and box size (default box); each
    generator adds its own options to the parser returned."""
    ap = argparse.ArgumentParser(description=doc.split('\n\n')[0])
    ap.add_argument('outdir')
    ap.add_argument('--n', type=int, default=32, help='cells per side (power of two)')
    ap.add_argument('--astart', type=float, default=0.05, help='starting expansion factor')
    ap.add_argument('--box', type=float, default=box, help='box size in h^-1 Mpc')
    return ap
