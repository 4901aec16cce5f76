"""Circular orbit of two equal direct-force sinks from the sink report of the
log: period, separation and orbital energy against the softened two-body
solution. Arguments: log file, separation D, softening, total mass M
(G = 1), orbits expected."""
import math
import sys

log, D, eps, M, norbits = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
rows, t = [], None
for line in open(log):
    if line.startswith(' simulation time ='):
        t = float(line.split('=')[1])
    f = line.split()
    if t is not None and len(f) == 10 and f[0] in ('1', '2'):
        rows.append((t, int(f[0]), [float(v) for v in f[1:8]]))
steps = {}
for t, i, v in rows:
    steps.setdefault(t, {})[i] = v
times = sorted(k for k in steps if len(steps[k]) == 2)
fails = []
m = M / 2
# Plummer-softened pair: omega^2 D = G M D / (D^2 + eps^2)^1.5.
period = 2 * math.pi * (D * D + eps * eps) ** 0.75 / math.sqrt(M)
e0 = None
angle, last, t_cross = 0.0, None, []
for t in times:
    a, b = steps[t][1], steps[t][2]
    dx, dy, dz = b[1] - a[1], b[2] - a[2], b[3] - a[3]
    r = math.sqrt(dx * dx + dy * dy + dz * dz)
    if abs(r / D - 1) > 0.02:
        fails.append(f'separation {r} at t = {t}')
        break
    e = 0.5 * m * sum(v * v for v in a[4:7]) + 0.5 * m * sum(v * v for v in b[4:7]) - m * m / math.sqrt(r * r + eps * eps)
    e0 = e if e0 is None else e0
    if abs(e / e0 - 1) > 0.01:
        fails.append(f'orbital energy {e}, started at {e0}, at t = {t}')
        break
    th = math.atan2(dy, dx)
    if last is None:
        angle = th  # the pair starts on the x axis, at angle 0
    else:
        d = th - last
        d -= 2 * math.pi * round(d / (2 * math.pi))
        before = angle
        angle += d
        # Times the separation vector completes a turn (linear interpolation).
        k = math.floor(angle / (2 * math.pi))
        if k > math.floor(before / (2 * math.pi)):
            t_cross.append(tprev + (k * 2 * math.pi - before) / d * (t - tprev))
    last, tprev = th, t
if len(t_cross) < norbits:
    fails.append(f'{len(t_cross)} orbits, expected {norbits}')
else:
    p = t_cross[norbits - 1] / norbits
    if abs(p / period - 1) > 0.01:
        fails.append(f'period {p}, expected {period}')
    print(f"period {p} expected {period}; {len(times)} steps; turns at {t_cross}")
for f in fails:
    print('FAIL [orbit]: ' + f)
sys.exit(1 if fails else 0)
