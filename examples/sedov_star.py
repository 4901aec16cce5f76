#!/usr/bin/env python3
"""A supernova blast from one star: helpers of sedov_star.sh.

  sedov_star.py add-star OUTDIR X Y Z MASS TP LEVEL
      appends one star particle (at rest, birth time TP, level LEVEL) to the
      particle file of process 1 of snapshot OUTDIR; stars are numbered
      1..nstar_tot, so it takes identity nstar_tot + 1 and the star count of
      every particle file grows by one;
  sedov_star.py time OUTDIR
      prints the snapshot's time with all its digits;
  sedov_star.py mass UNITS_TIME ETA_SN
      prints the star mass whose ejecta carry energy 1 in code units:
      eta_sn * mass * esn = 1, esn = 1e51 erg per 2e34 g in code units
      (length unit 1 cm).
"""
import glob
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import snapshot  # noqa: E402


def framed(payload):
    n = struct.pack('<i', len(payload))
    return n + payload + n


def add_star(outdir, x, mass, tp, level):
    files = sorted(glob.glob(os.path.join(outdir, 'part_*.out*')))
    for path in files[1:]:
        rec = snapshot.records(path)
        rec[4] = struct.pack('<i', snapshot.ints(rec[4])[0] + 1)
        with open(path, 'wb') as f:
            for r in rec:
                f.write(framed(r))
    path = files[0]
    rec = snapshot.records(path)
    if len(rec) != 18:
        raise SystemExit(f'{path}: {len(rec)} records, expected 18 (a run with stars)')
    (nstar,) = snapshot.ints(rec[4])
    rec[4] = struct.pack('<i', nstar + 1)
    (n,) = struct.unpack('<i', rec[2])
    rec[2] = struct.pack('<i', n + 1)
    for d in range(3):
        rec[8 + d] += struct.pack('<d', x[d])
        rec[11 + d] += struct.pack('<d', 0.0)
    rec[14] += struct.pack('<d', mass)
    rec[15] += struct.pack('<i', nstar + 1)
    rec[16] += struct.pack('<i', level)
    rec[17] += struct.pack('<d', tp)
    with open(path, 'wb') as f:
        for r in rec:
            f.write(framed(r))
    # The header counts the snapshot's particles: one more in all and one
    # more star (the dark matter, the total less the star count, is as it was).
    header = sorted(glob.glob(os.path.join(outdir, 'header_*.txt')))[0]
    with open(header) as f:
        lines = f.read().split('\n')
    for k in (1, 5):
        old = lines[k]
        lines[k] = str(int(old) + 1).rjust(len(old))
    with open(header, 'w') as f:
        f.write('\n'.join(lines))


def main():
    cmd = sys.argv[1]
    if cmd == 'add-star':
        outdir = sys.argv[2]
        x = [float(v) for v in sys.argv[3:6]]
        add_star(outdir, x, float(sys.argv[6]), float(sys.argv[7]), int(sys.argv[8]))
    elif cmd == 'time':
        print(repr(snapshot.info(sys.argv[2])['time']))
    elif cmd == 'mass':
        ut, eta = float(sys.argv[2]), float(sys.argv[3])
        scale_v = 1.0 / ut
        esn = 5e16 / (scale_v * scale_v)
        print(repr(1.0 / (eta * esn)))
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
