#!/usr/bin/env python3
"""Reads and damages the mesh files of a snapshot, for the restart checks.

  meshfile.py grids <snapshot dir> <nout>
      prints one line per grid owned by a process, over all the process
      files of the snapshot: level and centre, sorted (a mesh that does not
      depend on the number of processes prints the same lines).
  meshfile.py flip <file> <what> [level]
      changes one byte of the file: <what> is nstep_coarse, t, boxlen,
      count (the first nonzero grid count), father, nbor or xg (of the first
      grid of this process's own list on the level given).

A file is a sequence of records framed by 4-byte little-endian byte counts.
"""
import struct
import sys
from pathlib import Path


def records(data):
    """(payload offset, payload length) of every record."""
    out, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from("<i", data, pos)
        out.append((pos + 4, n))
        pos += 8 + n
    return out


def ints(data, rec):
    off, n = rec
    return list(struct.unpack_from("<%di" % (n // 4), data, off))


def reals(data, rec):
    off, n = rec
    return list(struct.unpack_from("<%dd" % (n // 8), data, off))


class MeshFile:
    """The header, the lists and where each grid block starts."""

    def __init__(self, path):
        self.data = Path(path).read_bytes()
        self.myid = int(str(path)[-5:])
        r = records(self.data)
        self.recs = r
        self.ncpu = ints(self.data, r[0])[0]
        self.nlev = ints(self.data, r[3])[0]
        self.nbound = ints(self.data, r[5])[0]
        numbl = ints(self.data, r[21])  # (ncpu, nlevelmax), first index fastest
        k = 23 + (3 if self.nbound > 0 else 0)  # free list record
        ordering = self.data[r[k + 1][0]:r[k + 1][0] + r[k + 1][1]].decode().strip()
        k += 2 + (5 if ordering == "bisection" else 1) + 3
        numbb = []
        if self.nbound > 0:
            numbb = ints(self.data, r[25])
        # blocks[(level, list)] = index of the block's first record
        self.blocks = {}
        for l in range(1, self.nlev + 1):
            for b in range(1, self.ncpu + self.nbound + 1):
                if b <= self.ncpu:
                    n = numbl[(l - 1) * self.ncpu + b - 1]
                else:
                    n = numbb[(l - 1) * self.nbound + b - self.ncpu - 1]
                if n > 0:
                    self.blocks[(l, b)] = k
                    k += 37
        self.count_record = 21

    def own_grids(self):
        for (l, b), k in sorted(self.blocks.items()):
            if b != self.myid:
                continue
            xs = [reals(self.data, self.recs[k + 3 + d]) for d in range(3)]
            for i in range(len(xs[0])):
                yield (l, xs[0][i], xs[1][i], xs[2][i])


def grids(snapshot, nout):
    lines = []
    for f in sorted(Path(snapshot).glob("amr_%05d.out*" % nout)):
        lines += ["%d %.17g %.17g %.17g" % g for g in MeshFile(f).own_grids()]
    for line in sorted(lines):
        print(line)


def flip(path, what, level):
    m = MeshFile(path)
    r = m.recs
    if what == "nstep_coarse":
        off = r[14][0] + 4
    elif what == "t":
        off = r[11][0] + 6
    elif what == "boxlen":
        off = r[7][0] + 6
    elif what == "count":
        counts = ints(m.data, r[m.count_record])
        i = next(i for i, n in enumerate(counts) if n > 0)
        off = r[m.count_record][0] + 4 * i
    else:
        k = m.blocks[(level, m.myid)]
        off = r[k + {"father": 6, "nbor": 7, "xg": 3}[what]][0] + (4 if what == "xg" else 0)
    data = bytearray(m.data)
    data[off] ^= 0x01
    Path(path).write_bytes(bytes(data))


if __name__ == "__main__":
    if sys.argv[1] == "grids":
        grids(sys.argv[2], int(sys.argv[3]))
    else:
        flip(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 1)
