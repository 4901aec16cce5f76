#!/usr/bin/env python3
"""Checks of a galaxy-formation run (examples/galaxy.sh): one or more run
directories of the same namelist on different process counts, each with its
snapshots output_NNNNN (the first one at the start).

  galaxy_check.py NAMELIST RUNDIR [RUNDIR ...]

In every snapshot of every run:
- the baryons keep their mass: gas + stars (+ sinks) equal those of the
  first snapshot to 1e-11 (round-off of sums over ~1e5 cells and of the
  conservative updates of a few thousand steps, ~1e-13, with room; the
  initial gas mass itself differs from omega_b/omega_m of the box by the
  4-byte rounding of the initial density cubes, ~1e-10);
- no leaf cell holds a non-positive or non-finite density, or a negative or
  non-finite pressure.
Stars form only in dense gas: every formation event the star logs record
(the density of the birth cell before the star takes its mass) lies above
the star-formation threshold max(n_star / scale_nH, del_star omega_b /
omega_m) in code units at the expansion factor of the star's birth time
(superconformal time of the code, Friedmann equation); every star of the last snapshot has its formation
event and each event its star. Every star older than t_sne at the last snapshot (in the code's clock) has
exactly one supernova row in the star logs, and no younger star has one.
Stars sit in haloes: at least 80% of the
stars of the last snapshot lie within twice the radius (plus one finest
cell) that the catalogued clump around a particle-density peak fills at its
threshold density.
Runs on different process counts agree: before any star forms the dark
matter (each particle named by its start position) is the same to 1e-4
finest cells (rounding of sums in a different
order, grown by gravity); at the end the stellar masses differ by less than
the Poisson noise of the two star counts at 4 sigma plus 10% for the gas
histories the different random draws of each process count leave.
Prints "galaxy: all checks passed" and exits 0 when every check holds.
"""
import glob
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import snapshot  # noqa: E402

X = 0.7599999904632568    # hydrogen mass fraction (4 bytes)
MH = 1.66e-24             # hydrogen mass in the code units' conversions (g)
TOL_MASS = 1e-11
TOL_DM = 1e-4


class Expansion:
    """Expansion factor against the code's superconformal time,
    tau(a) = -int_a^1 da' / (a'^3 E(a')), E = H / H0: a table of tau on
    4000 points uniform in ln a from 1e-3 to 1 (midpoint rule), inverted by
    bisection and linear interpolation in ln a."""

    def __init__(self, info, steps=4000):
        om, ol, ok = info['omega_m'], info['omega_l'], info['omega_k']
        lo = math.log(1e-3)
        dl = -lo / steps
        self.lna = [lo + k * dl for k in range(steps + 1)]
        tau = [0.0] * (steps + 1)
        for k in range(steps - 1, -1, -1):
            x = math.exp(lo + (k + 0.5) * dl)
            tau[k] = tau[k + 1] - dl / (x * x * math.sqrt(om / x ** 3 + ok / x ** 2 + ol))
        self.tau = tau

    def aexp(self, t):
        lo, hi = 0, len(self.tau) - 1
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if self.tau[mid] <= t:
                lo = mid
            else:
                hi = mid
        f = (t - self.tau[lo]) / (self.tau[hi] - self.tau[lo])
        return math.exp(self.lna[lo] + f * (self.lna[hi] - self.lna[lo]))


def namelist_values(path):
    """key = value pairs of a namelist written one key per line."""
    vals = {}
    for line in open(path):
        line = line.split('!', 1)[0].strip()
        if '=' in line and not line.startswith('&'):
            k, v = line.split('=', 1)
            vals[k.strip().lower()] = v.strip().rstrip(',')
    return vals


def snapshots(run):
    return sorted(glob.glob(os.path.join(run, 'output_[0-9]*')))


