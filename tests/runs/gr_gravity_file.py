#!/usr/bin/env python3
"""Checks the density column of a relativistic gravity file.

  gr_gravity_file.py <snapshot dir> <nout> <ncpu>
      every ghost cell's rho (the deposit the file keeps) equals the rho its
      owner writes for the same cell; cells are matched by level, grid centre
      and child position through the mesh files. Exit status 1 otherwise.
"""
import sys
from pathlib import Path

from meshfile import MeshFile, ints, reals, records

# Field records per child position with relativistic gravity, and where rho
# sits among them: phi, f 1..3, gr_pot 5..10, rho, gr_mat2 1..4.
NREC, RHO = 15, 10


def gravity_lists(path):
    """data, records and, per level, the (count, first field record) of each list."""
    data = Path(path).read_bytes()
    recs = records(data)
    lists, i = {}, 4
    while i < len(recs):
        level, count = ints(data, recs[i])[0], ints(data, recs[i + 1])[0]
        i += 2
        lists.setdefault(level, []).append((count, i))
        if count > 0:
            i += 8 * NREC
    return data, recs, lists


def main():
    snap, nout, ncpu = Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    own, ghosts = {}, []
    for p in range(1, ncpu + 1):
        mesh = MeshFile(snap / f"amr_{nout:05d}.out{p:05d}")
        data, recs, lists = gravity_lists(snap / f"grav_{nout:05d}.out{p:05d}")
        for (level, b), k in sorted(mesh.blocks.items()):
            xs = [reals(mesh.data, mesh.recs[k + 3 + d]) for d in range(3)]
            count, first = lists[level][b - 1]
            if count != len(xs[0]):
                print(f"process {p}, level {level}, list {b}: {count} cells in the gravity file, {len(xs[0])} grids")
                return 1
            for ind in range(8):
                rho = reals(data, recs[first + ind * NREC + RHO])
                for i in range(count):
                    key = (level, xs[0][i], xs[1][i], xs[2][i], ind)
                    (own.__setitem__(key, rho[i]) if b == p else ghosts.append((key, rho[i], p)))
    wrong = [(key, v, p) for key, v, p in ghosts if key in own and own[key] != v]
    unmatched = sum(1 for key, _, _ in ghosts if key not in own)
    print(f"{len(ghosts)} ghost cells, {len(wrong)} with another rho than their owner's, {unmatched} without owner")
    for key, v, p in wrong[:3]:
        print(f"  level {key[0]} grid ({key[1]}, {key[2]}, {key[3]}) child {key[4] + 1}: {v} on process {p}, {own[key]} on its owner")
    return 1 if wrong or unmatched or not ghosts else 0


if __name__ == "__main__":
    sys.exit(main())
