"""Checks of the sink runs: sink files (framed records) and comma-separated
sink tables of snapshots, the isothermal Bondi solution and gas masses."""
import glob
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'examples'))
import snapshot  # noqa: E402


def sink_file(outdir):
    """The sinks of process 1's sink file: dict with nsink, nindsink and,
    when there are sinks, the columns m, t, x, y, z, vx, vy, vz, lx, ly, lz,
    dm, id, new_born and the level."""
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    rec = snapshot.records(os.path.join(outdir, f'sink_{num}.out00001'))
    out = {'nsink': snapshot.ints(rec[0])[0], 'nindsink': snapshot.ints(rec[1])[0], 'records': len(rec)}
    if out['nsink'] > 0:
        for k, name in enumerate(['m', 't', 'x', 'y', 'z', 'vx', 'vy', 'vz', 'lx', 'ly', 'lz', 'dm']):
            out[name] = snapshot.reals(rec[2 + k])
        out['id'] = snapshot.ints(rec[14])
    return out


def csv(outdir):
    """Rows of the sink table: lists of floats (identity first)."""
    num = os.path.basename(os.path.normpath(outdir)).split('_')[-1]
    rows = []
    for line in open(os.path.join(outdir, f'sink_{num}.csv')):
        if len(line.rstrip('\n')) != 262:
            raise ValueError(f'{outdir}: sink table line of {len(line.rstrip())} characters')
        rows.append([float(v) for v in line.split(',')])
    return rows


def gas_mass(outdir):
    boxlen = snapshot.info(outdir)['boxlen']
    return sum(c[2][0] * (0.5 ** c[0] * boxlen) ** 3 for c in snapshot.leaf_cells(outdir))


def bondi_alpha(x):
    """Density over the far-field density of isothermal Bondi flow at x Bondi
    radii on the transonic branch: alpha u x^2 = e^1.5/4, u^2/2 + ln alpha =
    1/x; bisection on ln alpha on the supersonic side inside x = 1/2 and the
    subsonic side outside."""
    lam = math.exp(1.5) / 4.0
    lstar = math.log(lam / (x * x))
    def g(la):
        u = lam / (math.exp(la) * x * x)
        return 0.5 * u * u + la - 1.0 / x
    lo, hi = (lstar - 200.0, lstar) if x < 0.5 else (lstar, lstar + 200.0)
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if (g(mid) < 0.0) == (x < 0.5):
            hi = mid
        else:
            lo = mid
    return math.exp(0.5 * (lo + hi))


def rel(a, b):
    return abs(a - b) / max(abs(a), abs(b), 1e-300)


def main():
    what = sys.argv[1]
    fails = []
    if what == 'bondi':
        # bondi <run dir> <x>: one sink, c_s = 1, rho = 1, G = 1.
        run, x = sys.argv[2], float(sys.argv[3])
        outs = sorted(glob.glob(os.path.join(run, 'output_*')))
        m0 = sink_file(outs[0])['m'][0]
        first = csv(outs[1])[0]
        expected = 4.0 * math.pi * m0 ** 2 / bondi_alpha(x)
        if rel(first[12], expected) > 1e-4:
            fails.append(f'first rate {first[12]!r}, expected {expected!r}')
        last = sink_file(outs[-1])
        t = csv(outs[-1])[0][11]
        if rel(last['m'][0] - m0, expected * t) > 0.02:
            fails.append(f'accreted {last["m"][0] - m0!r} by t = {t!r}, expected {expected * t!r}')
        total0 = gas_mass(outs[0]) + m0
        total1 = gas_mass(outs[-1]) + last['m'][0]
        if rel(total0, total1) > 1e-12:
            fails.append(f'gas and sink mass {total0!r} then {total1!r}')
    elif what == 'collapse':
        # collapse <run dir> <seed mass> <sinks>: never more than the given
        # number of sinks, all of them at the end; in the first snapshot
        # that holds them each sink lies within one finest cell of the
        # densest leaf cell of its own region (the cells nearer to it than
        # to any other sink) and weighs its seed mass (plus its cell's 1e-10
        # share); gas and sinks conserve mass throughout.
        run, seed, count = sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
        outs = sorted(glob.glob(os.path.join(run, 'output_*')))
        total0 = gas_mass(outs[0])
        first = None
        for o in outs:
            s = sink_file(o)
            if s['nsink'] > count:
                fails.append(f'{o}: {s["nsink"]} sinks')
            ms = sum(s.get('m', []))
            if rel(gas_mass(o) + ms, total0) > 1e-12:
                fails.append(f'{o}: gas and sink mass {gas_mass(o) + ms!r}, at the start {total0!r}')
            if s['nsink'] == count and first is None:
                first = o
                cells = snapshot.leaf_cells(o)
                boxlen = snapshot.info(o)['boxlen']
                dx = 0.5 ** max(c[0] for c in cells) * boxlen
                sinks = [(s['x'][i], s['y'][i], s['z'][i]) for i in range(count)]

                def dist(a, b):
                    d2 = 0.0
                    for u, v in zip(a, b):
                        d = abs(u - v)
                        d2 += min(d, boxlen - d) ** 2
                    return math.sqrt(d2)

                regions = [[] for _ in sinks]
                for c in cells:
                    x = [q * boxlen for q in c[1]]
                    regions[min(range(count), key=lambda i: dist(x, sinks[i]))].append(c)
                for i, x in enumerate(sinks):
                    peak = max(regions[i], key=lambda c: c[2][0])
                    r = dist(x, [q * boxlen for q in peak[1]])
                    if r > dx:
                        fails.append(f'{o}: sink {i + 1} {r / dx!r} finest cells from its density maximum')
                    if rel(s['m'][i], seed) > 1e-9:
                        fails.append(f'{o}: sink {i + 1} mass {s["m"][i]!r}, seed {seed!r}')
        if first is None:
            fails.append(f'never {count} sinks')
        else:
            print(first)
    elif what == 'same':
        # same <out a> <out b> <tolerance>: the sink files agree; positions
        # and velocities relative to the box size and to 1 (the runs' sound
        # and orbital speeds), round-off near zero being absolute.
        a, b, tol = sink_file(sys.argv[2]), sink_file(sys.argv[3]), float(sys.argv[4])
        if a['nsink'] != b['nsink']:
            fails.append(f'{a["nsink"]} and {b["nsink"]} sinks')
        else:
            for k in ['m', 'x', 'y', 'z', 'vx', 'vy', 'vz']:
                for u, v in zip(a.get(k, []), b.get(k, [])):
                    if abs(u - v) > tol * max(abs(u), abs(v), 0.0 if k == 'm' else 1.0):
                        fails.append(f'{k}: {u!r} and {v!r}')
    for f in fails:
        print('FAIL [' + what + ']: ' + f)
    sys.exit(1 if fails else 0)


if __name__ == '__main__':
    main()
