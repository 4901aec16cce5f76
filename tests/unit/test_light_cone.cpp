// Light cone: comoving distances against an independent integration, the
// cone rotation, replica ranges, the shell selection at its edges and in
// pieces, the estimate of what a cone writes against a count of images, and
// the files of one process (chunks, header, summary, sizes), the same with a
// tiny buffer as with a large one while memory stays fixed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "movies/light_cone.hpp"
#include "particles/pm_commons.hpp"
#include "util/record_file.hpp"
#include "support/scratch_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
constexpr double pi = 3.141592653589793;

// Composite Simpson rule with 20000 intervals for c/H0 * int_0^z dz'/E(z'):
// its error, ~ (z/20000)^4 * max|f''''| / 180, is below 1e-15 relative.
double simpson_distance(double z, double om, double ol, double h) {
  auto f = [&](double x) { return 1.0 / std::sqrt(om * std::pow(1 + x, 3) + (1 - om - ol) * std::pow(1 + x, 2) + ol); };
  const int n = 20000;
  const double dz = z / n;
  double s = f(0.0) + f(z);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(i * dz);
  return 299792.5 / (100.0 * h) * s * dz / 3.0;
}

TEST(LightCone, ComovingDistanceMatchesAnIndependentIntegral) {
  const ConeCosmology c = init_cosmo_cone(0.3, 0.7, 0.7);
  EXPECT_DOUBLE_EQ(c.coverh0, 299792.5 / 70.0);
  EXPECT_EQ(c.omegar, 1.0 - 0.3 - 0.7);
  // The distance to z = 1 of the flat model (0.3, 0.7, h = 0.7).
  EXPECT_NEAR(coord_distance(1.0, c), 3303.83, 0.005);
  // Romberg stops at relative accuracy 1e-6 of its own estimate.
  for (double z : {0.01, 0.1, 0.5, 1.0, 2.0, 6.0}) {
    SCOPED_TRACE(z);
    const double ref = simpson_distance(z, 0.3, 0.7, 0.7);
    EXPECT_NEAR(coord_distance(z, c), ref, 1e-6 * ref);
    EXPECT_EQ(coord_distance(-z, c), -coord_distance(z, c));
  }
  EXPECT_EQ(coord_distance(0.0, c), 0.0);
  // Einstein-de Sitter: d = 2 c/H0 (1 - 1/sqrt(1+z)).
  const ConeCosmology eds = init_cosmo_cone(1.0, 0.0, 0.5);
  EXPECT_NEAR(coord_distance(3.0, eds), 2.0 * eds.coverh0 * 0.5, 1e-6 * eds.coverh0);
}

// The start-up warning of a cone written from deep redshifts on, with the
// Einstein-de Sitter distance d = 2 c/H0 (1 - 1/sqrt(1+z)) as reference.
TEST(LightCone, WarningForAConeWrittenFromFarAway) {
  const ConeCosmology eds = init_cosmo_cone(1.0, 0.0, 0.5);
  auto es = [](double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.5E", x);
    return std::string(b);
  };
  // Starting at z = 45 in a box of 100 Mpc: about 102 box lengths.
  const double reach = 2.0 * eds.coverh0 * (1.0 - 1.0 / std::sqrt(46.0)) / 100.0;
  const std::string text = cone_reach_text(100.0, 1.0 / 46.0, eds, 100.0);
  const std::string head = "Warning: zmax_cone = 1.00000E+02 is beyond the starting redshift 4.50000E+01: the light "
                           "cone is written from the first step on, ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_NEAR(std::stod(text.substr(head.size(), 11)), reach, 1e-5 * reach);
  EXPECT_EQ(text.substr(head.size() + 11),
            " box lengths from the observer, and its files can grow very large");
  EXPECT_EQ(text.substr(head.size(), 11), es(std::stod(text.substr(head.size(), 11))));
  // Silent: a cone that starts later (zmax_cone below the starting
  // redshift), a start within ten box lengths, a run that starts at z = 0,
  // a curved universe.
  EXPECT_EQ(cone_reach_text(2.0, 1.0 / 46.0, eds, 100.0), "");
  EXPECT_EQ(cone_reach_text(100.0, 1.0 / 46.0, eds, 1100.0), "");
  EXPECT_NE(cone_reach_text(100.0, 1.0 / 46.0, eds, 1000.0), "");
  EXPECT_EQ(cone_reach_text(100.0, 1.0, eds, 1.0), "");
  EXPECT_EQ(cone_reach_text(100.0, 1.0 / 46.0, init_cosmo_cone(0.3, 0.0, 0.5), 100.0), "");
}

