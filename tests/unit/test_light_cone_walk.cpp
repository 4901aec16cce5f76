// Light cones that cannot hang or vanish: replica ranges of wide cones
// without overflow, the coarse steps and shells of a run against the
// Einstein-de Sitter expansion, the walk's count against the copies a
// shell's walk steps through and a brute-force count, and the refusal at
// start-up of a walk too long.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "movies/light_cone.hpp"
#include "particles/pm_commons.hpp"
#include "support/scratch_dir.hpp"

namespace korvel {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double deg = pi / 180.0;

// Corners of the frustum of the shell (d1, d2] in the box frame relative to
// the observer, from their definition: near face at d1 / sqrt(1 + a^2 + b^2),
// far face at d2, half widths a x and b x, turned back by the transpose of
// the rotation by theta = 25 and phi = 17 degrees.
void frustum_box(double d1, double d2, double thetay, double thetaz, double lo[3], double hi[3]) {
  const double a = std::tan(thetay * deg), b = std::tan(thetaz * deg);
  const double ct = std::cos(25 * deg), st = std::sin(25 * deg), cp = std::cos(17 * deg), sp = std::sin(17 * deg);
  const double rows[3][3] = {{ct * cp, ct * sp, -st}, {-sp, cp, 0.0}, {st * cp, st * sp, ct}};
  for (int ax = 0; ax < 3; ++ax) {
    lo[ax] = HUGE_VAL;
    hi[ax] = -HUGE_VAL;
  }
  for (double x : {d1 / std::sqrt(1 + a * a + b * b), d2})
    for (double sy : {-1.0, 1.0})
      for (double sz : {-1.0, 1.0}) {
        const double c[3] = {x, sy * a * x, sz * b * x};
        for (int ax = 0; ax < 3; ++ax) {
          const double v = rows[0][ax] * c[0] + rows[1][ax] * c[1] + rows[2][ax] * c[2];
          lo[ax] = std::min(lo[ax], v);
          hi[ax] = std::max(hi[ax], v);
        }
      }
}

// Ranges of more than 2^31 copies, as a cone a hair below a right angle
// gives in a small box, are whole: no 4-byte integer wraps them into an
// empty range. Beyond 2^61 they saturate, still ordered.
TEST(LightConeWalk, WideRangesDoNotOverflow) {
  EXPECT_EQ(myint(3e9), 3000000000LL);
  EXPECT_EQ(myint(-3e9), -3000000001LL);
  EXPECT_EQ(myint(-2.0), -3);
  EXPECT_EQ(myint(1e300), myint_limit);
  EXPECT_EQ(myint(-1e300), -myint_limit);
  EXPECT_EQ(myint(std::numeric_limits<double>::quiet_NaN()), myint_limit);

  Mat3 rot, rotm1;
  compute_rotation_matrix(25 * deg, 17 * deg, rot, rotm1);
  const double lbox = 2.0 / 0.7, obs[3] = {lbox / 2, lbox / 2, lbox / 2};
  const double d1 = 5249.0, d2 = 5413.0;
  for (double thetay : {89.9, 89.99999, 90.0 - 1e-12}) {
    SCOPED_TRACE(thetay);
    const ReplicaRange r = compute_replica(thetay * deg, 12.5 * deg, d1, d2, obs, lbox, rot);
    double lo[3], hi[3];
    frustum_box(d1, d2, thetay, 12.5, lo, hi);
    const std::int64_t m[3] = {r.nrepxm, r.nrepym, r.nrepzm}, p[3] = {r.nrepxp, r.nrepyp, r.nrepzp};
    for (int ax = 0; ax < 3; ++ax) {
      const double want_lo = std::floor((lo[ax] + obs[ax]) / lbox), want_hi = std::floor((hi[ax] + obs[ax]) / lbox);
      if (std::abs(want_hi) < 0x1p61 && std::abs(want_lo) < 0x1p61) {
        EXPECT_NEAR(double(m[ax]), want_lo, 1e-9 * std::abs(want_lo) + 1.0) << ax;
        EXPECT_NEAR(double(p[ax]), want_hi, 1e-9 * std::abs(want_hi) + 1.0) << ax;
      } else {
        EXPECT_EQ(std::max(std::abs(m[ax]), std::abs(p[ax])), myint_limit) << ax;
      }
      EXPECT_LT(m[ax], p[ax]) << ax;
    }
    EXPECT_GT(replica_copies(r), 1e12);
    EXPECT_TRUE(std::isfinite(replica_copies(r)));
  }
}

// Einstein-de Sitter: hexp = a^(1/2) and tau = -2 a^(-1/2), so the longest
// step from a ends at a / (1 - L/2)^2 with L = 1.001 * 0.1 (the limit of the
// level step, padded).
TEST(LightConeWalk, LongestStepsOfTheExpansion) {
  const ConeCosmology eds = init_cosmo_cone(1.0, 0.0, 0.7);
  const double f = std::pow(1.0 - cone_step_pad * double(0.1f) / 2.0, 2);
  for (double a : {0.015, 0.1, 0.5, 1.0}) {
    SCOPED_TRACE(a);
    EXPECT_NEAR(cone_longest_step_end(a, eds), a / f, 1e-10 * a);
    EXPECT_NEAR(cone_longest_step_start(a, eds), a * f, 1e-10 * a);
  }
  // Flat LCDM against dtau = da / (a^3 E(a)) by Simpson's rule in a on 2000
  // intervals (error ~1e-13): the step's time is the padded limit
  // 0.1 / (a^2 E(a)) of its start.
  const ConeCosmology lcdm = init_cosmo_cone(0.3, 0.7, 0.7);
  auto e = [](double a) { return std::sqrt(0.3 / (a * a * a) + 0.7); };
  auto tau = [&](double a1, double a2) {
    const int n = 2000;
    const double h = (a2 - a1) / n;
    auto g = [&](double a) { return 1.0 / (a * a * a * e(a)); };
    double s = g(a1) + g(a2);
    for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * g(a1 + i * h);
    return s * h / 3.0;
  };
  for (double a : {0.05, 0.5, 0.9, 1.0, 3.0}) {
    SCOPED_TRACE(a);
    const double end = cone_longest_step_end(a, lcdm), start = cone_longest_step_start(a, lcdm);
    const double limit_end = cone_step_pad * double(0.1f) / (a * a * e(a));
    const double limit_start = cone_step_pad * double(0.1f) / (start * start * e(start));
    EXPECT_NEAR(tau(a, end), limit_end, 1e-9 * limit_end);
    EXPECT_NEAR(tau(start, a), limit_start, 1e-9 * limit_start);
  }
}

// The shells a run writes, found by running its coarse steps: steps of frac
// times the longest the level step allows (Einstein-de Sitter, unpadded),
// cut at the outputs; the snapshot test and the conditions of the light-cone
// step as the run applies them. Returns (z near, z far) of each shell.
std::vector<ConeShellEdges> shells_written(double a0, const std::vector<double>& aout, int foutput, double frac,
                                           double zmax) {
  const double grow = 1.0 / std::pow(1.0 - frac * double(0.1f) / 2.0, 2);
  std::vector<ConeShellEdges> shells;
  std::size_t next = 0;
  double a = a0, a_old = a0;
  for (int n = -1;; ++n) {
    const bool at_output = next < aout.size() && a >= aout[next] - 1e-8;
    if (at_output || n % foutput == 0) {
      const double z1 = 1 / a - 1, z2 = 1 / a_old - 1;
      if (n > 1 && z2 <= zmax && std::abs(z2 - z1) >= 1e-6) shells.push_back({z1, z2});
      if (at_output) ++next;
    }
    if (a >= std::min(aout.back(), 1.0)) break;
    a_old = a;
    a = std::min(a * grow, next < aout.size() ? aout[next] : HUGE_VAL);
  }
  return shells;
}

// The walk counted at start-up against the copies that the shells of runs
// with these steps make one batch step through: the shells at output times
// are counted at their largest, so the count bounds the walk whatever the
// steps; with a shell every coarse step it is the walk of a run whose steps
// are as long as the expansion lets them, and a wide cone's shorter steps
// walk more.
TEST(LightConeWalk, CountOverARunBoundsTheShellsItWrites) {
  const ConeCosmology eds = init_cosmo_cone(1.0, 0.0, 0.7);
  const std::vector<double> aout = {0.08, 0.1, 0.12, 0.15};
  // What one batch of 32 particles steps through in the shells.
  auto walked = [&](const std::vector<ConeShellEdges>& shells, double theta, double lbox) {
    const double obs[3] = {lbox / 2, lbox / 2, lbox / 2};
    VecPos pos{}, vel{};
    std::mt19937_64 gen(1);
    std::uniform_real_distribution<double> u(0.0, lbox);
    for (int i = 1; i <= 32; ++i)
      for (int d = 1; d <= 3; ++d) pos(i, d) = u(gen);
    Array2<double> po(3, 1), vo(3, 1);
    Array1<double> zo(1);
    double copies = 0.0;
    for (const ConeShellEdges& s : shells) {
      const ConeShell shell = cone_shell(s.z_near, s.z_far, eds, lbox, obs, theta, theta, 25.0, 17.0);
      SelectionWalk walk;
      perform_my_selection(true, shell, pos, vel, 32, po, vo, zo, walk, INT64_MAX);
      EXPECT_TRUE(walk.done);
      copies += double(walk.next / 32);
    }
    return copies;
  };
  struct Case {
    const char* what;
    double zmax, theta, lbox;
    int foutput;
    double frac;  // of the longest step
  };
  const Case cases[] = {
      {"outputs, longest steps", 6.5, 0.1, 2.0 / 0.7, 1000000, 1.0},
      {"outputs, steps of a third", 6.5, 0.1, 2.0 / 0.7, 1000000, 1.0 / 3},
      {"outputs deeper, steps of 0.7", 12.0, 1.0, 2.0 / 0.7, 1000000, 0.7},
      {"every step, longest steps", 30.0, 0.1, 2.0 / 0.7, 1, 1.0},
      {"every third step, longest steps", 30.0, 0.1, 2.0 / 0.7, 3, 1.0},
      {"every step, steps of a third, wide", 30.0, 12.5, 200.0, 1, 1.0 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ConeShellEdges> counted =
        cone_run_shells(c.zmax, 0.015, -1, 0.15, aout, c.foutput, 1000000, eds);
    const std::vector<ConeShellEdges> run = shells_written(0.015, aout, c.foutput, c.frac, c.zmax);
    ASSERT_FALSE(run.empty());
    const double estimate = cone_walk_copies(counted, c.theta, c.theta, eds, c.lbox);
    const double actual = walked(run, c.theta, c.lbox);
    // The count is what the walk of its own shells steps through.
    EXPECT_EQ(estimate, walked(counted, c.theta, c.lbox));
    if (c.foutput > 1000) {
      // Only the shells of output times: each shell the run writes lies
      // within a counted one.
      EXPECT_EQ(counted.size(), run.size());
      for (const ConeShellEdges& s : run)
        EXPECT_TRUE(std::any_of(counted.begin(), counted.end(), [&](const ConeShellEdges& k) {
          return k.z_near <= s.z_near + 1e-12 && s.z_far <= k.z_far + 1e-12;
        })) << s.z_near << " " << s.z_far;
      EXPECT_GE(estimate, actual);
    } else if (c.frac == 1.0) {
      // A shell every foutput steps as long as the expansion lets them:
      // about as many shells, each as large at most (the 0.1% pad moves
      // the counted steps a little apart from the run's).
      EXPECT_LE(std::abs(double(counted.size()) - double(run.size())), 1.0);
      EXPECT_GE(estimate, actual);
    } else {
      // Shorter steps write more shells than counted; each spans at least
      // the cap of a wide cone at its distance, so they walk more.
      EXPECT_GT(run.size(), 2 * counted.size());
      EXPECT_LT(estimate, actual);
    }
  }
  // A run that ends at nstepmax writes no shell after it.
  const auto few = cone_run_shells(1000.0, 0.015, -1, 0.15, aout, 1, 10, eds);
  const auto all = cone_run_shells(1000.0, 0.015, -1, 0.15, aout, 1, 1000000, eds);
  EXPECT_EQ(few.size(), 9u);  // steps 2..10 of the fresh run (-1, 0, 1 write none)
  EXPECT_GT(all.size(), few.size());
  // The shell of the output at 0.15 reaches back to the longest step's
  // start, cut at zmax_cone.
  const auto one = cone_run_shells(6.5, 0.015, -1, 0.15, aout, 1000000, 1000000, eds);
  ASSERT_EQ(one.size(), 1u);
  const double f = std::pow(1.0 - cone_step_pad * double(0.1f) / 2.0, 2);
  EXPECT_NEAR(one[0].z_near, 1 / 0.15 - 1, 1e-12);
  EXPECT_NEAR(one[0].z_far, 1 / (0.15 * f) - 1, 1e-9);
  EXPECT_EQ(cone_run_shells(6.0, 0.015, -1, 0.15, aout, 1000000, 1000000, eds)[0].z_far, 6.0);
}

// The count of one shell against the copies its walk steps through and
// against a brute-force count over a box of copies: those whose cube meets
// the box that bounds the frustum's corners.
TEST(LightConeWalk, CountOfAShellIsTheCopiesItsWalkVisits) {
  const ConeCosmology lcdm = init_cosmo_cone(0.3, 0.7, 0.7);
  const double lbox = 10.0, obs[3] = {5.0, 5.0, 5.0};
  struct Case {
    double z1, z2, thetay, thetaz;
  };
  const Case cases[] = {{0.02, 0.05, 12.5, 12.5}, {0.05, 0.051, 5.0, 30.0}, {0.01, 0.0102, 80.0, 0.01},
                        {0.001, 0.0011, 45.0, 45.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.z1 << " " << c.thetay << " x " << c.thetaz);
    const ConeShell s = cone_shell(c.z1, c.z2, lcdm, lbox, obs, c.thetay, c.thetaz, 25.0, 17.0);
    const ConeShellEdges edges[] = {{c.z1, c.z2}};
    const double counted = cone_walk_copies(edges, c.thetay, c.thetaz, lcdm, lbox);
    // The walk of a batch of 5 particles.
    VecPos pos{}, vel{};
    for (int i = 1; i <= 5; ++i)
      for (int d = 1; d <= 3; ++d) pos(i, d) = 0.1 * i + d;
    Array2<double> po(3, 1), vo(3, 1);
    Array1<double> zo(1);
    SelectionWalk walk;
    perform_my_selection(true, s, pos, vel, 5, po, vo, zo, walk, INT64_MAX);
    ASSERT_TRUE(walk.done);
    EXPECT_EQ(counted, double(walk.next / 5));
    // Brute force: cube [i, i+1) lbox - observer along each axis.
    double lo[3], hi[3];
    frustum_box(s.dist1, s.dist2, c.thetay, c.thetaz, lo, hi);
    double far = 0.0;
    for (int ax = 0; ax < 3; ++ax) far = std::max({far, std::abs(lo[ax]), std::abs(hi[ax])});
    const int reach = static_cast<int>(far / lbox) + 2;
    std::int64_t brute = 0;
    for (int k = -reach; k <= reach; ++k)
      for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i) {
          const int idx[3] = {i, j, k};
          bool meets = true;
          for (int ax = 0; ax < 3; ++ax)
            meets = meets && idx[ax] * lbox - obs[ax] <= hi[ax] && (idx[ax] + 1) * lbox - obs[ax] > lo[ax];
          brute += meets;
        }
    EXPECT_EQ(counted, double(brute));
    EXPECT_GT(brute, 1);
  }
}

// At start-up: a thin wide cone on the small box of the size test (16^3
// particles of 2 Mpc/h from a = 0.015 to 0.15, outputs 0.08 ... 0.15) is
// refused by its walk, naming its keys and its count, before the first
// step; the narrow cone of that test passes and prints its count.
class LightConeStartup : public testing::Test {
 protected:
  void SetUp() override {
    amr_parameters = {};
    amr_commons = {};
    pm_commons = {};
    scratch_.emplace();
    auto& p = amr_parameters;
    auto& a = amr_commons;
    p.lightcone = p.cosmo = p.pic = true;
    p.zmax_cone = 6.5;
    p.noutput = 4;
    const double aout[] = {0.08, 0.1, 0.12, 0.15};
    for (int i = 1; i <= 4; ++i) p.aout(i) = aout[i - 1];
    a.aexp = 0.015;
    a.omega_m = 1.0;
    a.omega_l = 0.0;
    a.h0 = 70.0;
    a.boxlen_ini = 2.0;
    pm_commons.npart = 4096;
  }
  void TearDown() override { scratch_.reset(); }
  std::optional<testsupport::ScratchDir> scratch_;
};

TEST_F(LightConeStartup, ThinWideConeRefusedByItsWalk) {
  amr_parameters.thetay_cone = 89.9;
  amr_parameters.thetaz_cone = 0.001;
  const ConeCosmology eds = init_cosmo_cone(1.0, 0.0, 0.7);
  const double aout[] = {0.08, 0.1, 0.12, 0.15};
  const double copies =
      cone_walk_copies(cone_run_shells(6.5, 0.015, -1, 0.15, aout, 1000000, 1000000, eds), 89.9, 0.001, eds, 2.0 / 0.7);
  EXPECT_GT(copies * 128, cone_walk_limit);
  // The count as the log writes it (ES12.5), escaped for the pattern.
  char text[32];
  std::snprintf(text, sizeof text, "%.5E", copies);
  std::string count;
  for (char ch : std::string(text)) count += (ch == '.' || ch == '+') ? std::string("\\") + ch : std::string(1, ch);
  const std::string keys = "zmax_cone = 6\\.50000E\\+00, thetay_cone = 8\\.99000E\\+01, thetaz_cone = 1\\.00000E-03";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        check_cone_size();
      },
      testing::ExitedWithCode(1),
      " Light cone walk: " + count +
          " box copies over 1 shells, 128 batches of particles on the busiest process\n"
          "(.*\n)* Error: the light cone of " +
          keys + " would walk [^\n]* box copies over 1 shells,\n for each of 128 batches of particles on a process: " +
          "[^\n]* batch copies, more than the 8\\.00000E\\+09 one process walks in about an hour;\n"
          " a smaller zmax_cone, thetay_cone or thetaz_cone walks fewer copies, more processes fewer batches\n");
}

TEST_F(LightConeStartup, NarrowConePasses) {
  amr_parameters.thetay_cone = amr_parameters.thetaz_cone = 0.1;
  testing::internal::CaptureStdout();
  check_cone_size();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Light cone walk: "), std::string::npos) << out;
  EXPECT_NE(out.find(" box copies over 1 shells, 128 batches of particles on the busiest process\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvel
