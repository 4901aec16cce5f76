// Initial gas state from the regions of the parameter file: the background
// floors, "square" regions of several exponents (ellipsoid, box, diamond)
// with their surface left outside, later regions overriding earlier ones,
// and "point" regions spreading their amounts over the eight nearest cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "hydro/condinit.hpp"
#include "amr/boundary_parameters.hpp"
#include "hydro/hydro_parameters.hpp"

namespace korvel {
namespace {

class Regions : public testing::Test {
 protected:
  void SetUp() override {
    hydro_parameters = {};
    boundary_parameters = {};
    hydro_parameters.gamma = 1.4;
    hydro_parameters.smallr = 1e-10;
    hydro_parameters.smallc = 1e-10;
  }
  // Region k as a "square" of centre c, full lengths len and exponent e.
  void square(int k, std::array<double, 3> c, std::array<double, 3> len, double e, std::array<double, 5> q) {
    auto& h = hydro_parameters;
    h.nregion = std::max(h.nregion, k);
    h.region_type(k) = "square";
    h.x_center(k) = c[0], h.y_center(k) = c[1], h.z_center(k) = c[2];
    h.length_x(k) = len[0], h.length_y(k) = len[1], h.length_z(k) = len[2];
    h.exp_region(k) = e;
    h.d_region(k) = q[0], h.u_region(k) = q[1], h.v_region(k) = q[2], h.w_region(k) = q[3], h.p_region(k) = q[4];
  }
  // Primitive states at the given points.
  std::vector<std::array<double, 5>> states(const std::vector<std::array<double, 3>>& pts, double dx) {
    VecPos x;
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (int d = 0; d < 3; ++d) x(int(i) + 1, d + 1) = pts[i][d];
    VecVar q;
    region_condinit(x, q, dx, int(pts.size()));
    std::vector<std::array<double, 5>> out(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (int v = 0; v < 5; ++v) out[i][v] = q(int(i) + 1, v + 1);
    return out;
  }
};

TEST_F(Regions, NoRegionGivesTheFloorsAtRest) {
  const auto s = states({{0.1, 0.2, 0.3}, {0.9, 0.9, 0.9}}, 0.1);
  for (const auto& q : s) {
    EXPECT_EQ(q[0], 1e-10);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 0.0);
    EXPECT_DOUBLE_EQ(q[4], 1e-10 * 1e-20 / 1.4);
  }
}

// Inside means the norm of exponent e of the offsets scaled by the
// semi-axes lies strictly below 1; 10 and more is the maximum norm.
TEST_F(Regions, SquareRegionsOfSeveralExponents) {
  struct Case {
    double e;
    std::array<double, 3> point;
    bool inside;
  };
  // Centre (0.5, 0.5, 0.5), semi-axes 0.25, 0.125, 0.5 (lengths 0.5, 0.25, 1).
  const std::vector<Case> cases = {
      {2.0, {0.5, 0.5, 0.5}, true},
      {2.0, {0.74, 0.5, 0.5}, true},
      {2.0, {0.75, 0.5, 0.5}, false},          // on the surface: outside
      {2.0, {0.5, 0.625, 0.5}, false},         // on the surface along y
      {2.0, {0.68, 0.59, 0.5}, false},         // 0.72^2 + 0.72^2 > 1
      {2.0, {0.65, 0.58, 0.7}, true},          // 0.36 + 0.4096 + 0.16 < 1
      {10.0, {0.74, 0.62, 0.99}, true},        // a box: every axis inside
      {10.0, {0.76, 0.5, 0.5}, false},
      {12.0, {0.74, 0.624, 0.01}, true},
      {9.99, {0.74, 0.62, 0.99}, false},       // the rounded box leaves the corner out
      {1.0, {0.6, 0.54, 0.6}, true},           // a diamond: 0.4 + 0.32 + 0.2 < 1
      {1.0, {0.6, 0.56, 0.6}, false},          // 0.4 + 0.48 + 0.2 > 1
  };
  for (const auto& c : cases) {
    SetUp();
    square(1, {0.5, 0.5, 0.5}, {0.5, 0.25, 1.0}, c.e, {2.0, 0.1, -0.2, 0.3, 5.0});
    const auto s = states({c.point}, 0.01);
    // The reference test, written out on its own.
    const double xn = std::fabs(c.point[0] - 0.5) / 0.25, yn = std::fabs(c.point[1] - 0.5) / 0.125,
                 zn = std::fabs(c.point[2] - 0.5) / 0.5;
    const double r = c.e >= 10.0 ? std::max({xn, yn, zn})
                                 : std::pow(std::pow(xn, c.e) + std::pow(yn, c.e) + std::pow(zn, c.e), 1.0 / c.e);
    ASSERT_EQ(r < 1.0, c.inside) << "case table: e " << c.e << " point " << c.point[0] << " " << c.point[1];
    if (c.inside) {
      EXPECT_EQ(s[0][0], 2.0) << c.e;
      EXPECT_EQ(s[0][1], 0.1);
      EXPECT_EQ(s[0][2], -0.2);
      EXPECT_EQ(s[0][3], 0.3);
      EXPECT_EQ(s[0][4], 5.0);
    } else {
      EXPECT_EQ(s[0][0], 1e-10) << "e " << c.e << " point " << c.point[0] << " " << c.point[1] << " " << c.point[2];
      EXPECT_EQ(s[0][1], 0.0);
    }
  }
}

TEST_F(Regions, LaterRegionsReplaceEarlierOnesAndUnknownTypesAreIgnored) {
  square(1, {0.5, 0.5, 0.5}, {1.0, 1.0, 1.0}, 10.0, {1.0, 0.0, 0.0, 0.0, 1.0});
  square(2, {0.25, 0.5, 0.5}, {0.5, 1.0, 1.0}, 10.0, {0.125, 0.0, 0.0, 0.0, 0.1});
  square(3, {0.5, 0.5, 0.5}, {1.0, 1.0, 1.0}, 10.0, {7.0, 7.0, 7.0, 7.0, 7.0});
  hydro_parameters.region_type(3) = "sphere";
  const auto s = states({{0.1, 0.5, 0.5}, {0.9, 0.5, 0.5}}, 0.01);
  EXPECT_EQ(s[0][0], 0.125);  // the Sod tube: left half from region 2
  EXPECT_EQ(s[0][4], 0.1);
  EXPECT_EQ(s[1][0], 1.0);
  EXPECT_EQ(s[1][4], 1.0);
}

// A point region spreads its mass and pressure over the cells within one
// cell size along every axis with trilinear weights that sum to one, so the
// amount per volume integrates back to the amount given.
TEST_F(Regions, PointRegionsSpreadTheirAmountsWithCloudInCellWeights) {
  auto& h = hydro_parameters;
  const double dx = 0.125;
  h.nregion = 1;
  h.region_type(1) = "point";
  h.d_region(1) = 3.0;
  h.u_region(1) = 0.5;
  h.p_region(1) = 0.4;

  // Centre on a cell centre: everything in that cell.
  h.x_center(1) = 0.5625, h.y_center(1) = 0.4375, h.z_center(1) = 0.3125;
  {
    const auto s = states({{0.5625, 0.4375, 0.3125}, {0.6875, 0.4375, 0.3125}, {0.4375, 0.3125, 0.3125}}, dx);
    EXPECT_DOUBLE_EQ(s[0][0], 1e-10 + 3.0 / (dx * dx * dx));
    EXPECT_DOUBLE_EQ(s[0][1], 0.5);
    EXPECT_DOUBLE_EQ(s[0][4], 1e-10 * 1e-20 / 1.4 + 0.4 / (dx * dx * dx));
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(s[i][0], 1e-10);
      EXPECT_EQ(s[i][1], 0.0);
    }
  }

