#!/usr/bin/env python3
"""Compare the final particle positions of two runs of the same grafic
initial conditions made on different numbers of processes.

  cosmo_compare.py [--tol T] RUN_A RUN_B

Identities of grafic particles are numbered in process order, so they differ
between process counts: each particle is named instead by its Lagrangian
cell, the lattice point (i - 1/2)/n nearest to its position in the run's
first snapshot (taken after the first step, when every particle is still far
less than half a cell from its lattice point; a particle that is not, or two
particles on one lattice point, is an error). The last snapshots of the two
runs are then compared particle by particle: the largest periodic distance
and the rms distance are printed in units of the finest cell (levelmax),
and the largest must stay below T of those cells (default 0.1).
"""
import argparse
import glob
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import snapshot  # noqa: E402


def by_lattice(run):
    outs = sorted(glob.glob(os.path.join(run, 'output_*')))
    if len(outs) < 2:
        raise SystemExit(f'{run}: {len(outs)} snapshots, need the first and a last one')
    info = snapshot.info(outs[0])
    n = 2 ** int(info['levelmin'])
    boxlen = info['boxlen']
    first = snapshot.particles(outs[0])
    name = {}
    for i, (x, _, _, _) in first.items():
        cell = []
        for d in range(3):
            u = x[d] / boxlen * n - 0.5
            k = round(u)
            if abs(u - k) > 0.45:
                raise SystemExit(f'{run}: particle {i} is {abs(u - k):.2f} cells from its lattice point')
            cell.append(k % n)
        key = tuple(cell)
        if key in name.values():
            raise SystemExit(f'{run}: two particles on lattice point {key}')
        name[i] = key
    last = snapshot.particles(outs[-1])
    return {name[i]: p[0] for i, p in last.items()}, snapshot.info(outs[-1]), boxlen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('runs', nargs=2)
    ap.add_argument('--tol', type=float, default=0.1)
    args = ap.parse_args()
    (a, ia, boxlen), (b, ib, _) = by_lattice(args.runs[0]), by_lattice(args.runs[1])
    if a.keys() != b.keys():
        raise SystemExit('the runs do not hold the same particles')
    if abs(ia['aexp'] - ib['aexp']) > 1e-12:
        raise SystemExit(f'the last snapshots are at a = {ia["aexp"]} and {ib["aexp"]}')
    finest = boxlen * 0.5 ** int(ia['levelmax'])
    worst, sq = 0.0, 0.0
    for k, xa in a.items():
        d2 = 0.0
        for d in range(3):
            t = (xa[d] - b[k][d]) / boxlen
            t -= round(t)
            d2 += (t * boxlen) ** 2
        worst = max(worst, math.sqrt(d2))
        sq += d2
    rms = math.sqrt(sq / len(a))
    print(f'a = {ia["aexp"]:.4f}: {len(a)} particles, largest distance {worst / finest:.3e}, '
          f'rms {rms / finest:.3e} finest cells (tolerance {args.tol})')
    sys.exit(0 if worst / finest < args.tol else 1)


if __name__ == '__main__':
    main()
