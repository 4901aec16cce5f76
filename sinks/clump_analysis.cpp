// Clump analysis for sink formation: core trimming, the virial budget of
// every clump with its surface pressure term, and the contraction test on the
// principal axes of the inertia tensor (a clump makes a sink only when it is
// bound and collapsing along every axis; the virial theorem with surface
// terms as in McKee & Zweibel 1992, ApJ 399, 551).
//
// The principal axes come from the cyclic Jacobi method with a threshold:
// plane rotations annihilate one off-diagonal pair at a time, sweeping the
// pairs (1,2), (1,3), (2,3), and a pair is rotated only while its square
// exceeds a fraction of the remaining off-diagonal sum (Jacobi 1846, J. reine
// angew. Math. 30, 51; Rutishauser 1971, in Wilkinson & Reinsch, Handbook for
// Automatic Computation II, contribution II/1; Golub & Van Loan, Matrix
// Computations, 4th ed. 2013, sec. 8.5; Press et al., Numerical Recipes,
// 3rd ed. 2007, sec. 11.1).
#include "sinks/clump_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/flag2_borrow.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "clumps/cell_lookup.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "clumps/clump_finder.hpp"
#include "clumps/peak_exchange.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/read_sink_params.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// The smallest positive normal 8-byte real, kept off a zero denominator.
constexpr double tiny = std::numeric_limits<double>::min();

// Gas pressure of a cell from its conserved state, the kinetic energy taken
// as momentum squared over density.
double face_pressure(std::int32_t cell) {
  const auto& u = hydro_commons.uold;
  const auto& h = hydro_parameters;
  const double mx = u(cell, imomx), my = u(cell, imomy), mz = u(cell, imomz);
  return (h.gamma - 1.0) *
         (u(cell, iener) - (0.5 * mx * mx + 0.5 * my * my + 0.5 * mz * mz) / std::max(u(cell, idens), h.smallr));
}

// Faces of one cell toward one sample point: whether the cell b found there
// lies outside the clump g of the cell (a leaf of another label).
bool outside(std::int32_t b, std::int32_t g) {
  const auto& a = amr_commons;
  return a.son(b) == 0 && a.flag2(b) != g;
}

}  // namespace

void trim_clumps() {
  const auto& p = amr_parameters;
  auto& a = amr_commons;
  auto& c = clfind_commons;
  Flag2Borrow labels(Flag2Owner::ClumpLabels);

  // 1. Peak positions on the ghost holders.
  for (int k = 1; k <= 3; ++k) boundary_peak_dp(c.peak_pos, k);

  // 2. Cells beyond the core radius leave their clump.
  const double rcore = pm_parameters.ir_cloud * clump_cell_width(p.nlevelmax) / a.aexp;
  const double rcore2 = rcore * rcore;
  const auto geo = level_geometries();
  for (std::int32_t i = 1; i <= c.ntest; ++i) {
    const std::int32_t cell = c.icellp(i);
    const std::int32_t g = a.flag2(cell);
    if (g == 0) continue;
    const std::int32_t j = get_local_peak_id(g);
    const auto x = clump_cell_centre(cell, geo[std::size_t(c.levp(i))]);
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = x[k] - c.peak_pos(j, k + 1);
    wrap_difference(d);
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > rcore2) a.flag2(cell) = 0;
  }

  // 3. Ghost copies of the labels on every level.
  for (int l = p.levelmin; l <= p.nlevelmax; ++l) make_virtual_fine_int(a.flag2, l);
}