// The warning at start-up follows the run's own start, aexp_ini (z = 45 in
// the Einstein-de Sitter box of 100 Mpc above), also on a restart from a
// snapshot at z = 10: it warns as the run did, with the redshift the run
// printed, and stays silent for a zmax_cone between the two.
TEST(LightCone, StartupWarningFollowsTheRunsOwnStart) {
  struct Case {
    const char* name;
    double aexp, zmax_cone;
    bool warns;
  };
  const Case cases[] = {
      {"fresh start", 1.0 / 46.0, 100.0, true},
      {"restart, zmax_cone beyond the run's start", 1.0 / 11.0, 100.0, true},
      {"restart, zmax_cone between the run's start and the snapshot", 1.0 / 11.0, 20.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    amr_parameters = {};
    amr_commons = {};
    amr_parameters.lightcone = amr_parameters.cosmo = true;
    amr_parameters.zmax_cone = c.zmax_cone;
    auto& a = amr_commons;
    a.omega_m = 1.0;
    a.omega_l = 0.0;
    a.h0 = 50.0;
    a.boxlen_ini = 50.0;  // h^-1 Mpc: 100 Mpc
    a.aexp_ini = 1.0 / 46.0;
    a.aexp = c.aexp;
    testing::internal::CaptureStdout();
    announce_cone();
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.warns)
      EXPECT_EQ(out.rfind(" Warning: zmax_cone = 1.00000E+02 is beyond the starting redshift 4.50000E+01: ", 0), 0u)
          << out;
    else
      EXPECT_EQ(out, "");
  }
}

TEST(LightCone, FlatnessTolerance) {
  EXPECT_TRUE(cone_flat(init_cosmo_cone(0.3, 0.7 + 5e-7, 0.7)));
  EXPECT_FALSE(cone_flat(init_cosmo_cone(0.3, 0.7 + 2e-6, 0.7)));
  EXPECT_FALSE(cone_flat(init_cosmo_cone(0.3, 0.7 - 2e-6, 0.7)));
}

TEST(LightCone, PolintIsExactOnPolynomials) {
  // Neville through five points reproduces a quartic anywhere.
  const std::vector<double> xa = {1.0, 0.25, 0.0625, 0.015625, 0.00390625};
  std::vector<double> ya;
  auto p4 = [](double x) { return 2.0 - 3.0 * x + 0.5 * x * x + 7.0 * x * x * x - x * x * x * x; };
  for (double x : xa) ya.push_back(p4(x));
  double y, dy;
  polint(xa, ya, 0.0, y, dy);
  EXPECT_NEAR(y, 2.0, 1e-13);
  polint(xa, ya, 0.6, y, dy);
  EXPECT_NEAR(y, p4(0.6), 1e-13);
}

TEST(LightCone, RotationIsOrthonormal) {
  Mat3 rot, rotm1;
  compute_rotation_matrix(0.0, 0.0, rot, rotm1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(rot(i, j), i == j ? 1.0 : 0.0);
  for (auto [th, ph] : {std::pair{25.0, 17.0}, {-70.0, 200.0}, {90.0, 45.0}}) {
    compute_rotation_matrix(th * pi / 180, ph * pi / 180, rot, rotm1);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double s = 0.0, t = 0.0;
        for (int k = 1; k <= 3; ++k) {
          s += rot(i, k) * rotm1(k, j);
          t += rot(k, i) * rot(k, j);
        }
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
        EXPECT_NEAR(t, i == j ? 1.0 : 0.0, 1e-15);
        EXPECT_EQ(rotm1(i, j), rot(j, i));
      }
  }
  // The cone axis (x' = 1) seen from the box.
  compute_rotation_matrix(25 * pi / 180, 17 * pi / 180, rot, rotm1);
  const double c25 = std::cos(25 * pi / 180), s25 = std::sin(25 * pi / 180);
  EXPECT_NEAR(rotm1(1, 1), c25 * std::cos(17 * pi / 180), 1e-15);
  EXPECT_NEAR(rotm1(2, 1), c25 * std::sin(17 * pi / 180), 1e-15);
  EXPECT_NEAR(rotm1(3, 1), -s25, 1e-15);
}

