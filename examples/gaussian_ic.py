#!/usr/bin/env python3
"""Grafic initial conditions of a Gaussian random field in an Einstein-de
Sitter box, for a cosmological dark-matter run.

The linear density contrast today is a Gaussian random field of power
spectrum P(k) = A k^ns T(k)^2, with the transfer function of Bardeen, Bond,
Kaiser & Szalay (1986, eq. G3) for shape parameter Gamma = omega_m h, and A
fixed so that the rms contrast in spheres of 8 h^-1 Mpc is sigma8. The field
is drawn on the n^3 grid as white noise in real space (a fixed seed, Python's
Mersenne twister), transformed, shaped by sqrt(P(k) / V) and given the
Zel'dovich (1970) displacement psi(k) = i k delta(k) / k^2; growth D = a.
The discrete transforms are a plain radix-2 FFT written here (no numpy).

  gaussian_ic.py [--n N] [--box L] [--astart A] [--sigma8 S] [--seed K]
                 [--gauge comoving|poisson] OUTDIR

writes OUTDIR/ic_deltab, ic_velcx, ic_velcy, ic_velcz for a run with
levelmin = log2 N and one coarse cell. With --gauge poisson, for a
relativistic run, it also writes the displacements in ic_poscx, ic_poscy,
ic_poscz (h^-1 Mpc), each mode's carrying the Poisson-gauge term of the
particle count, 1 + 7.5 (aH / k c)^2 in Einstein-de Sitter; the velocity
cubes stay those of the comoving-gauge density, which in Einstein-de
Sitter are also the Poisson-gauge coordinate velocities. The dark-matter particles and, in a
run with gas, the baryons read the same cubes (the gas its mean density from
omega_b of the namelist).
"""
import cmath
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grafic  # noqa: E402


def fft(a, sign):
    """In-place iterative radix-2 transform of the list a (length a power of
    two): sum_j a_j exp(sign 2 pi i j k / n), unnormalised."""
    n = len(a)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    size = 2
    while size <= n:
        w = cmath.exp(sign * 2j * math.pi / size)
        half = size // 2
        for start in range(0, n, size):
            wk = 1.0
            for k in range(start, start + half):
                u, v = a[k], a[k + half] * wk
                a[k], a[k + half] = u + v, u - v
                wk *= w
        size *= 2
    return a


