#!/usr/bin/env python3
"""One long plane wave of dust in linear theory, in the Poisson (longitudinal)
gauge and in the comoving gauge, for the relativistic start-up and evolution
check (gr_plane_wave.sh): initial conditions for korvel3d and the solution
its snapshots are compared with.

Linear theory (dust, flat FLRW with a cosmological constant, no radiation;
conformal time, comoving wave number k, Bardeen potential Phi = Psi):

  Hamiltonian constraint  -k^2 Phi - 3 H (Phi' + H Phi) = 4 pi G a^2 rho delta_P
  momentum constraint      Phi' + H Phi = -4 pi G a^2 rho v

(H = a'/a).  The comoving-gauge density delta_c = delta_P - 3 H v obeys the
Newtonian growth equation, delta_c = D(a) delta_0, and -k^2 Phi = (3/2) H^2
Omega_m(a) delta_c, so Phi is proportional to D/a and Phi'/H = (f - 1) Phi
with f = dlnD/dlna.  A particle code counts particles per unit coordinate
volume; the spatial metric a^2 (1 - 2 Phi) dx^2 makes that count
delta_n = delta_P - 3 Phi.  Eliminating v:

  delta_n = delta_c - Phi (2 f / Omega_m(a) + 3)
          = delta_c [1 + (H / k c)^2 (3 f + 4.5 Omega_m(a))].

The coordinate displacement of the particles is that of delta_n (continuity
in coordinates holds exactly), and their coordinate velocity dx/dtau is its
time derivative.  In Einstein-de Sitter the correction is the constant
-5 Phi: the coordinate velocity equals the Newtonian one of delta_c.

korvel3d's relativistic particles carry a momentum variable u with
dx/dtau = u - beta, beta the shift.  For a plane wave the linearised field
equations give beta = -(k0 / k)^2 u with k0^2 = 4.5 Omega_m / (a c^2) (box
units, c = c_tilde), so the snapshot velocity is

  u = (dx/dtau) / (1 + (k0 / k)^2).

Everything below is in the code's units: box length 1, super-comoving time
tau with d tau = H0 dt / a^2 (so da/dtau = a^3 E(a)), velocities in box
lengths per unit tau.  The wave is x = q + A(a) sin(2 pi q) / (2 pi) along x,
delta = -A cos(2 pi q) to first order; A is the amplitude returned.
"""
import collections
import concurrent.futures
import math
import operator
import os
import re
import shutil
import subprocess
import sys
import time

C_KMS = 299792.458
TWO_PI = 2.0 * math.pi


