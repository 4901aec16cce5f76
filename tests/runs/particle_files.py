#!/usr/bin/env python3
"""Independent reader and checks of the particle files of a snapshot.

  particle_files.py layout  <snapshot dir> <ncpu> <nrecords>
  particle_files.py same    <dir a> <dir b> <ncpu a> <ncpu b>
  particle_files.py stream  <snapshot dir> <ncpu> <ic_part> <boxlen>
  particle_files.py set     <file> <record> <entry> <value>
  particle_files.py get     <file> <record> <entry>

layout: every file has the record sizes of the format (17 or 18 records);
same: the particles of the two snapshots, sorted by identity, are bitwise
equal (positions, velocities, masses, levels); stream: every particle sits
at x0 + v t wrapped into the box within 1e-12, for t the snapshot's time,
and every line of the list is there exactly once; set: one value of a
file is changed in place (record 1..18, entry from 1; 8-byte reals in
records 6, 7, 9 to 15 and 18, 4-byte integers elsewhere); get: prints it.
"""
import glob
import math
import os
import struct
import sys


def records(path):
    out = []
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from("<i", data, pos)
        payload = data[pos + 4 : pos + 4 + n]
        (m,) = struct.unpack_from("<i", data, pos + 4 + n)
        if m != n or len(payload) != n:
            raise SystemExit(f"{path}: record {len(out) + 1} is not framed by equal counts")
        out.append(payload)
        pos += 8 + n
    return out


def snapshot_files(d, ncpu):
    files = sorted(glob.glob(os.path.join(d, "part_*.out*")))
    if len(files) != ncpu:
        raise SystemExit(f"{d}: {len(files)} particle files, expected {ncpu}")
    return files


def check_layout(path, ncpu, nrec):
    r = records(path)
    if len(r) != nrec:
        raise SystemExit(f"{path}: {len(r)} records, expected {nrec}")
    sizes = [len(x) for x in r]
    (n,) = struct.unpack("<i", r[2])
    want = [4, 4, 4, 16, 4, 8, 8, 4] + [8 * n] * 7 + [4 * n] * 2 + [8 * n] * (nrec - 17)
    if sizes != want:
        raise SystemExit(f"{path}: record sizes {sizes}, expected {want}")
    if struct.unpack("<i", r[0])[0] != ncpu or struct.unpack("<i", r[1])[0] != 3:
        raise SystemExit(f"{path}: ncpu or ndim wrong")
    levels = struct.unpack(f"<{n}i", r[16])
    if any(lv <= 0 for lv in levels):
        raise SystemExit(f"{path}: a particle without level")
    return r


def particles(d, ncpu):
    out = {}
    for path in snapshot_files(d, ncpu):
        r = records(path)
        (n,) = struct.unpack("<i", r[2])
        cols = [struct.unpack(f"<{n}d", r[k]) for k in range(8, 15)]
        ids = struct.unpack(f"<{n}i", r[15])
        lev = struct.unpack(f"<{n}i", r[16])
        for k in range(n):
            if ids[k] in out:
                raise SystemExit(f"{d}: identity {ids[k]} twice")
            # Bit patterns, so that the comparison is exact.
            out[ids[k]] = tuple(struct.pack("<d", c[k]) for c in cols) + (lev[k],)
    return out


def snapshot_time(d):
    info = glob.glob(os.path.join(d, "info_*.txt"))[0]
    for line in open(info):
        if line.startswith("time"):
            return float(line.split("=")[1])
    raise SystemExit(f"{info}: no time")


def main():
    mode = sys.argv[1]
    if mode == "layout":
        d, ncpu, nrec = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        for path in snapshot_files(d, ncpu):
            check_layout(path, ncpu, nrec)
    elif mode == "same":
        a = particles(sys.argv[2], int(sys.argv[4]))
        b = particles(sys.argv[3], int(sys.argv[5]))
        if a.keys() != b.keys():
            raise SystemExit("the snapshots hold different identities")
        bad = [i for i in a if a[i][:7] != b[i][:7]]
        if bad:
            raise SystemExit(f"{len(bad)} particles differ, first identity {min(bad)}")
    elif mode == "stream":
        d, ncpu, ic, boxlen = sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
        got = particles(d, ncpu)
        t = snapshot_time(d)
        lines = [l for l in open(ic) if l.strip()]
        if sorted(got) != list(range(1, len(lines) + 1)):
            raise SystemExit(f"identities are not 1..{len(lines)}")
        worst = 0.0
        for k, line in enumerate(lines, start=1):
            v = [float(s) for s in line.replace(",", " ").split()]
            for dim in range(3):
                x = struct.unpack("<d", got[k][dim])[0]
                exact = (v[dim] + 0.5 * boxlen + v[3 + dim] * t) % boxlen
                dist = abs(x % boxlen - exact)
                worst = max(worst, min(dist, boxlen - dist))
        # Round-off of the steps' sums and of the info file's 15 digits of t.
        if worst > 1e-12:
            raise SystemExit(f"a particle is {worst:.3e} from x0 + v t")
    elif mode in ("set", "get"):
        path, rec, entry = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        data = bytearray(open(path, "rb").read())
        pos = 0
        for _ in range(rec - 1):
            pos += 8 + struct.unpack_from("<i", data, pos)[0]
        real = rec in (6, 7, 9, 10, 11, 12, 13, 14, 15, 18)
        size = 8 if real else 4
        if entry * size > struct.unpack_from("<i", data, pos)[0]:
            raise SystemExit(f"{path}: record {rec} has no entry {entry}")
        fmt, at = ("<d" if real else "<i"), pos + 4 + (entry - 1) * size
        if mode == "get":
            print(struct.unpack_from(fmt, data, at)[0])
        else:
            struct.pack_into(fmt, data, at, float(sys.argv[5]) if real else int(sys.argv[5]))
            open(path, "wb").write(bytes(data))
    else:
        raise SystemExit(f"unknown mode {mode}")


main()