TEST(LightCone, MyintAndReplicaRanges) {
  for (auto [x, n] : {std::pair{1.5, 1}, {0.0, 0}, {0.99, 0}, {-0.1, -1}, {-1.5, -2}, {-2.0, -3}})
    EXPECT_EQ(myint(x), n) << x;
  Mat3 rot, rotm1;
  compute_rotation_matrix(25 * pi / 180, 17 * pi / 180, rot, rotm1);
  const double lbox = 1000.0, obs[3] = {500.0, 500.0, 500.0};
  const double ty = 12.5 * pi / 180, tz = 12.5 * pi / 180;
  // A shell around the central observer stays in the box.
  const ReplicaRange r0 = compute_replica(ty, tz, 50.0, 120.0, obs, lbox, rot);
  for (int v : {r0.nrepxm, r0.nrepxp, r0.nrepym, r0.nrepyp, r0.nrepzm, r0.nrepzp}) EXPECT_EQ(v, 0);
  // A deep shell: every point of the cone between the two distances lies in
  // a replica of the range.
  const double d1 = 2500.0, d2 = 4100.0;
  const ReplicaRange r = compute_replica(ty, tz, d1, d2, obs, lbox, rot);
  EXPECT_GT(r.nrepxp, 2);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), ud(d1, d2);
  int lo[3] = {1 << 30, 1 << 30, 1 << 30}, hi[3] = {-(1 << 30), -(1 << 30), -(1 << 30)};
  for (int n = 0; n < 20000; ++n) {
    double v[3] = {1.0, u(gen) * std::tan(ty), u(gen) * std::tan(tz)};
    const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), d = ud(gen);
    for (double& e : v) e *= d / norm;
    for (int ax = 0; ax < 3; ++ax) {
      const double x = obs[ax] + rotm1(ax + 1, 1) * v[0] + rotm1(ax + 1, 2) * v[1] + rotm1(ax + 1, 3) * v[2];
      const int rep = static_cast<int>(std::floor(x / lbox));
      lo[ax] = std::min(lo[ax], rep);
      hi[ax] = std::max(hi[ax], rep);
    }
  }
  EXPECT_LE(r.nrepxm, lo[0]);
  EXPECT_GE(r.nrepxp, hi[0]);
  EXPECT_LE(r.nrepym, lo[1]);
  EXPECT_GE(r.nrepyp, hi[1]);
  EXPECT_LE(r.nrepzm, lo[2]);
  EXPECT_GE(r.nrepzp, hi[2]);
}

// The whole selection of a batch in one piece (the buffers hold it all).
std::int64_t select_all(bool justcount, const ConeShell& s, const VecPos& pos, const VecPos& vel, int n,
                        Array2<double>& po, Array2<double>& vo, Array1<double>& zo) {
  SelectionWalk walk;
  const std::int64_t got = perform_my_selection(justcount, s, pos, vel, n, po, vo, zo, walk, po.size(2));
  EXPECT_TRUE(walk.done);
  return got;
}

