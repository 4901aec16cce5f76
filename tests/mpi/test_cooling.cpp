// ranks: 1 2 3 4
// The cooling table built by all processes together is bitwise the table a
// single process fills row by row, whatever the process count (also with
// fewer rows than processes); the per-level update on a mesh of 8^3 cells
// with a refined corner, as a table of cases of cooling and floors.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_fine.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/solve_cooling.hpp"
#include "tests/support/gas_run.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;

namespace {

bool same_bits(const double* a, const double* b, long n) { return std::memcmp(a, b, sizeof(double) * n) == 0; }

void expect_same_table(const CoolingTable& a, const CoolingTable& b) {
  ASSERT_EQ(a.n1, b.n1);
  ASSERT_EQ(a.n2, b.n2);
  EXPECT_TRUE(same_bits(a.nh.data(), b.nh.data(), a.n1));
  EXPECT_TRUE(same_bits(a.t2.data(), b.t2.data(), a.n2));
  const Array2<double> CoolingTable::*arrays[] = {
      &CoolingTable::mu,         &CoolingTable::cool,           &CoolingTable::heat,
      &CoolingTable::cool_com,   &CoolingTable::heat_com,       &CoolingTable::metal,
      &CoolingTable::cool_prime, &CoolingTable::heat_prime,     &CoolingTable::cool_com_prime,
      &CoolingTable::heat_com_prime, &CoolingTable::metal_prime};
  for (auto m : arrays) EXPECT_TRUE(same_bits((a.*m).data(), (b.*m).data(), (a.*m).size()));
  EXPECT_TRUE(same_bits(a.n_spec.data(), b.n_spec.data(), a.n_spec.size()));
}

// Every row filled here, by this process alone.
CoolingTable serial_table(const CoolingTable& shape, UvBackground uv, double aexp) {
  CoolingTable t;
  t.n1 = shape.n1;
  t.n2 = shape.n2;
  t.nh = shape.nh;
  t.t2 = shape.t2;
  for (auto* a : {&t.cool, &t.heat, &t.cool_com, &t.heat_com, &t.metal, &t.cool_prime, &t.heat_prime,
                  &t.cool_com_prime, &t.heat_com_prime, &t.metal_prime, &t.mu})
    a->resize(t.n1, t.n2);
  t.n_spec.resize(t.n1, t.n2, nspec);
  double t_rad[3], h_rad[3];
  set_rates(uv, aexp, t_rad, h_rad);
  for (int i = 1; i <= t.n1; ++i) EXPECT_TRUE(iterate(i, t_rad, h_rad, aexp, uv, RateFactors{}, t));
  return t;
}

}  // namespace

TEST(CoolingTableMpi, SameOnAnyProcessCount) {
  namespace cm = cooling_module;
  UvBackground uv;  // fitted background of the run with haardt_madau
  const double aexp = 0.25;
  UvBackground before = uv;
  CoolingTable t;
  cmp_table(cm::nh_min_fix, cm::nh_max_fix, cm::t2_min_fix, cm::t2_max_fix, cm::nbin_n_fix, cm::nbin_t_fix, aexp, uv,
            RateFactors{}, t);
  expect_same_table(t, serial_table(t, before, aexp));

  // Two rows on up to three processes: the third fills none.
  UvBackground uv2;
  CoolingTable small;
  cmp_table(1e-3, 1.0, 1e3, 1e7, 2, 9, aexp, uv2, RateFactors{}, small);
  expect_same_table(small, serial_table(small, UvBackground{}, aexp));
}

namespace {

struct FloorCase {
  std::string name;
  bool cooling = false, isothermal = false;
  double t2_star = 0.0, jeans_ncells = -1.0;
  bool moving = false;
};

// T2 (K) of a conserved state.
double t2_of(const double (&u)[5], double scale_t2, double gamma) {
  const double d = u[0];
  const double ekk = 0.5 * u[1] * u[1] / d + 0.5 * u[2] * u[2] / d + 0.5 * u[3] * u[3] / d;
  return (gamma - 1.0) * (u[4] - ekk) / d * scale_t2;
}

}  // namespace

// Units: 1 kpc, 1 Myr and a density unit of one hydrogen atom per cm^3.
// The gas spans nH 0.1 to 2.1 and T2 1e4 to 1e7 K; a corner is refined.
TEST(CoolingFineMpi, FloorsAndCoolingOfLeafCells) {
  const std::vector<FloorCase> cases = {
      {"cooling at rest", true, false, 0.0, -1.0, false},
      {"t2_star alone", false, false, 3e5, -1.0, true},
      {"isothermal", false, true, 3e5, -1.0, true},
      {"jeans_ncells", false, true, 0.0, 4.0, true},
      {"cooling above the floor", true, false, 3e5, -1.0, true},
  };
  for (const FloorCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    gasrun::reset_all();
    cooling_commons = {};
    auto& a = amr_commons;
    a.units_density = 1.66e-24 / double(0.76f);
    a.units_length = 3.08e21;
    a.units_time = 3.1536e13;
    gasrun::build_mesh(1, 1, 1, 1.0, 3, 4, 3000, [](const gasrun::Pos& x, int l) { return l == 3 && x[0] < 0.3 && x[1] < 0.3; });
    auto& h = hydro_parameters;
    auto& ph = physics_parameters;
    ph.cooling = fc.cooling;
    ph.isothermal = fc.isothermal;
    ph.t2_star = fc.t2_star;
    ph.jeans_ncells = fc.jeans_ncells;
    double scale_l, scale_t, scale_d, scale_v, scale_nh, scale_t2;
    units(scale_l, scale_t, scale_d, scale_v, scale_nh, scale_t2);
    const double gamma = h.gamma;
    const bool moving = fc.moving;
    gasrun::set_state([&](const gasrun::Pos& x) {
      const double d = 0.1 + 2.0 * x[0];
      const double t2 = std::pow(10.0, 4.0 + 3.0 * x[1]);
      const double v = moving ? 0.01 * (x[2] - 0.5) : 0.0;
      return gasrun::State{d, d * v, -d * v, 0.5 * d * v, 1.125 * d * v * v + d * t2 / scale_t2 / (gamma - 1.0)};
    });
    auto& uv = cooling_commons.uv;
    uv.model = UvModel::theuns;
    uv.j0in = 1e-22;
    uv.high_z_realistic_ne = false;
    set_table(1.0);
    a.dtnew(3) = 0.1;
    a.dtnew(4) = 0.05;

    const Array2<double> before = hydro_commons.uold;
    cooling_fine(4);
    cooling_fine(3);
    const auto& u = hydro_commons.uold;
    const double nism = ph.n_star;
    int nleaf = 0;
    for (int l = 3; l <= 4; ++l)
      for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = iskip(ind) + g;
          for (int v = 1; v <= 4; ++v) ASSERT_EQ(u(c, v), before(c, v));
          if (a.son(c) != 0 || (!fc.cooling && !fc.isothermal)) {
            ASSERT_EQ(u(c, 5), before(c, 5)) << "cell " << c;
            continue;
          }
          ++nleaf;
          const double old[5] = {before(c, 1), before(c, 2), before(c, 3), before(c, 4), before(c, 5)};
          const double now[5] = {u(c, 1), u(c, 2), u(c, 3), u(c, 4), u(c, 5)};
          const double t2_old = t2_of(old, scale_t2, gamma), t2_new = t2_of(now, scale_t2, gamma);
          const double nh = old[0] * scale_nh;
          // Polytropic floor at nH / n_star, or the Jeans floor G rho L^2 mH / (pi k_B)
          // with L four finest cells.
          const double len = std::ldexp(1.0, -4) * fc.jeans_ncells * scale_l;
          const double floor = fc.jeans_ncells > 0.0
                                   ? 6.67e-8 * old[0] * scale_d * len * len * 1.66e-24 / (M_PI * 1.38062e-16)
                                   : fc.t2_star * std::pow(nh / nism, ph.g_star - 1.0);
          if (fc.isothermal) {
            ASSERT_NEAR(t2_new, floor, 1e-6 * floor);
            continue;
          }
          // The part above the floor (at least 0.01 K) cools as a standalone
          // solve over the level's step says; the floor itself never cools.
          const double t2c = std::max(t2_old - floor, 0.01), zero = 0.0, one = 1.0;
          double d;
          solve_cooling(cooling_commons.table, &nh, &t2c, &zero, &one, a.dtnew(l) * scale_t, &d, 1);
          ASSERT_NEAR(t2_new, floor + t2c + d, 1e-14 * std::max(t2_old, t2_new)) << "cell " << c;
          ASSERT_GE(t2_new, floor);
          if (fc.t2_star == 0.0) {
            ASSERT_LT(t2_new, t2_old);
          }
        }
    // Every leaf of the 8^3 level but the refined corner's 32 cells, plus
    // their 256 children, lie on some process.
    if (fc.cooling || fc.isothermal) {
      EXPECT_EQ(allreduce(nleaf, MPI_SUM), 512 - 32 + 256);
    }
  }
}