def sinks(outdir):
    """Sinks of a snapshot (process 1's sink file holds them all): list of
    (mass, (x, y, z))."""
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    path = os.path.join(outdir, f'sink_{num}.out00001')
    if not os.path.exists(path):
        return []
    rec = snapshot.records(path)
    if snapshot.ints(rec[0])[0] <= 0:
        return []
    mass = snapshot.reals(rec[2])
    pos = [snapshot.reals(rec[4 + d]) for d in range(3)]
    return [(mass[k], (pos[0][k], pos[1][k], pos[2][k])) for k in range(len(mass))]


def sink_masses(outdir):
    return [m for m, _ in sinks(outdir)]


def star_events(outdir):
    """Rows of the star logs of a snapshot (stars formed or exploded after it):
    list of dicts kind, id, level, mass, x (3), d (birth cell density)."""
    rows = []
    for path in sorted(glob.glob(os.path.join(outdir, 'stars_*.out*'))):
        for line in open(path):
            if line.startswith('#') or not line.strip():
                continue
            f = line.split()
            rows.append({'kind': int(f[0]), 'id': int(f[1]), 'level': int(f[2]), 'mass': float(f[3]),
                         'x': tuple(float(v) for v in f[4:7]), 'd': float(f[10])})
    return rows


def nstar_tot(outdir):
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    path = sorted(glob.glob(os.path.join(outdir, f'part_{num}.out*')))[0]
    return snapshot.ints(snapshot.records(path)[4])[0]


def stars(outdir):
    """Stars of a snapshot: list of (id, (x, y, z), mass, birth time)."""
    c = snapshot.particle_columns(outdir)
    sink = snapshot.has_sinks(outdir)
    return [(c['id'][k], (c['x'][k], c['y'][k], c['z'][k]), c['mass'][k], c['tp'][k])
            for k in range(len(c['id'])) if snapshot.particle_kind(c['id'][k], c['tp'][k], sink) == 'star']


def clumps(outdir):
    """Clump catalogue rows of a snapshot: (peak position, mass)."""
    out = []
    for path in glob.glob(os.path.join(outdir, 'clump_*.txt*')):
        for line in open(path):
            f = line.split()
            if not f or f[0] == 'index':
                continue
            out.append(((float(f[4]), float(f[5]), float(f[6])), float(f[10])))
    return out


def threshold(info, nml, aexp=None):
    """Star-formation density threshold in code units at expansion factor
    aexp (default: the snapshot's); scale_nH grows as a^-3."""
    n_star = float(nml.get('n_star', '0.1'))
    del_star = float(nml.get('del_star', '200.'))
    scale_nh = X / MH * info['unit_d'] * (info['aexp'] / (aexp or info['aexp'])) ** 3
    return max(n_star / scale_nh, del_star * info['omega_b'] / info['omega_m'])