def fft3(cube, n, sign):
    """3D transform of a flat list indexed i + n (j + n k), in place."""
    for axis_stride in (1, n, n * n):
        for base in range(n * n * n):
            # Visit each line once: its first element has index 0 along the axis.
            if (base // axis_stride) % n != 0:
                continue
            idx = [base + m * axis_stride for m in range(n)]
            line = fft([cube[t] for t in idx], sign)
            for t, val in zip(idx, line):
                cube[t] = val
    return cube


def bbks(k, gamma):
    """BBKS transfer function, k in h/Mpc."""
    q = k / gamma
    if q == 0.0:
        return 1.0
    return (math.log(1.0 + 2.34 * q) / (2.34 * q) *
            (1.0 + 3.89 * q + (16.1 * q) ** 2 + (5.46 * q) ** 3 + (6.71 * q) ** 4) ** -0.25)


def power_shape(k, gamma, ns):
    return k ** ns * bbks(k, gamma) ** 2


def sigma_r(r, gamma, ns):
    """rms contrast in top-hat spheres of radius r (h^-1 Mpc) for A = 1:
    (1 / 2 pi^2) int P W^2 k^2 dk by the midpoint rule in ln k."""
    total, steps = 0.0, 4000
    lo, hi = math.log(1e-5), math.log(1e3)
    dl = (hi - lo) / steps
    for s in range(steps):
        k = math.exp(lo + (s + 0.5) * dl)
        x = k * r
        w = 3.0 * (math.sin(x) - x * math.cos(x)) / x ** 3
        total += power_shape(k, gamma, ns) * w * w * k ** 3 * dl
    return math.sqrt(total / (2.0 * math.pi ** 2))


def write(outdir, n, box, astart, sigma8, seed, h0=70.0, ns=1.0, gauge='comoving'):
    if n < 2 or n & (n - 1):
        raise SystemExit(f'cells per side {n} must be a power of two')
    h = h0 / 100.0
    gamma = 1.0 * h
    amp = (sigma8 / sigma_r(8.0, gamma, ns)) ** 2
    n3 = n ** 3
    vol = box ** 3                                 # (h^-1 Mpc)^3
    rng = random.Random(seed)
    # White noise of unit variance per cell; its transform has <|w_k|^2> = n^3.
    delta = fft3([complex(rng.gauss(0.0, 1.0)) for _ in range(n3)], n, -1)
    kf = 2.0 * math.pi / box                       # h/Mpc
    psi = [[0j] * n3 for _ in range(3)]
    pos = [[0j] * n3 for _ in range(3)] if gauge == 'poisson' else None
    c_kms = 299792.458
    dens = [0j] * n3
    for kk in range(n):
        kz = (kk if kk <= n // 2 else kk - n)
        for jj in range(n):
            ky = (jj if jj <= n // 2 else jj - n)
            for ii in range(n):
                kx = (ii if ii <= n // 2 else ii - n)
                t = ii + n * (jj + n * kk)
                k2 = kx * kx + ky * ky + kz * kz
                if k2 == 0:
                    continue
                k = kf * math.sqrt(k2)
                # delta_k with <|delta_k|^2> = n^6 P / V, so that the inverse
                # sum divided by n^3 has the spectrum P.
                d = delta[t] * math.sqrt(amp * power_shape(k, gamma, ns) * n3 / vol)
                dens[t] = d
                for axis, kc in enumerate((kx, ky, kz)):
                    # A Nyquist component has no sign: drop it for a real psi.
                    if n % 2 == 0 and abs(kc) == n // 2:
                        continue
                    psi[axis][t] = 1j * kf * kc / (kf * kf * k2) * d
                    if pos is not None:
                        # (aH / k c)^2 with aH = 100 a^-1/2 km/s per h^-1 Mpc.
                        gterm = 7.5 * (100.0 / (k * c_kms)) ** 2 / astart
                        pos[axis][t] = psi[axis][t] * (1.0 + gterm)
    scale = astart / n3                            # growth to astart, inverse normalisation
    dens = [v.real * scale for v in fft3(dens, n, +1)]
    disp = [[v.real * scale / h for v in fft3(p, n, +1)] for p in psi]   # Mpc
    dx = box / h / n                               # Mpc
    hdr = grafic.header(n, dx, astart, 1.0, 0.0, h0)
    vfact = grafic.velocity_factor(astart, 1.0, 0.0, h0)

    def plane(field, factor=1.0):
        return lambda k: [factor * field[i + n * (j + n * k)] for j in range(n) for i in range(n)]
    grafic.write_set(outdir, hdr, n, plane(dens), plane(disp[0], vfact), plane(disp[1], vfact),
                     plane(disp[2], vfact))
    if pos is not None:
        for axis, p in enumerate(pos):
            field = [v.real * scale for v in fft3(p, n, +1)]   # h^-1 Mpc
            grafic.write_cube(os.path.join(outdir, 'ic_posc' + 'xyz'[axis]), hdr, n,
                              (plane(field)(k) for k in range(n)))
    rms = math.sqrt(sum(v * v for v in dens) / n3)
    dmax = max(max(abs(v) for v in d) for d in disp) / dx
    return rms, dmax


def main():
    ap = grafic.arguments(__doc__, box=64.0)
    ap.add_argument('--sigma8', type=float, default=0.8, help='rms contrast in 8 h^-1 Mpc spheres today')
    ap.add_argument('--seed', type=int, default=4242, help='seed of the white noise')
    ap.add_argument('--gauge', choices=('comoving', 'poisson'), default='comoving',
                    help='poisson: also the particle displacements with the Poisson-gauge term')
    args = ap.parse_args()
    rms, dmax = write(args.outdir, args.n, args.box, args.astart, args.sigma8, args.seed, gauge=args.gauge)
    print(f'rms density contrast per cell at astart {rms:.4f}; largest displacement {dmax:.3f} cells')


if __name__ == '__main__':
    main()