TEST(LightCone, SelectionEdges) {
  // Cone axis along box x (both angles 0), observer at the origin.
  const ConeCosmology c = init_cosmo_cone(0.3, 0.7, 0.7);
  const double obs[3] = {0.0, 0.0, 0.0};
  const ConeShell s0 = cone_shell(0.0, 0.05, c, 1e4, obs, 12.5, 12.5, 0.0, 0.0);
  const ConeShell s = cone_shell(0.02, 0.05, c, 1e4, obs, 12.5, 12.5, 0.0, 0.0);
  const double t = std::tan(12.5 * pi / 180);
  struct Case {
    const ConeShell* shell;
    double x, y, z;
    bool in;
  };
  const double d1 = s.dist1, d2 = s.dist2, mid = 0.5 * (d1 + d2);
  const Case cases[] = {
      {&s, d2, 0, 0, true},            // outer edge belongs to the shell
      {&s, d1, 0, 0, false},           // inner edge does not
      {&s, mid, 0.999 * t * mid, 0, true},
      {&s, mid, 1.001 * t * mid, 0, false},
      {&s, mid, 0, -0.999 * t * mid, true},
      {&s, mid, 0, -1.001 * t * mid, false},
      {&s, -mid, 0, 0, false},         // behind the observer
      {&s0, 1e-5, 0, 0, false},        // at the observer, whatever the distances
      {&s0, 2e-5, 0, 0, true},
  };
  VecPos pos{}, vel{};
  Array2<double> po(3, 32), vo(3, 32);
  Array1<double> zo(32);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    pos(1, 1) = k.x;
    pos(1, 2) = k.y;
    pos(1, 3) = k.z;
    for (int d = 1; d <= 3; ++d) vel(1, d) = 0.5 * d;
    EXPECT_EQ(select_all(true, *k.shell, pos, vel, 1, po, vo, zo), k.in ? 1 : 0);
    EXPECT_EQ(select_all(false, *k.shell, pos, vel, 1, po, vo, zo), k.in ? 1 : 0);
  }
  // The outer edge carries the redshift z2, the middle the mean.
  pos(1, 1) = d2;
  pos(1, 2) = pos(1, 3) = 0.0;
  pos(2, 1) = mid;
  pos(2, 2) = pos(2, 3) = 0.0;
  ASSERT_EQ(select_all(false, s, pos, vel, 2, po, vo, zo), 2);
  EXPECT_DOUBLE_EQ(zo(1), 0.05);
  EXPECT_NEAR(zo(2), 0.035, 1e-15);
  EXPECT_EQ(vo(2, 1), 1.0);
}

// A batch selected a few entries at a time gives the entries of one
// selection, in the same order, whatever the piece size.
TEST(LightCone, SelectionInPieces) {
  const ConeCosmology c = init_cosmo_cone(0.3, 0.7, 0.7);
  const double lbox = 10.0, obs[3] = {5.0, 5.0, 5.0};
  const ConeShell s = cone_shell(0.02, 0.05, c, lbox, obs, 12.5, 12.5, 25.0, 17.0);
  VecPos pos{}, vel{};
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(0.0, lbox);
  for (int i = 1; i <= 32; ++i)
    for (int d = 1; d <= 3; ++d) {
      pos(i, d) = u(gen);
      vel(i, d) = u(gen);
    }
  Array2<double> po(3, 100000), vo(3, 100000);
  Array1<double> zo(100000);
  const std::int64_t all = select_all(false, s, pos, vel, 32, po, vo, zo);
  ASSERT_GT(all, 1000);  // many replicas of the batch
  for (std::int64_t piece : std::initializer_list<std::int64_t>{1, 7, 32, 1000, all, all + 5}) {
    SCOPED_TRACE(piece);
    Array2<double> p(3, piece), v(3, piece);
    Array1<double> z(piece);
    SelectionWalk walk;
    std::int64_t got = 0;
    int calls = 0;
    while (!walk.done) {
      const std::int64_t n = perform_my_selection(false, s, pos, vel, 32, p, v, z, walk, piece);
      ASSERT_LE(n, piece);
      for (std::int64_t e = 1; e <= n; ++e) {
        ASSERT_LE(got + e, all);
        for (int a = 1; a <= 3; ++a) {
          ASSERT_EQ(p(a, e), po(a, got + e));
          ASSERT_EQ(v(a, e), vo(a, got + e));
        }
        ASSERT_EQ(z(e), zo(got + e));
      }
      got += n;
      ++calls;
    }
    EXPECT_EQ(got, all);
    EXPECT_LE(calls, all / piece + 2);
  }
}

