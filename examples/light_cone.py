"""Light-cone shells of a run, read and checked in plain Python.

  light_cone.py ic      <ic dir> <n> <seed>        write n random particles at rest
  light_cone.py exact   <run dir> <ic dir>         every shell is the set of images in the cone
  light_cone.py same    <run dir a> <run dir b>    both runs wrote the same shells
  light_cone.py counts  <run dir> <n>              shell counts against the mean density

The run is flat (omega_m 0.3, omega_l 0.7, h 0.7) with a box of 1000 Mpc/h,
starts at a = 0.9, has no gravity and writes a snapshot every coarse step;
the particles stay where they start. A shell written at coarse step s holds
the images (particle shifted by a multiple of the box) seen from the box
centre inside the cone (half angles 12.5 degrees about the axis fixed by
the angles 25 and 17 degrees) whose comoving distance lies in (d1, d2], the
distances of the redshifts of the snapshot before and of the snapshot at s.
Distances here come from Simpson's rule with 20000 intervals, independent of
the run's Romberg integration (which stops at 1e-6 relative accuracy).
"""
import bisect
import glob
import math
import os
import random
import struct
import sys

OMEGA_M, OMEGA_L, H = 0.3, 0.7, 0.7
BOXLEN_INI = 1000.0  # Mpc/h
LBOX = BOXLEN_INI / H  # Mpc
AEXP_INI = 0.9
THETA_Y = THETA_Z = 12.5
DEG = math.pi / 180.0


def distance(z):
    if z == 0.0:
        return 0.0
    f = lambda x: 1.0 / math.sqrt(OMEGA_M * (1 + x) ** 3 + OMEGA_L)
    n = 20000
    dz = z / n
    s = f(0.0) + f(z) + sum((4.0 if i % 2 else 2.0) * f(i * dz) for i in range(1, n))
    return 299792.5 / (100.0 * H) * s * dz / 3.0


def rotation(theta, phi):
    ct, st, cp, sp = math.cos(theta), math.sin(theta), math.cos(phi), math.sin(phi)
    return ((ct * cp, ct * sp, -st), (-sp, cp, 0.0), (st * cp, st * sp, ct))


def records(path):
    out = []
    with open(path, 'rb') as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from('<i', data, pos)
        (m,) = struct.unpack_from('<i', data, pos + 4 + n)
        if m != n:
            raise SystemExit(f'{path}: record {len(out) + 1} is not framed by equal counts')
        out.append(data[pos + 4:pos + 4 + n])
        pos += 8 + n
    return out


