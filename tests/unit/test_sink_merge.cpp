// Merging of sinks: young star sinks within a cloud radius pool their mass,
// momentum and centre of mass; old ones and pairs across the periodic edge
// stay apart; black holes merge only when bound.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_init.hpp"
#include "sinks/sink_merge.hpp"
#include "util/fformat.hpp"
#include "support/sink_list.hpp"

using namespace korvel;

TEST_F(Sinks, ThreeYoungSinksOnALineMergeIntoOne) {
  allocate_sinks();
  auto& s = sink_commons;
  auto& p = amr_parameters;
  p.nlevelmax = 5;
  // R = ir_cloud finest cells = 4/32; sinks 1.2 R apart, young (age 0 < T).
  pm_parameters.merging_timescale = 1e30;
  const double R = 4.0 / 32.0;
  add(1.0, {0.3, 0.5, 0.5}, {1.0, 0.0, 0.0}, 0.2);
  add(2.0, {0.3 + 1.2 * R, 0.5, 0.5}, {0.0, 3.0, 0.0}, 0.1);
  add(3.0, {0.3 + 2.4 * R, 0.5, 0.5}, {0.0, 0.0, -1.0}, 0.3);
  s.idsink(1) = 5;
  s.delta_mass(1) = 0.5;
  s.delta_mass(3) = 0.25;
  testing::internal::CaptureStdout();
  merge_star_sink();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.nsink, 1);
  const double m = 6.0;
  EXPECT_EQ(s.msink(1), m);
  // Mass, momentum and position of the centre of mass kept (round-off).
  const double px = 1.0, py = 6.0, pz = -3.0;
  EXPECT_NEAR(s.vsink(1, 1) * m, px, 1e-14 * 6);
  EXPECT_NEAR(s.vsink(1, 2) * m, py, 1e-14 * 6);
  EXPECT_NEAR(s.vsink(1, 3) * m, pz, 1e-14 * 6);
  EXPECT_NEAR(s.xsink(1, 1), (1.0 * 0.3 + 2.0 * (0.3 + 1.2 * R) + 3.0 * (0.3 + 2.4 * R)) / m, 1e-14);
  EXPECT_EQ(s.idsink(1), 2);
  EXPECT_EQ(s.tsink(1), 0.1);
  // Star sinks do not pool the black-hole feedback mass.
  EXPECT_EQ(s.delta_mass(1), 0.5);
  EXPECT_EQ(s.msink(2), 0.0);
  EXPECT_NE(out.find(free_line("merged ", 2, " sinks")), std::string::npos) << out;
}

TEST_F(Sinks, MergingRules) {
  allocate_sinks();
  auto& s = sink_commons;
  auto& a = amr_commons;
  const double R = 4.0 / 32.0;
  // merging_timescale in years = 1 code time with unit time of a year.
  a.units_time = 365.25 * 24 * 3600;
  pm_parameters.merging_timescale = 1.0;
  a.t = 10.0;
  testing::internal::CaptureStdout();
  // An old and a young sink 1.5 R apart stay; at 0.9 R they merge.
  add(1.0, {0.2, 0.2, 0.2}, {0, 0, 0}, 0.0);
  add(1.0, {0.2 + 1.5 * R, 0.2, 0.2}, {0, 0, 0}, 9.5);
  merge_star_sink();
  EXPECT_EQ(s.nsink, 2);
  s.xsink(2, 1) = 0.2 + 0.9 * R;
  merge_star_sink();
  EXPECT_EQ(s.nsink, 1);
  // Two old sinks never merge; two sinks close through the periodic edge do
  // not either, and the delta_mass of a survivor moves with it.
  s = SinkCommons{};
  allocate_sinks();
  add(1.0, {0.1, 0.5, 0.5}, {0, 0, 0}, 0.0);
  add(1.0, {0.1 + 0.1 * R, 0.5, 0.5}, {0, 0, 0}, 0.0);
  merge_star_sink();
  EXPECT_EQ(s.nsink, 2);
  s = SinkCommons{};
  allocate_sinks();
  add(1.0, {0.5, 0.5, 0.5}, {0, 0, 0}, 9.9);
  add(1.0, {0.5 + 0.5 * R, 0.5, 0.5}, {0, 0, 0}, 9.9);
  add(1.0, {0.01, 0.5, 0.5}, {0, 0, 0}, 9.9);
  add(1.0, {0.99, 0.5, 0.5}, {0, 0, 0}, 9.9);
  s.delta_mass(3) = 3.0;
  s.delta_mass(4) = 4.0;
  merge_star_sink();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.nsink, 3);
  EXPECT_EQ(s.xsink(2, 1), 0.01);
  EXPECT_EQ(s.delta_mass(2), 3.0);
  EXPECT_EQ(s.delta_mass(3), 4.0);
  EXPECT_EQ(s.delta_mass(4), 0.0);
}

TEST_F(Sinks, BlackHoleBoundCheck) {
  allocate_sinks();
  auto& s = sink_commons;
  physics_parameters.smbh = true;
  // ssoft = 2 finest cells; r = 1 cell; G = 1, masses of one solar mass in
  // code units of 1 (units_density 2e33): bound when |dv|^2 < 2 (m1 + m2) / r.
  amr_commons.units_density = 2e33;
  pm_parameters.mass_merger_vel_check_agn = 1.0;
  const double r = 1.0 / 32.0, vesc2 = 2.0 * 2.0 / r;
  testing::internal::CaptureStdout();
  add(1.0, {0.5, 0.5, 0.5}, {0, 0, 0});
  add(1.0, {0.5 + r, 0.5, 0.5}, {std::sqrt(vesc2) * 1.01, 0, 0});
  s.delta_mass(1) = 1.0;
  s.delta_mass(2) = 2.0;
  merge_smbh_sink();
  EXPECT_EQ(s.nsink, 2);
  EXPECT_EQ(s.ssoft, 2.0 / 32.0);
  s.vsink(2, 1) = std::sqrt(vesc2) * 0.99;
  merge_smbh_sink();
  EXPECT_EQ(s.nsink, 1);
  EXPECT_EQ(s.delta_mass(1), 3.0);
  // Without the check the unbound pair merges; a massless sink never does.
  s = SinkCommons{};
  allocate_sinks();
  pm_parameters.mass_merger_vel_check_agn = 0.0;
  add(1.0, {0.5, 0.5, 0.5}, {0, 0, 0});
  add(1.0, {0.5 + r, 0.5, 0.5}, {100.0, 0, 0});
  add(0.0, {0.5 - r, 0.5, 0.5}, {0, 0, 0});
  merge_smbh_sink();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.nsink, 2);
  EXPECT_EQ(s.msink(1), 2.0);
  EXPECT_EQ(s.msink(2), 0.0);
}