// Solid angle of the cone: small angles give the area of the rectangle on
// the unit sphere, 4 a b; a right angle opens a wedge of 4 b and two give
// the half space x' > 0, as the tangent tests select; negative tangents keep
// nothing.
TEST(LightCone, SolidAngle) {
  const double a = 0.001, b = 0.002;  // relative error of 4 a b: ~(a^2 + b^2)/6
  EXPECT_NEAR(cone_solid_angle(a / (pi / 180), b / (pi / 180)), 4 * a * b, 1e-6 * 4 * a * b);
  EXPECT_NEAR(cone_solid_angle(90.0, 30.0), 4 * pi / 6, 1e-12);
  EXPECT_NEAR(cone_solid_angle(90.0, 90.0), 2 * pi, 1e-12);
  EXPECT_NEAR(cone_solid_angle(12.5, 12.5), 0.187453, 1e-6);  // examples/light_cone.sh
  EXPECT_EQ(cone_solid_angle(-5.0, 10.0), 0.0);
  EXPECT_EQ(cone_solid_angle(10.0, 120.0), 0.0);
  EXPECT_EQ(cone_solid_angle(0.0, 10.0), 0.0);
  EXPECT_NEAR(cone_solid_angle(190.0, 10.0), cone_solid_angle(10.0, 10.0), 1e-12);
}

// The estimate against a count of the images of uniform particles in the
// shell, over replicas of a small box: the count fluctuates by the few
// per cent of the particles' positions against the shell's edges, well
// inside 10%.
TEST(LightCone, EstimateMatchesACountOfImages) {
  const ConeCosmology c = init_cosmo_cone(0.3, 0.7, 0.7);
  const double lbox = 20.0, obs[3] = {10.0, 10.0, 10.0};
  const int npart = 4000;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0.0, lbox);
  std::vector<double> xyz(3 * npart);
  for (double& x : xyz) x = u(gen);
  const double z1 = 0.02, z2 = 0.05;
  for (auto [ty, tz] : {std::pair{12.5, 12.5}, {5.0, 30.0}, {40.0, 3.0}}) {
    SCOPED_TRACE(ty);
    const ConeShell s = cone_shell(z1, z2, c, lbox, obs, ty, tz, 25.0, 17.0);
    VecPos pos{}, vel{};
    Array2<double> po(3, 1), vo(3, 1);
    Array1<double> zo(1);
    std::int64_t count = 0;
    for (int first = 0; first < npart; first += 32) {
      const int n = std::min(32, npart - first);
      for (int i = 1; i <= n; ++i)
        for (int d = 1; d <= 3; ++d) pos(i, d) = xyz[3 * (first + i - 1) + d - 1];
      SelectionWalk walk;
      count += perform_my_selection(true, s, pos, vel, n, po, vo, zo, walk, INT64_MAX);
    }
    const ConeEstimate e = cone_estimate(z2, ty, tz, 1.0 / (1.0 + z2), 1.0 / (1.0 + z1), c, lbox, npart, 1);
    EXPECT_NEAR(e.images, double(count), 0.1 * count) << count;
    EXPECT_GT(count, 100000);
    EXPECT_NEAR(e.z_far, z2, 1e-12);
    EXPECT_NEAR(e.z_near, z1, 1e-12);
    // The bytes of one file of that many entries (up to the fraction).
    EXPECT_NEAR(e.bytes, double(cone_file_bytes(std::llround(e.images))), 28.0);
  }
  // The cone ends at zmax_cone or at the start, whichever is nearer, and
  // at the run's end; a run that goes past a = 1 reaches the observer.
  const double deep = cone_estimate(z2, 12.5, 12.5, 1.0 / 1.05, 1.0 / 1.02, c, lbox, npart, 2).images;
  EXPECT_NEAR(cone_estimate(7.0, 12.5, 12.5, 1.0 / 1.05, 1.0 / 1.02, c, lbox, npart, 2).images, deep, 1e-9 * deep);
  EXPECT_NEAR(cone_estimate(z2, 12.5, 12.5, 1.0 / 1.10, 1.0 / 1.02, c, lbox, npart, 2).images, deep, 1e-9 * deep);
  const ConeEstimate none = cone_estimate(0.01, 12.5, 12.5, 1.0 / 1.05, 1.0 / 1.02, c, lbox, npart, 2);
  EXPECT_EQ(none.images, 0.0);
  EXPECT_EQ(none.bytes, 0.0);
  const ConeEstimate past = cone_estimate(z2, 12.5, 12.5, 1.0 / 1.05, 1.2, c, lbox, npart, 2);
  EXPECT_EQ(past.z_near, 0.0);
  const double d2 = coord_distance(z2, c);
  EXPECT_NEAR(past.images, npart / std::pow(lbox, 3) * 0.187453 * d2 * d2 * d2 / 3, 1e-5 * past.images);
  EXPECT_EQ(cone_estimate(z2, -1.0, 12.5, 1.0 / 1.05, 1.0 / 1.02, c, lbox, npart, 2).images, 0.0);
}