def write_ic(icdir, n, seed):
    """ic_part with n particles at rest, uniform in the box, and the grafic
    header (ic_deltab) that gives the run its cosmology and box."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import grafic
    os.makedirs(icdir, exist_ok=True)
    rng = random.Random(seed)
    with open(os.path.join(icdir, 'ic_part'), 'w') as f:
        for _ in range(n):
            x = [rng.random() - 0.5 for _ in range(3)]
            f.write('%.17g %.17g %.17g 0 0 0 %.17g\n' % (x[0], x[1], x[2], 1.0 / n))
    ncube = 8
    hdr = grafic.header(ncube, LBOX / ncube, AEXP_INI, OMEGA_M, OMEGA_L, 100.0 * H)
    grafic.write_cube(os.path.join(icdir, 'ic_deltab'), hdr, ncube, ([0.0] * ncube * ncube for _ in range(ncube)))


def snapshots(run):
    """(nstep_coarse, aexp) of every snapshot, in order."""
    out = []
    for d in sorted(glob.glob(os.path.join(run, 'output_*'))):
        vals = {}
        for line in open(glob.glob(os.path.join(d, 'info_*.txt'))[0]):
            if '=' in line:
                k, v = line.split('=', 1)
                vals[k.strip()] = v.strip()
        out.append((int(vals['nstep_coarse']), float(vals['aexp'])))
    return out


def shells(run):
    """{nstep: (entries, files)}: entries as (x, y, z, redshift) per file,
    with the checks of the file layout."""
    out = {}
    for d in sorted(glob.glob(os.path.join(run, 'cone_*'))):
        nstep = int(os.path.basename(d).split('_')[1])
        entries, nfiles = [], 0
        for path in sorted(glob.glob(os.path.join(d, 'cone_*.out[0-9]*'))):
            if path.endswith('.txt'):
                continue
            nfiles += 1
            r = records(path)
            ncpu, nstride, npart = (struct.unpack('<i', r[k])[0] for k in range(3))
            txt = open(path + '.txt').read().split()
            nout = int(txt[2])
            if int(txt[0]) != ncpu or int(txt[1]) != 65536 or nstride != 65536 or npart < 1:
                raise SystemExit(f'{path}: header {ncpu} {nstride} {npart} / text {txt}')
            if nout < 1 or (len(r) - 3) != 7 * ((nout + 65535) // 65536):
                raise SystemExit(f'{path}: {len(r) - 3} chunk records for {nout} entries')
            cols = [[] for _ in range(7)]
            for k in range(3, len(r)):
                cols[(k - 3) % 7].extend(struct.unpack(f'<{len(r[k]) // 4}f', r[k]))
            if len(cols[0]) != nout:
                raise SystemExit(f'{path}: {len(cols[0])} entries, the text file says {nout}')
            entries.extend(zip(cols[0], cols[2], cols[4], cols[6]))
        txts = glob.glob(os.path.join(d, 'cone_*.out*.txt'))
        if len(txts) != nfiles:
            raise SystemExit(f'{d}: {nfiles} entry files but {len(txts)} text files')
        out[nstep] = (sorted(entries), nfiles)
    return out


def bounds(run):
    """{nstep: (z1, z2)} of every shell the run should have written."""
    snaps = snapshots(run)
    out = {}
    for (s0, a0), (s1, a1) in zip(snaps, snaps[1:]):
        z1, z2 = 1.0 / a1 - 1.0, 1.0 / a0 - 1.0
        if s1 > 1 and abs(z2 - z1) >= 1e-6 and z2 <= 2.0:
            out[s1] = (z1, z2)
    return out


def images(icdir, dmax):
    """Images of the particles inside the cone closer than dmax: list of
    (distance, x', y', z') in Mpc, with a flag for those within round-off of
    the cone's sides (which either side may count)."""
    rot = rotation(25 * DEG, 17 * DEG)
    ty, tz = math.tan(THETA_Y * DEG), math.tan(THETA_Z * DEG)
    obs = 0.5 * LBOX
    nrep = int(math.ceil(dmax / LBOX)) + 1
    reps = []
    for i in range(-nrep, nrep + 1):
        for j in range(-nrep, nrep + 1):
            for k in range(-nrep, nrep + 1):
                # nearest point of the replica to the observer
                near = [max(0.0, abs((m + 0.5) * LBOX - obs) - 0.5 * LBOX) for m in (i, j, k)]
                if math.sqrt(sum(v * v for v in near)) <= dmax:
                    reps.append((i * LBOX - obs, j * LBOX - obs, k * LBOX - obs))
    out = []
    for line in open(os.path.join(icdir, 'ic_part')):
        v = line.split()
        x0 = [(float(v[d]) + 0.5) * LBOX for d in range(3)]
        for sx, sy, sz in reps:
            r = (x0[0] + sx, x0[1] + sy, x0[2] + sz)
            xp = rot[0][0] * r[0] + rot[0][1] * r[1] + rot[0][2] * r[2]
            if xp <= 1e-5:
                continue
            yp = rot[1][0] * r[0] + rot[1][1] * r[1] + rot[1][2] * r[2]
            zp = rot[2][0] * r[0] + rot[2][1] * r[1] + rot[2][2] * r[2]
            ay, az = abs(yp / xp), abs(zp / xp)
            if ay > ty * (1 + 1e-12) or az > tz * (1 + 1e-12):
                continue
            d = math.sqrt(xp * xp + yp * yp + zp * zp)
            if d > dmax * (1 + 1e-5):
                continue
            edge = ay > ty * (1 - 1e-12) or az > tz * (1 - 1e-12)
            out.append((d, xp, yp, zp, edge))
    return out


def exact(run, icdir):
    want = bounds(run)
    got = shells(run)
    if sorted(got) != sorted(want):
        raise SystemExit(f'{run}: shells at steps {sorted(got)}, expected {sorted(want)}')
    dist = {s: (distance(z1), distance(z2)) for s, (z1, z2) in want.items()}
    imgs = images(icdir, max(d2 for _, d2 in dist.values()))
    total = 0
    for s, (z1, z2) in sorted(want.items()):
        d1, d2 = dist[s]
        # Images within the accuracy of the run's distances (1e-6) of an edge
        # may fall on either side.
        sure, maybe = [], []
        for d, xp, yp, zp, edge in imgs:
            if d1 * (1 - 2e-6) < d <= d2 * (1 + 2e-6):
                z = ((d - d1) * z2 + (d2 - d) * z1) / (d2 - d1)
                e = (xp / LBOX, yp / LBOX, zp / LBOX, z)
                amb = edge or abs(d - d1) <= 2e-6 * d1 or abs(d - d2) <= 2e-6 * d2
                (maybe if amb else sure).append(e)
        entries = got[s][0]
        matched = 0
        used = [False] * len(entries)
        xs = [e[0] for e in entries]
        for e in sure + maybe:
            lo = bisect.bisect_left(xs, e[0] - 2e-6 * abs(e[0]) - 1e-9)
            hit = None
            for k in range(lo, len(entries)):
                g = entries[k]
                if g[0] > e[0] + 2e-6 * abs(e[0]) + 1e-9:
                    break
                scale = math.sqrt(e[0] ** 2 + e[1] ** 2 + e[2] ** 2)
                if not used[k] and all(abs(g[c] - e[c]) <= 1e-6 * scale for c in range(3)) and \
                        abs(g[3] - e[3]) <= 1e-6 * abs(e[3]):
                    hit = k
                    break
            if hit is None:
                if e in sure:
                    raise SystemExit(f'{run}: shell {s} misses the image {e}')
            else:
                used[hit] = True
                matched += 1
        if matched != len(entries):
            extra = [entries[k] for k in range(len(entries)) if not used[k]][:5]
            raise SystemExit(f'{run}: shell {s} holds {len(entries) - matched} entries outside the cone, e.g. {extra}')
        total += matched
        print(f'shell at step {s}: z in [{z1:.6f}, {z2:.6f}], d in ({d1:.3f}, {d2:.3f}] Mpc, '
              f'{matched} entries, {len(sure)} certain and {len(maybe)} edge images expected')
    if total == 0:
        raise SystemExit(f'{run}: no entries at all')
    print(f'{run}: every shell is the set of images in the cone ({total} entries)')


def same(a, b):
    sa, sb = shells(a), shells(b)
    common = sorted(set(sa) & set(sb))
    if not common:
        raise SystemExit(f'{a}, {b}: no shell in common')
    for s in common:
        ea, eb = sa[s][0], sb[s][0]
        if len(ea) != len(eb) or any(abs(x - y) > 1e-6 * max(1.0, abs(x)) for p, q in zip(ea, eb) for x, y in zip(p, q)):
            raise SystemExit(f'{a}, {b}: shell {s} differs ({len(ea)} and {len(eb)} entries)')
    files = {s: (sa[s][1], sb[s][1]) for s in common}
    print(f'{a} and {b}: the same entries in shells {common[0]}..{common[-1]}; files per shell {files}')


def counts(run, n):
    omega = 4.0 * math.asin(math.sin(THETA_Y * DEG) * math.sin(THETA_Z * DEG))  # solid angle of the cone
    ok = True
    allshells = shells(run)
    for s, (z1, z2) in sorted(bounds(run).items()):
        d1, d2 = distance(z1), distance(z2)
        nexp = n / LBOX ** 3 * omega * (d2 ** 3 - d1 ** 3) / 3.0
        got = len(allshells.get(s, ([], 0))[0])
        good = abs(got - nexp) <= 4.0 * math.sqrt(nexp)
        ok = ok and good
        print(f'shell at step {s}: {got} entries, expected {nexp:.1f} +- {math.sqrt(nexp):.1f}'
              f'{"" if good else "  <-- beyond 4 sigma"}')
    print(f'solid angle of the cone: {omega:.6f} sr')
    if not ok:
        raise SystemExit(f'{run}: a shell count is off by more than 4 sigma')


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'ic':
        write_ic(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == 'exact':
        exact(sys.argv[2], sys.argv[3])
    elif cmd == 'same':
        same(sys.argv[2], sys.argv[3])
    elif cmd == 'counts':
        counts(sys.argv[2], int(sys.argv[3]))
    else:
        raise SystemExit(__doc__)
