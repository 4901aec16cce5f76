"""Reading the leaf cells of a snapshot: the mesh files (amr_NNNNN.outCCCCC)
and the gas files (hydro_NNNNN.outCCCCC) of every process, in plain Python;
and its particles (part_NNNNN.outCCCCC).

Each file is a sequence of records framed by a 4-byte little-endian byte
count before and after the payload. A gas file holds six header records and
then, for every level and list of grids (the level list of each process as
held by the writer, then each boundary region), a level record, a count
record and, for a non-empty list, five records (density, three velocities,
pressure) per child position 1..8. The mesh file ends with one block of 37
records per non-empty list, in the same order: grid numbers, next, prev,
three centre coordinates, father, six neighbours, eight son, eight cpu_map
and eight flag records. Only the writer's own level lists are kept, so every
cell is counted once over all files.
"""
import array
import glob
import os
import struct
import sys


def records(path):
    out = []
    with open(path, 'rb') as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack_from('<i', data, pos)
        payload = data[pos + 4:pos + 4 + n]
        (m,) = struct.unpack_from('<i', data, pos + 4 + n)
        if m != n or len(payload) != n:
            raise ValueError(f'{path}: broken record framing at byte {pos}')
        out.append(payload)
        pos += 8 + n
    return out


def ints(rec):
    return struct.unpack(f'<{len(rec) // 4}i', rec)


def reals(rec):
    return struct.unpack(f'<{len(rec) // 8}d', rec)


def info(outdir):
    """The key = value lines of the snapshot's info file."""
    path = glob.glob(os.path.join(outdir, 'info_*.txt'))[0]
    vals = {}
    for line in open(path):
        if '=' in line:
            k, v = line.split('=', 1)
            try:
                vals[k.strip()] = float(v)
            except ValueError:
                vals[k.strip()] = v.strip()
    return vals


def leaf_cells(outdir, boundary=False):
    """Leaf cells of a snapshot: list of (level, (x, y, z), (rho, vx, vy, vz, p))
    with positions in coarse-cell units (one coarse cell = boxlen of the info
    file) and the stored primitive gas variables. With boundary, the cells of
    the physical-boundary grids instead (every grid these files hold)."""
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    cells = []
    for hpath in sorted(glob.glob(os.path.join(outdir, f'hydro_{num}.out*'))):
        myid = int(hpath.rsplit('out', 1)[1])
        apath = hpath.replace('hydro_', 'amr_')
        hrec = records(hpath)
        ncpu, nvar = ints(hrec[0])[0], ints(hrec[1])[0]
        if nvar != 5:
            raise ValueError(f'{hpath}: {nvar} gas variables')
        nlevelmax, nboundary = ints(hrec[3])[0], ints(hrec[4])[0]
        # Gas lists in order: (level, list, count, first record index).
        lists = []
        pos = 6
        for _ in range(nlevelmax):
            for ibound in range(1, ncpu + nboundary + 1):
                ilevel = ints(hrec[pos])[0]
                ncache = ints(hrec[pos + 1])[0]
                pos += 2
                if ncache > 0:
                    lists.append((ilevel, ibound, ncache, pos))
                    pos += 40
        arec = records(apath)
        first = len(arec) - 37 * len(lists)
        for k, (ilevel, ibound, ncache, hpos) in enumerate(lists):
            block = arec[first + 37 * k:first + 37 * (k + 1)]
            if len(ints(block[0])) != ncache:
                raise ValueError(f'{apath}: grid block {k + 1} does not match the gas file')
            if (ibound > ncpu) != boundary or (not boundary and ibound != myid):
                continue
            xg = [reals(block[3 + d]) for d in range(3)]
            son = [ints(block[13 + ind]) for ind in range(8)]
            dx = 0.5 ** ilevel
            for ind in range(8):
                var = [reals(hrec[hpos + 5 * ind + v]) for v in range(5)]
                off = [((ind >> d) & 1) - 0.5 for d in range(3)]
                for i in range(ncache):
                    if son[ind][i] != 0:
                        continue
                    x = tuple(xg[d][i] + off[d] * dx for d in range(3))
                    cells.append((ilevel, x, tuple(var[v][i] for v in range(5))))
    return cells