// output_cone on one process with particles in a single grid of levelmin.
class ConeFiles : public testing::Test {
 protected:
  void SetUp() override {
    amr_parameters = {};
    amr_commons = {};
    pm_commons = {};
    scratch_.emplace();
    auto& p = amr_parameters;
    auto& a = amr_commons;
    p.levelmin = p.nlevelmax = 1;
    p.pic = true;
    p.boxlen = 2.0;  // positions in box units are xp / boxlen
    a.h0 = 70.0;
    a.omega_m = 0.3;
    a.omega_l = 0.7;
    a.boxlen_ini = 1000.0;
    a.nstep_coarse = 7;
    a.aexp_old = 1.0 / 1.05;
    a.aexp = 1.0 / 1.02;
    a.headl.resize(1, 1);
    a.next.resize(1);
  }
  void TearDown() override { scratch_.reset(); }
  // n particles along the cone axis inside the shell, then nout outside it.
  void place(int n, int nout) {
    auto& q = pm_commons;
    const int np = n + nout;
    q.xp.resize(np, 3);
    q.vp.resize(np, 3);
    q.nextp.resize(np);
    q.headp.resize(1);
    q.npart = np;
    amr_commons.headl(1, 1) = 1;
    q.headp(1) = 1;
    const ConeCosmology c = init_cosmo_cone(0.3, 0.7, 0.7);
    d1_ = coord_distance(0.02, c);
    d2_ = coord_distance(0.05, c);
    const double lbox = 1000.0 / 0.7;
    const double axis[3] = {std::cos(25 * pi / 180) * std::cos(17 * pi / 180),
                            std::cos(25 * pi / 180) * std::sin(17 * pi / 180), -std::sin(25 * pi / 180)};
    for (int i = 1; i <= np; ++i) {
      const double d = i <= n ? d1_ + (d2_ - d1_) * (i - 0.5) / n : 0.5 * d1_;
      for (int ax = 1; ax <= 3; ++ax) {
        q.xp(i, ax) = (0.5 * lbox + d * axis[ax - 1]) / lbox * amr_parameters.boxlen;
        q.vp(i, ax) = 3.0 * axis[ax - 1];
      }
      q.nextp(i) = i < np ? i + 1 : 0;
    }
  }
  std::optional<testsupport::ScratchDir> scratch_;
  double d1_ = 0.0, d2_ = 0.0;
};

std::vector<float> floats(const std::vector<char>& rec) {
  std::vector<float> v(rec.size() / 4);
  std::memcpy(v.data(), rec.data(), rec.size());
  return v;
}
std::int32_t int_of(const std::vector<char>& rec) {
  std::int32_t v = 0;
  EXPECT_EQ(rec.size(), 4u);
  std::memcpy(&v, rec.data(), 4);
  return v;
}

