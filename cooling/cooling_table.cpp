// Cooling rate table on a log nH x log T2 grid with a cubic Hermite lookup
// in log T2 from stored slopes, filled from
// the rates of Cen 1992, ApJS 78, 341 and Katz, Weinberg & Hernquist 1996,
// ApJS 105, 19, rows dealt over the processes.
#include "cooling/cooling_table.hpp"

#include <mpi.h>

#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/metal_cooling.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Sums an array over the processes in place.
template <class A>
void sum_over_processes(A& a) {
  MPI_Allreduce(MPI_IN_PLACE, a.data(), int(a.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

}  // namespace

bool iterate(int i_n, const double (&t_rad_spec)[3], const double (&h_rad_spec)[3], double aexp,
             const UvBackground& uv, const RateFactors& f, CoolingTable& table) {
  auto& t = table;
  const double nh = std::pow(10.0, t.nh(i_n));
  const double eps = double(0.01f);  // the slopes' step in log10 T2
  for (int i_t = 1; i_t <= t.n2; ++i_t) {
    // 1. Rates, weight and species at the node.
    const double t2 = std::pow(10.0, t.t2(i_t));
    CoolingRates c;
    if (!cmp_cooling(t2, nh, t_rad_spec, h_rad_spec, aexp, f, c)) return false;
    t.cool(i_n, i_t) = std::log10(c.cool_tot);
    t.heat(i_n, i_t) = std::log10(c.heat_tot);
    t.cool_com(i_n, i_t) = std::log10(c.cool_com);
    t.heat_com(i_n, i_t) = std::log10(c.heat_com);
    t.mu(i_n, i_t) = c.mu;
    for (int k = 1; k <= nspec; ++k) t.n_spec(i_n, i_t, k) = std::log10(c.n_spec[k - 1]);

    // 2. Slopes by a forward difference of 0.01 dex.
    const double t2_eps = std::pow(10.0, t.t2(i_t) + 0.01);
    CoolingRates ce;
    if (!cmp_cooling(t2_eps, nh, t_rad_spec, h_rad_spec, aexp, f, ce)) return false;
    t.cool_prime(i_n, i_t) = (std::log10(ce.cool_tot) - t.cool(i_n, i_t)) / eps;
    t.heat_prime(i_n, i_t) = (std::log10(ce.heat_tot) - t.heat(i_n, i_t)) / eps;
    t.cool_com_prime(i_n, i_t) = (std::log10(ce.cool_com) - t.cool_com(i_n, i_t)) / eps;
    t.heat_com_prime(i_n, i_t) = (std::log10(ce.heat_com) - t.heat_com(i_n, i_t)) / eps;

    // 3. Metals at solar metallicity, with the weight of the node.
    double metal_tot, metal_prime;
    cmp_metals(t2, nh, c.mu, aexp, uv, metal_tot, metal_prime);
    t.metal(i_n, i_t) = std::log10(metal_tot);
    t.metal_prime(i_n, i_t) = metal_prime;
  }
  return true;
}

void cmp_table(double nh_min, double nh_max, double t2_min, double t2_max, int nbin_n, int nbin_t, double aexp,
               UvBackground& uv, const RateFactors& f, CoolingTable& table) {
  int rank = 0, ncpu = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ncpu);
  auto& t = table;

  // 1. Fresh zeroed arrays: every entry is then non-zero on its owner only.
  t = CoolingTable{};
  t.n1 = nbin_n;
  t.n2 = nbin_t;
  t.nh.resize(nbin_n);
  t.t2.resize(nbin_t);
  for (auto* a : {&t.cool, &t.heat, &t.cool_com, &t.heat_com, &t.metal, &t.cool_prime, &t.heat_prime,
                  &t.cool_com_prime, &t.heat_com_prime, &t.metal_prime, &t.mu})
    a->resize(nbin_n, nbin_t);
  t.n_spec.resize(nbin_n, nbin_t, nspec);

  // 2. Axes, uniform in log10, on every process.
  const double lnh0 = std::log10(nh_min), lnh1 = std::log10(nh_max);
  const double lt0 = std::log10(t2_min), lt1 = std::log10(t2_max);
  for (int i = 1; i <= nbin_n; ++i) t.nh(i) = lnh0 + double(i - 1) / double(nbin_n - 1) * (lnh1 - lnh0);
  for (int j = 1; j <= nbin_t; ++j) t.t2(j) = lt0 + double(j - 1) / double(nbin_t - 1) * (lt1 - lt0);

  // 3. Background rates, once per build.
  double t_rad_spec[3] = {0.0, 0.0, 0.0}, h_rad_spec[3] = {0.0, 0.0, 0.0};
  set_rates(uv, aexp, t_rad_spec, h_rad_spec);

  // 4. This process's rows: rank+1, rank+1+ncpu, ...
  for (int i_n = rank + 1; i_n <= nbin_n; i_n += ncpu) {
    if (!iterate(i_n, t_rad_spec, h_rad_spec, aexp, uv, f, t)) {
      // The other processes already wait in the sums.
      log_all(free_line(cmp_cooling_error));
      abort_run();
    }
  }

  // 5. Sums over the processes, in a fixed order.
  sum_over_processes(t.mu);
  sum_over_processes(t.cool);
  sum_over_processes(t.heat);
  sum_over_processes(t.cool_com);
  sum_over_processes(t.heat_com);
  sum_over_processes(t.metal);
  sum_over_processes(t.cool_prime);
  sum_over_processes(t.heat_prime);
  sum_over_processes(t.cool_com_prime);
  sum_over_processes(t.heat_com_prime);
  sum_over_processes(t.metal_prime);
  sum_over_processes(t.n_spec);
}

void set_table(double aexp) {
  namespace cm = cooling_module;
  auto& c = cooling_commons;
  c.table_aexp = aexp;
  cmp_table(cm::nh_min_fix, cm::nh_max_fix, cm::t2_min_fix, cm::t2_max_fix, cm::nbin_n_fix, cm::nbin_t_fix, aexp,
            c.uv, c.factors, c.table);
}

void table_rates(const CoolingTable& t, const TableAxes& a, const TableRow& r, double tau, double lt,
                 double (&rate)[nrate], double (&drate)[nrate], int nq) {
  constexpr double ln10 = 2.302585092994046;
  const std::int32_t j = std::min(std::max(std::int32_t((lt - a.t2_first) * a.fac_t) + 1, 1), a.n2 - 1);
  const double y = lt - t.t2(j);
  const double inv_tau = 1.0 / tau;
  const Array2<double>* val[nrate] = {&t.cool, &t.heat, &t.cool_com, &t.heat_com, &t.metal};
  const Array2<double>* slo[nrate] = {&t.cool_prime, &t.heat_prime, &t.cool_com_prime, &t.heat_com_prime,
                                      &t.metal_prime};
  // The polynomial and its derivative for every rate first, the exponentials
  // after: no library call between the table reads.
  const long i0 = r.i - 1;
  double p[nrate], dp[nrate];
  for (int q = 0; q < nq; ++q) {
    const double* va = val[q]->column(j) + i0;
    const double* vb = val[q]->column(j + 1) + i0;
    const double* pa = slo[q]->column(j) + i0;
    const double* pb = slo[q]->column(j + 1) + i0;
    // Linear in log nH, then the cubic Hermite in log T2 (divisions by the
    // fixed spacing taken as products with its reciprocals).
    const double fa = r.w1 * va[0] + r.w2 * va[1];
    const double fb = r.w1 * vb[0] + r.w2 * vb[1];
    const double sa = r.w1 * pa[0] + r.w2 * pa[1];
    const double sb = r.w1 * pb[0] + r.w2 * pb[1];
    const double c2 = 3.0 * (fb - fa) * a.inv_h2 - (2.0 * sa + sb) * a.inv_h;
    const double c3 = (sa + sb) * a.inv_h2 - 2.0 * (fb - fa) * a.inv_h3;
    p[q] = fa + sa * y + c2 * y * y + c3 * y * y * y;
    dp[q] = sa + 2.0 * c2 * y + 3.0 * c3 * y * y;
  }
  for (int q = 0; q < nq; ++q) {
    rate[q] = std::exp(ln10 * p[q]);
    drate[q] = rate[q] * inv_tau * dp[q];
  }
}

}  // namespace korvel