void surface_int_np(const VecInt& ind_cell, int np, const LevelGeometry& geo) {
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  auto& c = clfind_commons;
  const int ilevel = geo.ilevel;
  const double dx = geo.dx_loc;

  // 1. Centre, label, slot and pressure of every cell.
  std::array<double, 3> x[nvector];
  std::int32_t g[nvector], slot[nvector];
  double pres[nvector];
  for (int i = 0; i < np; ++i) {
    const std::int32_t cell = ind_cell(i + 1);
    x[i] = clump_cell_centre(cell, geo);
    g[i] = a.flag2(cell);
    slot[i] = g[i] != 0 ? get_local_peak_id(g[i]) : 0;
    pres[i] = face_pressure(cell);
  }

  // Adds the term of every counting face toward the sample points off
  // (in units of dx) of one direction: normal along axis `axis` with sign
  // `sgn`, lever at `lever` dx from the centre, area `area` dx^2, found
  // cells required on level `want` (0: any level).
  VecPos sample;
  VecInt found, lev;
  auto faces = [&](const double (&off)[3], const double (&lever)[3], int axis, double sgn, double area, int depth,
                   int want) {
    for (int i = 0; i < np; ++i)
      for (int k = 0; k < 3; ++k) sample(i + 1, k + 1) = x[i][k] + off[k] * dx;
    get_cell_index(found, lev, sample, depth, np);
    for (int i = 0; i < np; ++i) {
      const std::int32_t b = found(i + 1);
      if (g[i] == 0 || !outside(b, g[i]) || (want != 0 && lev(i + 1) != want)) continue;
      double r[3];
      for (int k = 0; k < 3; ++k) r[k] = x[i][k] + lever[k] * dx - c.center_of_mass(slot[i], k + 1);
      wrap_difference(r);
      c.psurf(slot[i]) += 0.5 * (pres[i] + face_pressure(b)) * (sgn * r[axis]) * (area * dx * dx);
    }
  };

  // 2. Same-level faces, or the coarser leaf beyond them (full area).
  for (int axis = 0; axis < 3; ++axis)
    for (double sgn : {-1.0, 1.0}) {
      double off[3] = {0, 0, 0}, lever[3] = {0, 0, 0};
      off[axis] = sgn;
      lever[axis] = 0.5 * sgn;
      faces(off, lever, axis, sgn, 1.0, ilevel, 0);
    }

  // 3. Faces toward refined neighbours: the four finer cells touching each
  // face from outside, levers halfway to their centres, quarter areas.
  if (ilevel >= p.nlevelmax) return;
  for (int kc = 0; kc <= 3; ++kc)
    for (int kb = 0; kb <= 3; ++kb)
      for (int ka = 0; ka <= 3; ++ka) {
        const double o[3] = {ka - 1.5, kb - 1.5, kc - 1.5};
        if (o[0] * o[0] + o[1] * o[1] + o[2] * o[2] != 2.75) continue;
        const int axis = (ka == 0 || ka == 3) ? 0 : (kb == 0 || kb == 3) ? 1 : 2;
        const double sgn = o[axis] > 0 ? 1.0 : -1.0;
        double off[3], lever[3];
        for (int k = 0; k < 3; ++k) {
          off[k] = 0.5 * o[k];
          lever[k] = 0.25 * o[k];
        }
        faces(off, lever, axis, sgn, 0.25, ilevel + 1, ilevel + 1);
      }
}

void surface_int() {
  const auto& p = amr_parameters;
  auto& c = clfind_commons;

  // 1. Surface terms start from zero.
  for (Array1<double>* s : {&c.psurf, &c.magpsurf, &c.magtsurf}) s->fill(0.0);

  // 2. Test cells by decreasing density, in batches of one level.
  const auto geo = level_geometries();
  for_test_batches([&](const VecInt& idx, const VecInt& cells, int np, int lev) {
    if (p.verbose && lev != p.nlevelmax)
      for (int i = 1; i <= np; ++i) log(free_line("not all particles in max level", c.levp(idx(i))));
    surface_int_np(cells, np, geo[std::size_t(lev)]);
  });

  // 3. Into the owners.
  virtual_peak_dp(c.psurf, PeakOp::sum);
  virtual_peak_dp(c.magpsurf, PeakOp::sum);
  virtual_peak_dp(c.magtsurf, PeakOp::sum);
}

void jacobi(Mat3& a, Mat3& x, double err2) {
  // 1. Start from the identity; a matrix already diagonal within err2 is done.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) x(i, j) = i == j ? 1.0 : 0.0;
  double off = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (i != j) off += a(i, j) * a(i, j);
  if (err2 >= off) return;

  // 2. First threshold: a fraction of the off-diagonal sum.
  double thr = off * 0.5 / 9.0;

  // 3. Sweeps over the pairs. A sweep without a rotation would repeat for
  // ever (off is a running estimate that rounding can keep above err2): stop.
  const int pairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
  while (off > err2) {
    bool rotated = false;
    for (const auto& pq : pairs) {
      const int p = pq[0], q = pq[1];
      const double t = a(q, p);
      if (!(t * t > thr)) continue;
      rotated = true;
      const double theta = (a(q, q) - a(p, p)) / (2.0 * t);
      const double u = theta * 0.5 / std::sqrt(theta * theta + 1.0);
      const double beta = std::sqrt(std::max(u + 0.5, 0.0));
      const double alpha = std::sqrt(std::max(0.5 - u, 0.0));
      for (int l = 1; l <= 3; ++l) {
        const double apl = a(p, l), aql = a(q, l);
        a(p, l) = alpha * apl + beta * aql;
        a(q, l) = alpha * aql - beta * apl;
      }
      for (int l = 1; l <= 3; ++l) {
        const double alp = a(l, p), alq = a(l, q);
        a(l, p) = alpha * alp + beta * alq;
        a(l, q) = alpha * alq - beta * alp;
      }
      for (int l = 1; l <= 3; ++l) {
        const double xlp = x(l, p), xlq = x(l, q);
        x(l, p) = alpha * xlp + beta * xlq;
        x(l, q) = alpha * xlq - beta * xlp;
      }
      off -= 2.0 * t * t;
      thr = std::max(off * 0.5 / 9.0, 0.0);
    }
    if (!rotated) break;
  }
}