TEST_F(ConeFiles, ChunksOfAtMost65536Entries) {
  for (int n : {65536, 65537}) {
    SCOPED_TRACE(n);
    place(n, 3);
    output_cone();
    const std::string name = "cone_00007/cone_00007.out00001";
    RecordReader in(name);
    EXPECT_EQ(int_of(in.raw_record()), 1);
    EXPECT_EQ(int_of(in.raw_record()), 65536);
    EXPECT_EQ(int_of(in.raw_record()), n + 3);  // particles held, not entries
    std::vector<std::vector<float>> cols(7);
    std::vector<std::size_t> chunks;
    for (;;) {
      std::vector<char> r;
      try {
        r = in.raw_record();
      } catch (const RecordFileError&) {
        break;
      }
      chunks.push_back(r.size() / 4);
      for (int k = 0; k < 7; ++k) {
        auto v = floats(k == 0 ? r : in.raw_record());
        cols[k].insert(cols[k].end(), v.begin(), v.end());
      }
    }
    const std::vector<std::size_t> want = n == 65536 ? std::vector<std::size_t>{65536} : std::vector<std::size_t>{65536, 1};
    EXPECT_EQ(chunks, want);
    ASSERT_EQ(cols[0].size(), std::size_t(n));
    // Entries in walk order: along the cone axis, at rest in y' and z'.
    const double lbox = 1000.0 / 0.7;
    for (int i : {0, 1, n / 2, n - 1}) {
      const double d = d1_ + (d2_ - d1_) * (i + 0.5) / n;
      EXPECT_NEAR(cols[0][i], d / lbox, 1e-6 * d / lbox);
      EXPECT_NEAR(cols[2][i], 0.0, 1e-6);
      EXPECT_NEAR(cols[4][i], 0.0, 1e-6);
      EXPECT_NEAR(cols[1][i], 3.0, 3e-6);
      EXPECT_NEAR(cols[3][i], 0.0, 1e-6);
      EXPECT_NEAR(cols[5][i], 0.0, 1e-6);
      EXPECT_NEAR(cols[6][i], 0.02 + 0.03 * (i + 0.5) / n, 1e-6);
    }
    std::ifstream txt(name + ".txt");
    std::stringstream ss;
    ss << txt.rdbuf();
    std::istringstream vals(ss.str());
    double ncpu, nstride, nout, aold, anew;
    vals >> ncpu >> nstride >> nout >> aold >> anew;
    EXPECT_EQ(ncpu, 1);
    EXPECT_EQ(nstride, 65536);
    EXPECT_EQ(nout, n);
    EXPECT_DOUBLE_EQ(aold, 1.0 / 1.05);
    EXPECT_DOUBLE_EQ(anew, 1.0 / 1.02);
    const std::string text = ss.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    // Three 12-byte header records, then 7 records of 4-byte reals, each
    // framed by 8 bytes, per chunk.
    const std::uintmax_t size = n == 65536 ? 36 + 7 * (4 * 65536 + 8) : 36 + 7 * (4 * 65536 + 8) + 7 * (4 + 8);
    EXPECT_EQ(fs::file_size(name), size);
    EXPECT_EQ(cone_file_bytes(n), std::int64_t(size));
  }
  EXPECT_EQ(cone_file_bytes(0), 0);
}

// Resident memory of this process (key "VmRSS:") or its peak since the
// last reset ("VmHWM:"), in kB.
long memory_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}
// Starts a new peak from the present resident memory.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One batch of 32 particles in a box of 1.43 Mpc whose shell crosses ~3e4
// replicas: about 1e6 entries in a single batch. Selected 5 at a time they
// give the same files, byte for byte, as selected all at once, while the
// memory of the step stays that of its fixed buffers; all at once it grows
// with the shell (84 bytes an entry, ~80 MB), which shows the measure works.
TEST_F(ConeFiles, ShellLargerThanTheBufferWritesTheSameFiles) {
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& q = pm_commons;
  a.boxlen_ini = 1.0;
  p.thetay_cone = p.thetaz_cone = 5.0;
  place(32, 0);
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(0.0, p.boxlen);
  for (int i = 1; i <= 32; ++i)
    for (int d = 1; d <= 3; ++d) q.xp(i, d) = u(gen);
  struct Run {
    std::int32_t capacity;
    std::string data, text;
    long grown_kb;
  };
  Run runs[] = {{5, {}, {}, 0}, {1 << 21, {}, {}, 0}};
  for (Run& r : runs) {
    reset_peak();
    const long before = memory_kb("VmRSS:");
    output_cone(r.capacity);
    r.grown_kb = memory_kb("VmHWM:") - before;
    const std::string name = "cone_00007/cone_00007.out00001";
    r.data = file_bytes(name);
    r.text = file_bytes(name + ".txt");
    fs::remove_all("cone_00007");
  }
  std::istringstream vals(runs[0].text);
  long ncpu = 0, nstride = 0, entries = 0;
  vals >> ncpu >> nstride >> entries;
  EXPECT_GT(entries, 500000);
  EXPECT_LT(entries, 1 << 21);  // one piece for the large buffer
  EXPECT_EQ(runs[0].data.size(), std::size_t(cone_file_bytes(entries)));
  EXPECT_TRUE(runs[0].data == runs[1].data);
  EXPECT_EQ(runs[0].text, runs[1].text);
  // The fixed buffers: 65541 pending entries of seven 4-byte reals, 1.8 MB.
  EXPECT_LT(runs[0].grown_kb, 8 * 1024) << runs[0].grown_kb;
  EXPECT_GT(runs[1].grown_kb, entries * 84 / 1024 / 2) << runs[1].grown_kb;
}

// Buffers for 1e8 entries (2.4 GB of selection) under a 1 GB limit.
void buffers_beyond_the_limit() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  rlimit lim;
  lim.rlim_cur = lim.rlim_max = rlim_t(1) << 30;
  setrlimit(RLIMIT_AS, &lim);
  ConeBuffers b(100000000);
}

// A buffer that cannot be had names what it was for.
TEST(LightCone, RefusedBufferNamesItsPurpose) {
  EXPECT_EXIT(buffers_beyond_the_limit(), testing::ExitedWithCode(1),
              "Error allocating [0-9]+ bytes for the light cone buffers\n");
}

TEST_F(ConeFiles, StepsWithoutAShellWriteNothing) {
  place(10, 0);
  auto& a = amr_commons;
  auto& p = amr_parameters;
  struct Case {
    int nstep;
    double aold, anew, zmax;
    bool written;
  };
  const double zmax_exact = 1.0 / (1.0 / 1.05) - 1.0;
  const Case cases[] = {
      {1, 1.0 / 1.05, 1.0 / 1.02, 2.0, false},     // the first steps
      {8, 1.0, 1.0, 2.0, false},                   // no expansion
      {9, 1.0 / 1.05, 1.0 / 1.02, 0.0499, false},  // too deep
      {10, 1.0 / 1.05, 1.0 / 1.02, zmax_exact, true},
  };
  for (const Case& c : cases) {
    a.nstep_coarse = c.nstep;
    a.aexp_old = c.aold;
    a.aexp = c.anew;
    p.zmax_cone = c.zmax;
    output_cone();
    EXPECT_EQ(fs::exists("cone_" + std::string(c.nstep < 10 ? "0000" : "000") + std::to_string(c.nstep)), c.written)
        << c.nstep;
  }
  // No entry: the directory, but no file.
  place(0, 4);
  a.nstep_coarse = 11;
  output_cone();
  EXPECT_TRUE(fs::is_directory("cone_00011"));
  EXPECT_TRUE(fs::is_empty("cone_00011"));
}

TEST_F(ConeFiles, CurvedUniverseEndsTheRun) {
  place(10, 0);
  amr_commons.omega_l = 0.7 + 2e-6;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        output_cone();
      },
      testing::ExitedWithCode(1),
      " ERROR in propagate_photons, init_cosmo.\n This routine works only for flat universes, omega0\\+Lambda=1.\n");
}

}  // namespace
}  // namespace korvel