def check_run(run, nml, levelmax):
    """Checks of one run; returns (failures, summary dict)."""
    bad = []
    outs = snapshots(run)
    if len(outs) < 2:
        return [f'{run}: {len(outs)} snapshots'], {}
    summary = {'snapshots': len(outs)}
    first = None
    for out in outs:
        info = snapshot.info(out)
        boxlen = info['boxlen']
        cells = snapshot.leaf_cells(out)
        gas = 0.0
        nbad = 0
        for lev, x, q in cells:
            if not (math.isfinite(q[0]) and q[0] > 0.0 and math.isfinite(q[4]) and q[4] >= 0.0):
                nbad += 1
            gas += q[0] * (boxlen * 0.5 ** lev) ** 3
        if nbad:
            bad.append(f'{out}: {nbad} cells with a non-positive density or negative pressure')
        st = stars(out)
        mstars = sum(s[2] for s in st)
        msinks = sum(sink_masses(out))
        total = gas + mstars + msinks
        first = total if first is None else first
        if abs(total / first - 1.0) > TOL_MASS:
            bad.append(f'{out}: baryon mass {total!r} (gas {gas!r}, stars {mstars!r}, sinks {msinks!r}), '
                       f'at the start {first!r}')
        summary.update(gas=gas, stars=len(st), mstars=mstars, msinks=msinks, nsinks=len(sink_masses(out)),
                       baryons=total / first - 1.0, aexp=info['aexp'], cells=len(cells))

    # Formation events against the threshold at each star's birth.
    last = outs[-1]
    st = stars(last)
    info = snapshot.info(last)
    expansion = Expansion(info)
    birth = {s[0]: expansion.aexp(s[3]) for s in st}
    birth_time = {s[0]: s[3] for s in st}
    formed = {}
    lowest = math.inf
    for out in outs[:-1]:
        for e in star_events(out):
            if e['kind'] != 0:
                continue
            if e['id'] in formed:
                bad.append(f'{out}: star {e["id"]} formed twice')
            formed[e['id']] = e
            if e['id'] not in birth:
                continue
            d0 = threshold(info, nml, birth[e['id']])
            lowest = min(lowest, e['d'] / d0)
            # Interpolated expansion factors are good to ~1e-6 (3e-6 in a^3).
            if not e['d'] > d0 * (1.0 - 1e-5):
                bad.append(f'{out}: star {e["id"]} formed at a = {birth[e["id"]]:.5f} in gas of density '
                           f'{e["d"]:.6e}, below the threshold {d0:.6e}')
    ids = {s[0] for s in st}
    if ids != set(formed):
        bad.append(f'{last}: {len(ids)} stars, {len(formed)} formation events, '
                   f'{len(ids ^ set(formed))} without their counterpart')
    if nstar_tot(last) != len(formed):
        bad.append(f'{last}: star counter {nstar_tot(last)}, {len(formed)} formation events')
    summary['events'] = len(formed)
    summary['lowest'] = lowest

    # Supernovae: each star whose age has passed t_sne by the last snapshot
    # exploded once, the others not yet. The age is counted in the code's
    # clock: superconformal time, converted at the expansion factor of the
    # snapshot (t_sne / unit_t), so a star born at tp has exploded by time t
    # exactly when tp < t - t_sne / unit_t.
    t_sne = float(nml.get('t_sne', '10.')) * 1e6 * 3.1536e7 / info['unit_t']
    due = info['time'] - t_sne
    exploded = {}
    for out in outs[:-1]:
        for e in star_events(out):
            if e['kind'] == 1:
                exploded[e['id']] = exploded.get(e['id'], 0) + 1
    late = [i for i in ids if i not in exploded and birth_time[i] < due - 1e-9 * abs(due)]
    early = [i for i in exploded if i in birth_time and birth_time[i] >= due + 1e-9 * abs(due)]
    twice = [i for i, n in exploded.items() if n > 1]
    if late:
        bad.append(f'{last}: {len(late)} stars older than t_sne without a supernova (ids {sorted(late)[:10]})')
    if early:
        bad.append(f'{last}: {len(early)} stars younger than t_sne exploded (ids {sorted(early)[:10]})')
    if twice:
        bad.append(f'{last}: {len(twice)} stars exploded more than once (ids {sorted(twice)[:10]})')
    summary['due'] = sum(1 for i in ids if birth_time[i] < due)
    summary['exploded'] = len(exploded)

    # Stars in haloes: near a catalogued peak of the particle density.
    cat = clumps(last)
    boxlen = snapshot.info(last)['boxlen']
    dens = float(nml.get('density_threshold', '80.'))
    fine = boxlen * 0.5 ** levelmax
    cat.sort(key=lambda c: -c[1])
    per_halo = [0] * len(cat)
    for _, x, _, _ in st:
        for k, (peak, mass) in enumerate(cat):
            r = 2.0 * (3.0 * mass / (4.0 * math.pi * dens)) ** (1.0 / 3.0) + fine
            dist2 = sum(min(abs(x[d] - peak[d]), boxlen - abs(x[d] - peak[d])) ** 2 for d in range(3))
            if dist2 <= r * r:
                per_halo[k] += 1
                break
    inside = sum(per_halo)
    summary['haloes'] = len(cat)
    summary['in_haloes'] = inside
    summary['per_halo'] = per_halo[:5]
    if st and inside < 0.8 * len(st):
        bad.append(f'{last}: only {inside} of {len(st)} stars in the {len(cat)} catalogued haloes')
    return bad, summary