class Cosmology:
    def __init__(self, omega_m, omega_l, box):
        self.om, self.ol, self.box = omega_m, omega_l, box
        self.c = C_KMS / 100.0 / box  # speed of light in box lengths per unit tau
        self.k = TWO_PI
        self._table()

    def e2(self, a):
        return self.om / a ** 3 + self.ol

    def omega_m_of(self, a):
        return self.om / a ** 3 / self.e2(a)

    def _table(self):
        """Growth D(a) and f(a) on a fine grid of ln a from deep in matter
        domination (D = a there), by RK4 on D'' + (2 + dlnE/dlna) D' =
        1.5 Omega_m(a) D; tau(a) by the trapezoid rule on dtau = dlna / (a^2 E)."""
        lna0, lna1, n = math.log(1e-5), math.log(1.2), 40000
        h = (lna1 - lna0) / n

        def rhs(lna, y):
            a = math.exp(lna)
            dlne = -1.5 * self.om / a ** 3 / self.e2(a)
            return (y[1], -(2.0 + dlne) * y[1] + 1.5 * self.omega_m_of(a) * y[0])

        y = (1e-5, 1e-5)
        self.lna, self.d, self.f, self.tau = [], [], [], []
        tau = 0.0
        for i in range(n + 1):
            lna = lna0 + i * h
            if i:
                k1 = rhs(lna - h, y)
                k2 = rhs(lna - h / 2, (y[0] + h / 2 * k1[0], y[1] + h / 2 * k1[1]))
                k3 = rhs(lna - h / 2, (y[0] + h / 2 * k2[0], y[1] + h / 2 * k2[1]))
                k4 = rhs(lna, (y[0] + h * k3[0], y[1] + h * k3[1]))
                y = (y[0] + h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0]),
                     y[1] + h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1]))
                a0, a1 = math.exp(lna - h), math.exp(lna)
                tau += 0.5 * h * (1 / (a0 * a0 * math.sqrt(self.e2(a0))) + 1 / (a1 * a1 * math.sqrt(self.e2(a1))))
            self.lna.append(lna)
            self.d.append(y[0])
            self.f.append(y[1] / y[0])
            self.tau.append(tau)
        # tau = 0 today.
        t1 = self._interp(self.tau, 0.0)
        self.tau = [t - t1 for t in self.tau]

    def _interp(self, col, lna):
        h = self.lna[1] - self.lna[0]
        x = (lna - self.lna[0]) / h
        i = min(max(int(x), 0), len(self.lna) - 2)
        w = x - i
        return (1 - w) * col[i] + w * col[i + 1]

    def growth(self, a):
        lna = math.log(a)
        return self._interp(self.d, lna) / self._interp(self.d, 0.0), self._interp(self.f, lna)

    def a_of_tau(self, tau):
        lo, hi = 0, len(self.tau) - 1
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if self.tau[mid] < tau:
                lo = mid
            else:
                hi = mid
        w = (tau - self.tau[lo]) / (self.tau[hi] - self.tau[lo])
        return math.exp((1 - w) * self.lna[lo] + w * self.lna[hi])

    def tau_of_a(self, a):
        return self._interp(self.tau, math.log(a))

    def gauge(self, a):
        """delta_n / delta_c - 1 = (H / k c)^2 (3 f + 4.5 Omega_m(a))."""
        _, f = self.growth(a)
        hc2 = a * a * self.e2(a) / self.c ** 2
        return hc2 / self.k ** 2 * (3.0 * f + 4.5 * self.omega_m_of(a))

    def k0_over_k2(self, a):
        return 4.5 * self.om / (a * self.c ** 2) / self.k ** 2

    def amplitude(self, a, a0, gauge):
        """Displacement amplitude A at a of the wave whose comoving-gauge
        density amplitude today is a0; gauge 'poisson' or 'comoving'."""
        d, _ = self.growth(a)
        return a0 * d * (1.0 + (self.gauge(a) if gauge == 'poisson' else 0.0))

    def velocity(self, a, a0, gauge, variable='coordinate'):
        """dA/dtau (coordinate velocity amplitude in units of 1/(2 pi)) in the
        gauge, or the relativistic momentum variable u for variable='momentum'."""
        eps = 1e-4
        lo, hi = a * (1 - eps), a * (1 + eps)
        dadtau = a ** 3 * math.sqrt(self.e2(a))
        v = (self.amplitude(hi, a0, gauge) - self.amplitude(lo, a0, gauge)) / (hi - lo) * dadtau
        if variable == 'momentum':
            v /= 1.0 + self.k0_over_k2(a)
        return v