void compute_clump_properties_round2() {
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  const auto& cp = clfind_parameters;
  auto& c = clfind_commons;
  const auto& uold = hydro_commons.uold;
  const auto& force = poisson_commons.f;
  Flag2Borrow labels(Flag2Owner::ClumpLabels);

  // 1. Surface pressure terms.
  surface_int();

  // 2. Sums start from zero.
  for (Array1<double>* s : {&c.clump_mass4, &c.grav_term, &c.rad_term, &c.kinetic_support, &c.thermal_support,
                            &c.magnetic_support, &c.icl, &c.icl_d, &c.icl_dd})
    s->fill(0.0);
  c.clump_size.fill(0.0);
  c.icl_3by3.fill(0.0);
  c.icl_d_3by3.fill(0.0);
  c.contracting.fill(0);

  // 3. Cell volumes per level.
  Array1<double> vol(p.nlevelmax);
  for (int l = 1; l <= p.nlevelmax; ++l) {
    const double dx = clump_cell_width(l);
    vol(l) = dx * dx * dx;
  }

  // 4. Peak densities, masses and positions on the ghost holders.
  boundary_peak_dp(c.max_dens);
  boundary_peak_dp(c.clump_mass);
  for (int k = 1; k <= 3; ++k) boundary_peak_dp(c.peak_pos, k);

  // 5. Sums over this process's labelled test cells. Within 4 finest cells
  // of the peak: |x - peak|^2 <= 16 vol_min^(2/3) / aexp^2 (2/3 as 4-byte).
  const double near2 = 16.0 * std::pow(vol(p.nlevelmax), double(2.0f / 3.0f)) / (a.aexp * a.aexp);
  const bool gravity = force.size() > 0;
  const auto geo = level_geometries();
  for (std::int32_t i = 1; i <= c.ntest; ++i) {
    const std::int32_t cell = c.icellp(i);
    const std::int32_t g = a.flag2(cell);
    if (g == 0) continue;
    const std::int32_t j = get_local_peak_id(g);
    const int l = c.levp(i);
    // 5.1 The centre brought next to the peak.
    const auto xc = clump_cell_centre(cell, geo[std::size_t(l)]);
    double dp[3];
    for (int k = 0; k < 3; ++k) dp[k] = xc[k] - c.peak_pos(j, k + 1);
    wrap_difference(dp);
    double x[3];
    for (int k = 0; k < 3; ++k) x[k] = c.peak_pos(j, k + 1) + dp[k];
    // 5.2 Density, velocity and pressure of the cell.
    const double d = std::max(uold(cell, idens), h.smallr);
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = uold(cell, imom(k + 1)) / d;
    const double ekin = 0.5 * d * v[0] * v[0] + 0.5 * d * v[1] * v[1] + 0.5 * d * v[2] * v[2];
    const double pr = (h.gamma - 1.0) * (uold(cell, iener) - ekin);
    const double vl = vol(l);
    // 5.3 Offsets from the centre of mass and the clump's velocity.
    double r[3], w[3];
    for (int k = 0; k < 3; ++k) {
      r[k] = x[k] - c.center_of_mass(j, k + 1);
      w[k] = v[k] - c.clump_velocity(j, k + 1);
    }
    // 5.4 Extent along each axis.
    for (int k = 0; k < 3; ++k) c.clump_size(j, k + 1) += r[k] * r[k] * vl;
    // 5.5 Mass near the peak.
    double e2 = 0.0;
    for (int k = 0; k < 3; ++k) e2 += (x[k] - c.peak_pos(j, k + 1)) * (x[k] - c.peak_pos(j, k + 1));
    if (e2 <= near2) c.clump_mass4(j) += d * vl;
    // 5.6 Virial terms: thermal, kinetic and gravitational (no magnetic field,
    // no radiation).
    c.magnetic_support(j) += 3.0 * vl * 0.0;
    c.thermal_support(j) += 3.0 * vl * pr;
    c.kinetic_support(j) += d * vl * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (gravity) c.grav_term(j) += d * vl * (force(cell, 1) * r[0] + force(cell, 2) * r[1] + force(cell, 3) * r[2]);
    c.rad_term(j) += 0.0;
    // 5.7 Moments of inertia and their rates of change, whole and by axis.
    c.icl_d(j) += d * vl * (w[0] * r[0] + w[1] * r[1] + w[2] * r[2]);
    c.icl(j) += d * vl * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (int m = 1; m <= 3; ++m)
      for (int n = 1; n <= 3; ++n) {
        c.icl_d_3by3(j, m, n) += d * vl * (w[m - 1] * r[n - 1] + w[n - 1] * r[m - 1]);
        c.icl_3by3(j, m, n) += d * vl * r[m - 1] * r[n - 1];
      }
  }

  // 6. Into the owners.
  for (Array1<double>* s : {&c.thermal_support, &c.kinetic_support, &c.magnetic_support, &c.clump_mass4, &c.icl,
                            &c.icl_d, &c.grav_term, &c.rad_term})
    virtual_peak_dp(*s, PeakOp::sum);
  for (int m = 1; m <= 3; ++m) {
    virtual_peak_dp(c.clump_size, m, PeakOp::sum);
    for (int n = 1; n <= 3; ++n) {
      for (Array3<double>* t : {&c.icl_3by3, &c.icl_d_3by3}) {
        Array1<double> col(c.npeaks_max);
        for (std::int32_t s = 1; s <= c.npeaks_max; ++s) col(s) = (*t)(s, m, n);
        virtual_peak_dp(col, PeakOp::sum);
        for (std::int32_t s = 1; s <= c.npeaks_max; ++s) (*t)(s, m, n) = col(s);
      }
    }
  }

  // 7. Second time derivative of the moment of inertia from the virial terms.
  for (std::int32_t j = 1; j <= c.npeaks; ++j)
    c.icl_dd(j) = 2.0 * (c.rad_term(j) + c.grav_term(j) - c.psurf(j) - c.magpsurf(j) + c.magtsurf(j) +
                         c.kinetic_support(j) + c.thermal_support(j) + c.magnetic_support(j));

  // 8. Contraction along all three principal axes of the inertia tensor.
  if (p.cosmo) set_cont_speed();  // the time unit follows aexp
  const double cont_speed = pm_parameters.cont_speed;
  for (std::int32_t j = c.npeaks; j >= 1; --j) {
    if (!(c.relevance(j) > 0.0) || c.n_cells(j) <= 0) continue;
    c.contracting(j) = 1;
    if (c.n_cells(j) == 1) continue;
    Mat3 t, axes;
    for (int m = 1; m <= 3; ++m)
      for (int n = 1; n <= 3; ++n) t(m, n) = c.icl_3by3(j, m, n);
    jacobi(t, axes, c.icl(j) * c.icl(j) * 1e-8 + 1e-40);
    for (int k = 1; k <= 3; ++k) {
      double rate = 0.0;
      for (int m = 1; m <= 3; ++m)
        for (int n = 1; n <= 3; ++n) rate += axes(k, m) * c.icl_d_3by3(j, m, n) * axes(k, n);
      if (!(rate / (t(k, k) + tiny) < cont_speed)) c.contracting(j) = 0;
    }
  }

  // 9. The table of the terms.
  if (!(cp.clinfo && !ph.smbh && p.sink)) return;
  if (a.myid == 1 && c.npeaks > 0) {
    const std::string rule(134, '=');
    log(fformat("(135A)", rule));
    log(fformat("(135A)",
                std::string("Clump ID   Ncell   Mass     Mass4    Ekin     Eth    Emag     Egrav    Erad   ")));
    log(fformat("(135A)", rule));
  }
  for (std::int32_t j = c.npeaks; j >= 1; --j) {
    if (!(c.relevance(j) > 0.0) || c.n_cells(j) <= 0) continue;
    log_all(fformat("(I4,2X,I8,2X,7(E9.2E2,3X))", j + c.ipeak_start(a.myid), c.n_cells(j), c.clump_mass(j),
                    c.clump_mass4(j), c.kinetic_support(j), c.thermal_support(j), c.magnetic_support(j), c.grav_term(j),
                    c.rad_term(j)));
  }
}

}  // namespace korvel
