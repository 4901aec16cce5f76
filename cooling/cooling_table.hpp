// The cooling rate table: for one expansion factor, the net cooling and
// heating rates of primordial gas with metals (cooling/cooling_rates.hpp,
// cooling/metal_cooling.hpp) under the ultraviolet background of the model
// (cooling/uv_background.hpp), on a grid uniform in log10 nH (rows) and in
// log10 T2 = log10(T/mu) (columns), with the logarithmic slopes in T2 that
// make the lookup a cubic Hermite interpolation in log T2.
//
// Rows are dealt out cyclically over the processes and summed into every
// process (each entry is non-zero on its owner only), so the table is
// bitwise the same whatever the process count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cooling/cooling_rates.hpp"
#include "cooling/cooling_table_data.hpp"
#include "cooling/uv_background.hpp"
#include "util/farray.hpp"

namespace korvel {

// Builds the table at aexp on nbin_n x nbin_t log-spaced nodes, every process
// together (collective). Updates uv.j0min through set_rates. A cooling
// function that does not converge on a row ends the run (abort, code 1).
void cmp_table(double nh_min, double nh_max, double t2_min, double t2_max, int nbin_n, int nbin_t, double aexp,
               UvBackground& uv, const RateFactors& f, CoolingTable& table);

// Fills row i_n of the table from the photo-rates at aexp; false when the
// cooling function does not converge.
bool iterate(int i_n, const double (&t_rad_spec)[3], const double (&h_rad_spec)[3], double aexp,
             const UvBackground& uv, const RateFactors& f, CoolingTable& table);

// The run's table at aexp on the fixed grid (cooling/cooling_module.hpp), built
// into cooling_commons. Collective.
void set_table(double aexp);

// Lookup. A log10 nH is clamped to the table's range and falls in row
// interval i (1 .. n1-1) with weights w1 for row i and w2 for row i+1.
struct TableRow {
  std::int32_t i;
  double w1, w2;
};

// Axis constants of a table, computed once per caller.
struct TableAxes {
  double nh_first, nh_last, fac_h;  // fac_h = (n1-1)/(nh(n1)-nh(1))
  double t2_first, fac_t, h;        // fac_t = (n2-1)/(t2(n2)-t2(1)), h = 1/fac_t
  double inv_h, inv_h2, inv_h3;     // 1/h, 1/h^2, 1/h^3 for the Hermite coefficients
  std::int32_t n1, n2;
};

inline TableAxes table_axes(const CoolingTable& t) {
  TableAxes a;
  a.n1 = t.n1;
  a.n2 = t.n2;
  a.nh_first = t.nh(1);
  a.nh_last = t.nh(t.n1);
  a.fac_h = double(t.n1 - 1) / (t.nh(t.n1) - t.nh(1));
  a.t2_first = t.t2(1);
  a.fac_t = double(t.n2 - 1) / (t.t2(t.n2) - t.t2(1));
  a.h = 1.0 / a.fac_t;
  a.inv_h = 1.0 / a.h;
  a.inv_h2 = 1.0 / (a.h * a.h);
  a.inv_h3 = 1.0 / (a.h * a.h * a.h);
  return a;
}

inline TableRow table_row(const CoolingTable& t, const TableAxes& a, double lognh) {
  const double l = std::min(std::max(lognh, a.nh_first), a.nh_last);
  TableRow r;
  r.i = std::min(std::max(std::int32_t((l - a.nh_first) * a.fac_h) + 1, 1), a.n1 - 1);
  r.w1 = (t.nh(r.i + 1) - l) * a.fac_h;
  r.w2 = (l - t.nh(r.i)) * a.fac_h;
  return r;
}

// The quantities the solver interpolates, in this order.
enum TableRate : int { rate_cool, rate_heat, rate_cool_com, rate_heat_com, rate_metal, nrate };

// The five rates (10 to the cubic Hermite interpolant in log10 T2 of their
// row-interpolated values and slopes) at T2 = tau (lt = log10 tau) on row r,
// and their derivatives with respect to T2, rate / tau * dP/dlog10 T2. The
// column interval is kept within 1 .. n2-1 but lt is not clamped: below the
// first column the cubic of the first interval is extended. Only the first
// nq rates are evaluated (nrate - 1 leaves out the metals).
void table_rates(const CoolingTable& t, const TableAxes& a, const TableRow& r, double tau, double lt,
                 double (&rate)[nrate], double (&drate)[nrate], int nq = nrate);

}  // namespace korvel