def write_ic(outdir, cosmo, n, astart, a0, gauge, h0=70.0):
    """Grafic cubes of the wave at astart: positions in ic_posc* (h^-1 Mpc),
    coordinate velocities in ic_velc* (km/s, the reader's v a / (H0 L) makes
    them code velocities), density contrast in ic_deltab."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'examples'))
    import grafic
    length = cosmo.box / (h0 / 100.0)  # Mpc
    hdr = grafic.header(n, length / n, astart, cosmo.om, cosmo.ol, h0)
    amp = cosmo.amplitude(astart, a0, gauge)
    vel = cosmo.velocity(astart, a0, gauge)
    row_pos, row_vel, row_d = [], [], []
    for i in range(n):
        q = (i + 0.5) / n
        s = math.sin(TWO_PI * q) / TWO_PI
        row_pos.append(amp * s * cosmo.box)
        row_vel.append(vel * s * 100.0 * cosmo.box / astart)
        row_d.append(-amp * math.cos(TWO_PI * q))
    zero = [0.0] * (n * n)
    os.makedirs(outdir, exist_ok=True)
    cubes = {'deltab': row_d * n, 'velcx': row_vel * n, 'velcy': zero, 'velcz': zero,
             'poscx': row_pos * n, 'poscy': zero, 'poscz': zero}
    for name, plane in cubes.items():
        grafic.write_cube(os.path.join(outdir, 'ic_' + name), hdr, n, (plane for _ in range(n)))


def measure(outdir, n):
    """Displacement and velocity amplitudes of the fundamental along x: each
    row of particles along x (same y and z) sorted by x keeps its Lagrangian
    order before shell crossing, which names q."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'examples'))
    import snapshot
    p = snapshot.particle_columns(outdir)
    xs = [x % 1.0 for x in p['x']]
    # Sorted on row + x / 2, the row stays the integer part whatever the rounding.
    key = [((int(y * n) % n) * n + int(z * n) % n) + 0.5 * x for x, y, z in zip(xs, p['y'], p['z'])]
    order = sorted(range(len(key)), key=key.__getitem__)
    ks = [key[i] for i in order]
    if len(ks) != n ** 3 or any(int(ks[j]) != j // n or int(ks[j + n - 1]) != j // n for j in range(0, len(ks), n)):
        raise SystemExit(f'{outdir}: particles are not in {n}^2 rows of {n} along x')
    # The wave moves particles towards x = 1/2, none across the edge.
    qs = [(i + 0.5) / n for i in range(n)] * (n * n)
    ss = [math.sin(TWO_PI * q) / TWO_PI for q in qs[:n]] * (n * n)
    sa = math.fsum(map(operator.mul, [(xs[i] - q + 0.5) % 1.0 - 0.5 for i, q in zip(order, qs)], ss))
    vx = p['vx']
    sv = math.fsum(map(operator.mul, [vx[i] for i in order], ss))
    transverse = max(max(map(abs, p['vy'])), max(map(abs, p['vz'])))
    norm = (n ** 3) / 2.0 / TWO_PI ** 2  # sum of s^2 over the lattice
    return sa / norm, sv / norm, transverse


def measure_snapshot(outdir, n):
    """(a, time, displacement, velocity) of a snapshot."""
    amp, vel, _ = measure(outdir, n)
    import snapshot
    info = snapshot.info(outdir)
    return info['aexp'], info['time'], amp, vel


def run_measured(cmd, rundir, n, table, workers=1):
    """Run cmd in rundir (its output in rundir/log.txt) and measure its
    snapshots as it goes, on workers processes: each one once the next exists
    (the run has finished writing it) or the run has ended, none twice or
    skipped. One line 'a time displacement velocity' per snapshot goes to the
    file table, in order, then the snapshot is deleted (its mesh and gravity
    files at once). Returns (exit status of the run, snapshots measured, most
    snapshots on disk at a time); a failed measurement stops the run and
    raises."""
    sent = done = most = 0
    pending = collections.deque()
    with open(os.path.join(rundir, 'log.txt'), 'w') as log, open(table, 'w') as out, \
            concurrent.futures.ProcessPoolExecutor(workers) as pool:
        proc = subprocess.Popen(cmd, cwd=rundir, stdout=log, stderr=subprocess.STDOUT)
        try:
            while True:
                rc = proc.poll()
                nums = sorted(int(m.group(1)) for m in
                              (re.fullmatch(r'output_(\d{5})', d) for d in os.listdir(rundir)) if m)
                most = max(most, len(nums))
                if rc not in (None, 0):
                    return rc, done, most
                for k in nums:
                    if k <= sent or (rc is None and k == nums[-1]):
                        continue
                    if k != sent + 1:
                        raise SystemExit(f'{rundir}: snapshot {k} follows snapshot {sent}')
                    d = os.path.join(rundir, f'output_{k:05d}')
                    # Only the particles and the run information are read.
                    for f in os.listdir(d):
                        if not f.startswith(('part_', 'info_')):
                            os.remove(os.path.join(d, f))
                    pending.append((d, pool.submit(measure_snapshot, d, n)))
                    sent = k
                while pending and (rc == 0 or pending[0][1].done()):
                    d, result = pending.popleft()
                    out.write(' '.join(repr(v) for v in result.result()) + '\n')
                    out.flush()
                    shutil.rmtree(d)
                    done += 1
                if rc == 0:
                    return 0, done, most
                time.sleep(0.1)
        finally:
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
            pool.shutdown(cancel_futures=True)


def read_table(table):
    """The rows (a, time, displacement, velocity) run_measured wrote."""
    return [tuple(float(v) for v in line.split()) for line in open(table)]


def processes_agree(cosmo, one, four):
    """1 and 4 processes: the largest difference of the (displacement,
    velocity) amplitude pairs of matching snapshots, relative to each,
    printed; True when it is below 1e-6."""
    worst = max(max(abs(p[0] - q[0]) / abs(p[0]), abs(p[1] - q[1]) / abs(p[1])) for p, q in zip(one, four))
    print(f'{cosmo}: 1 and 4 processes differ by {worst:.1e} of the amplitudes')
    if worst < 1e-6:
        return True
    print(f'FAIL [{cosmo}]: 1 and 4 processes differ by {worst:.1e}')
    return False