  // Off-centre: the 27 cells around the nearest one; only 8 get a share,
  // with weights (1 - |offset|/dx) per axis, summing to one.
  h.x_center(1) = 0.5625 + 0.3 * dx, h.y_center(1) = 0.4375 - 0.6 * dx, h.z_center(1) = 0.3125 + 0.1 * dx;
  std::vector<std::array<double, 3>> pts;
  for (int k = -1; k <= 1; ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) pts.push_back({0.5625 + i * dx, 0.4375 + j * dx, 0.3125 + k * dx});
  const auto s = states(pts, dx);
  double mass = 0.0, mom = 0.0;
  int touched = 0;
  for (std::size_t n = 0; n < pts.size(); ++n) {
    double w = 1.0;
    for (int d = 0; d < 3; ++d) {
      const double c = d == 0 ? h.x_center(1) : d == 1 ? h.y_center(1) : h.z_center(1);
      w *= std::max(0.0, 1.0 - std::fabs(pts[n][d] - c) / dx);
    }
    EXPECT_NEAR(s[n][0], 1e-10 + 3.0 * w / (dx * dx * dx), 1e-12);
    EXPECT_NEAR(s[n][1], 0.5 * w, 1e-15);
    mass += (s[n][0] - 1e-10) * dx * dx * dx;
    mom += s[n][1];
    if (s[n][0] > 1e-10) ++touched;
  }
  EXPECT_EQ(touched, 8);
  EXPECT_NEAR(mass, 3.0, 1e-13);  // weights sum to one
  EXPECT_NEAR(mom, 0.5, 1e-15);
}

TEST_F(Regions, ConservedStateFromPrimitiveState) {
  square(1, {0.5, 0.5, 0.5}, {1.0, 1.0, 1.0}, 10.0, {2.0, 1.0, -2.0, 3.0, 0.8});
  VecPos x;
  x(1, 1) = x(1, 2) = x(1, 3) = 0.5;
  VecVar u;
  condinit(x, u, 0.1, 1);
  EXPECT_EQ(u(1, 1), 2.0);
  EXPECT_EQ(u(1, 2), 2.0);
  EXPECT_EQ(u(1, 3), -4.0);
  EXPECT_EQ(u(1, 4), 6.0);
  EXPECT_DOUBLE_EQ(u(1, 5), 0.5 * 2.0 * (1.0 + 4.0 + 9.0) + 0.8 / 0.4);
}

}  // namespace
}  // namespace korvel
