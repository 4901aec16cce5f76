#!/usr/bin/env python3
"""Checks of movie frames against the snapshots written in the same step.

  movie_check.py project <run dir>           maps equal the projection of the snapshot
  movie_check.py same    <run a> <run b> [first frame]   frames of both runs agree

The run (tests/runs/movie.sh) has a uniform 32^3 mesh of a unit box and
dark-matter particles, a snapshot at every coarse step, frames of 64 x 64
pixels along "z" (movie1, method "sum") and "x" (movie2, method
"mean_vol") over the whole box, with the maps "dens" and "dm" and the square
footprint. Each frame is compared with this script's own projection of the
snapshot that carries the frame's time: a leaf cell of size h covers the
pixels whose centres lie within h/2 of its centre on both map axes, with
weight 1 ("sum") or (pixel/footprint)^2 h^3 ("mean_vol", the map then
divided by the summed weight, the particle map too); a particle adds its mass
to the pixel that holds it. 4-byte map values: agreement to 1e-6 relative.
"""
import functools
import glob
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'examples'))
import snapshot  # noqa: E402

NW = NH = 64


def read_map(path):
    rec = snapshot.records(path)
    stamp = struct.unpack('<4d', rec[0])
    nw, nh = struct.unpack('<2i', rec[1])
    return stamp, (nw, nh), list(struct.unpack(f'<{nw * nh}f', rec[2]))


@functools.lru_cache(maxsize=None)
def particles(outdir):
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    out = []
    for path in sorted(glob.glob(os.path.join(outdir, f'part_{num}.out*'))):
        r = snapshot.records(path)
        n = struct.unpack('<i', r[2])[0]
        xs = [struct.unpack(f'<{n}d', r[8 + d]) for d in range(3)]
        m = struct.unpack(f'<{n}d', r[14])
        out.extend(zip(xs[0], xs[1], xs[2], m))
    return tuple(out)


@functools.lru_cache(maxsize=None)
def leaf_cells(outdir):
    return tuple(snapshot.leaf_cells(outdir))


def project(outdir, axis, method):
    """(dens map, dm map, summed gas mass) of the snapshot, pixel (i, j) at (j-1) NW + i - 1."""
    hor, ver = (1, 2) if axis == 'x' else (0, 1)
    dx = 1.0 / NW
    dens = [0.0] * (NW * NH)
    wsum = [0.0] * (NW * NH)
    mass = 0.0
    for level, c, prim in leaf_cells(outdir):
        h = 0.5 ** level
        rho = prim[0]
        mass += rho * h ** 3
        proj = 0.5 * h
        w = 1.0 if method == 'sum' else (dx / proj) ** 2 * h ** 3
        i0 = max(0, int((c[hor] - proj) / dx) - 1)
        j0 = max(0, int((c[ver] - proj) / dx) - 1)
        for i in range(i0, min(NW, i0 + int(2 * proj / dx) + 3)):
            for j in range(j0, min(NH, j0 + int(2 * proj / dx) + 3)):
                pcx, pcy = (i + 0.5) * dx, (j + 0.5) * dx
                if abs(pcx - c[hor]) < proj and abs(pcy - c[ver]) < proj:
                    dens[j * NW + i] += rho * w
                    wsum[j * NW + i] += w
    dm = [0.0] * (NW * NH)
    for x, y, z, m in particles(outdir):
        p = (x, y, z)
        i, j = min(NW, int(p[hor] / dx) + 1), min(NH, int(p[ver] / dx) + 1)
        dm[(j - 1) * NW + i - 1] += m
    if method != 'sum':
        dens = [v / w if w > 0 else v for v, w in zip(dens, wsum)]
        dm = [v / w if w > 0 else v for v, w in zip(dm, wsum)]
    return dens, dm, mass


def snapshot_times(run):
    out = {}
    for d in sorted(glob.glob(os.path.join(run, 'output_*'))):
        out[snapshot.info(d)['time']] = d
    return out


def close(a, b, tol=1e-6):
    scale = max(abs(v) for v in b) or 1.0
    return all(abs(x - y) <= tol * max(abs(y), 1e-3 * scale) for x, y in zip(a, b))


def check_project(run):
    snaps = snapshot_times(run)
    frames = sorted(glob.glob(os.path.join(run, 'movie1', 'dens_*.map')))
    if not frames:
        raise SystemExit(f'{run}: no frame')
    # The first, a middle and the last frame (each projection reads its snapshot).
    frames = sorted({frames[0], frames[len(frames) // 2], frames[-1]})
    checked = 0
    for f1 in frames:
        num = f1[-9:-4]
        for proj, axis, method in ((1, 'z', 'sum'), (2, 'x', 'mean_vol')):
            stamp, size, dens = read_map(os.path.join(run, f'movie{proj}', f'dens_{num}.map'))
            _, size2, dm = read_map(os.path.join(run, f'movie{proj}', f'dm_{num}.map'))
            if size != (NW, NH) or size2 != (NW, NH) or stamp[1:] != (1.0, 1.0, 1.0):
                raise SystemExit(f'{f1}: header {stamp} {size}')
            snap = next((d for t, d in snaps.items() if abs(t - stamp[0]) <= 1e-12 * max(1.0, abs(t))), None)
            if snap is None:
                continue
            rdens, rdm, mass = project(snap, axis, method)
            if not close(dens, rdens):
                raise SystemExit(f'{run}: frame {num} projection {proj}: dens map differs from {snap}')
            if not close(dm, rdm):
                raise SystemExit(f'{run}: frame {num} projection {proj}: dm map differs from {snap}')
            pmass = sum(m for *_, m in particles(snap))
            area = (1.0 / NW) * (1.0 / NH)
            if method == 'mean_vol' and abs(sum(dens) * area * 1.0 - mass) > 1e-6 * mass:
                raise SystemExit(f'{run}: frame {num}: mean density map holds {sum(dens) * area}, gas mass {mass}')
            if method == 'sum' and abs(sum(dm) - pmass) > 1e-6 * pmass:
                raise SystemExit(f'{run}: frame {num}: dm map holds {sum(dm)}, particle mass {pmass}')
            checked += 1
    if checked < 4:
        raise SystemExit(f'{run}: only {checked} projections met a snapshot of their time')
    print(f'{run}: {checked} projections equal the projections of their snapshots; masses conserved')


def check_same(a, b, first=1):
    fa = sorted(os.path.relpath(p, a) for p in glob.glob(os.path.join(a, 'movie*', '*.map')))
    fb = sorted(os.path.relpath(p, b) for p in glob.glob(os.path.join(b, 'movie*', '*.map')))
    fa = [p for p in fa if int(p[-9:-4]) >= first]
    if fa != fb:
        raise SystemExit(f'{a}, {b}: frame files differ: {sorted(set(fa) ^ set(fb))[:6]}')
    for p in fa:
        sa, za, ma = read_map(os.path.join(a, p))
        sb, zb, mb = read_map(os.path.join(b, p))
        if sa != sb or za != zb or not close(ma, mb):
            raise SystemExit(f'{a}, {b}: {p} differs')
    print(f'{a} and {b}: {len(fa)} map files agree (frames {first} on)')


if __name__ == '__main__':
    if sys.argv[1] == 'project':
        check_project(sys.argv[2])
    elif sys.argv[1] == 'same':
        check_same(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    else:
        raise SystemExit(__doc__)