def dark_matter_by_start(first, out):
    """Dark-matter positions of snapshot out keyed by each particle's position
    in the first snapshot (identities of initial particles are numbered in
    process order and differ between process counts; the start positions
    come from the same initial conditions by the same arithmetic)."""
    start = {i: tuple(round(v * 2 ** 32) for v in p[0]) for i, p in snapshot.particles(first).items()}
    if len(set(start.values())) != len(start):
        raise SystemExit(f'{first}: two dark-matter particles start at one place')
    return {start[i]: p[0] for i, p in snapshot.particles(out).items()}


def compare_runs(a, b, levelmax):
    """Checks that two runs of different process counts agree."""
    bad = []
    oa, ob = snapshots(a), snapshots(b)
    if [os.path.basename(o) for o in oa] != [os.path.basename(o) for o in ob]:
        return [f'{a} and {b} hold different snapshots']
    # The last snapshot without stars in either run, after the start.
    early = [k for k in range(1, len(oa)) if nstar_tot(oa[k]) == 0 and nstar_tot(ob[k]) == 0]
    if not early:
        bad.append(f'{a}, {b}: stars in every snapshot after the start: no snapshot to compare the '
                   'dark matter before star formation')
    else:
        k = early[-1]
        boxlen = snapshot.info(oa[k])['boxlen']
        cell = boxlen * 0.5 ** levelmax
        pa, pb = dark_matter_by_start(oa[0], oa[k]), dark_matter_by_start(ob[0], ob[k])
        if pa.keys() != pb.keys():
            bad.append(f'{oa[k]}, {ob[k]}: different dark-matter particles')
        else:
            worst = max(max(min(abs(p - q), boxlen - abs(p - q)) for p, q in zip(pa[i], pb[i]))
                        for i in pa) / cell
            print(f'{os.path.basename(oa[k])}: dark matter of {a} and {b} agrees to {worst:.3e} finest cells')
            if worst > TOL_DM:
                bad.append(f'{oa[k]}: dark matter of {a} and {b} differs by {worst:.3e} finest cells')
    sa, sb = stars(oa[-1]), stars(ob[-1])
    ma, mb = sum(s[2] for s in sa), sum(s[2] for s in sb)
    mean_star = (ma + mb) / max(len(sa) + len(sb), 1)
    tol = 4.0 * math.sqrt(len(sa) + len(sb)) * mean_star + 0.1 * max(ma, mb)
    print(f'final stellar mass: {ma:.6e} ({len(sa)} stars) in {a}, {mb:.6e} ({len(sb)} stars) in {b}, '
          f'tolerance {tol:.3e}')
    if abs(ma - mb) > tol:
        bad.append(f'final stellar masses of {a} and {b} differ by {abs(ma - mb):.3e}')
    return bad


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    nml = namelist_values(sys.argv[1])
    levelmax = int(nml['levelmax'])
    runs = sys.argv[2:]
    bad = []
    for run in runs:
        b, s = check_run(run, nml, levelmax)
        bad += b
        if s:
            print(f'{run}: {s["snapshots"]} snapshots to a = {s["aexp"]:.4f}; {s["cells"]} leaf cells; '
                  f'gas {s["gas"]:.10e}, {s["stars"]} stars of {s["mstars"]:.6e}, '
                  f'{s["nsinks"]} sinks of {s["msinks"]:.6e}; baryons off by {s["baryons"]:.2e}')
            print(f'{run}: {s["events"]} stars formed, in gas at least {s["lowest"]:.3g} times the '
                  f'threshold; {s["in_haloes"]} of {s["stars"]} in the {s["haloes"]} catalogued haloes '
                  f'(in the five most massive: {s["per_halo"]})')
            print(f'{run}: {s["due"]} stars older than t_sne, {s["exploded"]} supernovae')
            if s['stars'] == 0:
                bad.append(f'{run}: no star formed')
    for other in runs[1:]:
        bad += compare_runs(runs[0], other, levelmax)
    for line in bad:
        print('FAIL:', line)
    if not bad:
        print('galaxy: all checks passed')
    sys.exit(1 if bad else 0)


if __name__ == '__main__':
    main()