def particle_kind(ident, birth, sink):
    """The kind of a particle from its identity and birth time (0 when the
    file holds none) in a run with or without sinks: 'star' (a positive
    identity and a birth time), 'cloud' (with sinks, a negative identity:
    minus its sink's number), 'debris' (without sinks, an identity <= 0 and
    a birth time) or 'dm' (dark matter: no birth time). Identities are
    unique only within dark matter and within stars."""
    if ident > 0 and birth != 0.0:
        return 'star'
    if sink and ident < 0:
        return 'cloud'
    if not sink and ident <= 0 and birth != 0.0:
        return 'debris'
    return 'dm'


def has_sinks(outdir):
    """Whether the snapshot comes from a run with sinks (it has sink files)."""
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    return bool(glob.glob(os.path.join(outdir, f'sink_{num}.out*')))


def particles(outdir, kind='dm'):
    """Particles of one kind ('dm' or 'star', see particle_kind) of a
    snapshot over all its particle files: a dict identity -> ((x, y, z),
    (vx, vy, vz), mass, level), positions in user units. A particle file
    holds eight header records (ncpu, ndim, npart, seeds, star count, two
    star masses, sink count), then x, y, z, vx, vy, vz and mass (float64),
    identity and level (int32), one value per particle, and in runs with
    stars or sinks the birth times (float64)."""
    if kind not in ('dm', 'star'):
        raise ValueError(f'particles(): identities are not unique among {kind} particles')
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    sink = has_sinks(outdir)
    out = {}
    for path in sorted(glob.glob(os.path.join(outdir, f'part_{num}.out*'))):
        rec = records(path)
        n = ints(rec[2])[0]
        col = [reals(rec[k]) for k in range(8, 15)]
        ids, lev = ints(rec[15]), ints(rec[16])
        birth = reals(rec[17]) if len(rec) > 17 else (0.0,) * n
        if any(len(c) != n for c in col) or len(ids) != n or len(lev) != n or len(birth) != n:
            raise ValueError(f'{path}: columns do not hold {n} particles')
        for k in range(n):
            if particle_kind(ids[k], birth[k], sink) != kind:
                continue
            if ids[k] in out:
                raise ValueError(f'{outdir}: {kind} identity {ids[k]} twice')
            out[ids[k]] = ((col[0][k], col[1][k], col[2][k]), (col[3][k], col[4][k], col[5][k]),
                           col[6][k], lev[k])
    return out


def particle_columns(outdir):
    """The particles of a snapshot as columns over all its particle files, in
    file order: a dict of arrays 'x', 'y', 'z', 'vx', 'vy', 'vz', 'mass', 'tp'
    (float64; 'tp' the birth time, 0 when the files hold none) and 'id',
    'level' (int32). Read in bulk, for snapshots too large for particles();
    particle_kind() tells the kinds apart."""
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    names = ('x', 'y', 'z', 'vx', 'vy', 'vz', 'mass', 'id', 'level', 'tp')
    real = ('x', 'y', 'z', 'vx', 'vy', 'vz', 'mass', 'tp')
    out = {name: array.array('d' if name in real else 'i') for name in names}
    for path in sorted(glob.glob(os.path.join(outdir, f'part_{num}.out*'))):
        rec = records(path)
        n = ints(rec[2])[0]
        for k, name in enumerate(names):
            col = array.array('d' if name in real else 'i')
            if 8 + k < len(rec):
                col.frombytes(rec[8 + k])
            elif name == 'tp':
                col.extend([0.0] * n)
            if sys.byteorder != 'little':
                col.byteswap()
            if len(col) != n:
                raise ValueError(f'{path}: columns do not hold {n} particles')
            out[name].extend(col)
    return out
