// ranks: 1 3 4
// New sinks from hand-marked formation cells on a uniform 8^3 level: process
// p marks 2, 0, 1, 2, ... cells (by p mod 3), the list already holds 5
// sinks and 9 identities. The new sinks must follow the existing list in
// process order and, within a process, in the order of the grid walk (child
// 1 of every grid of a block before child 2), each with the state of its
// cell, and the gas must lose exactly the mass the sinks gain.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <vector>

#include "amr/units.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_from_clump.hpp"
#include "support/sink_mesh.hpp"

using namespace korvel;

namespace {

constexpr int L = 3;
constexpr double rho0 = 2.5;

// Own gas mass of level L summed over all processes.
double gas_mass() {
  const auto& a = amr_commons;
  double m = 0.0;
  for (std::int32_t g = a.headl(a.myid, L); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) m += hydro_commons.uold(cell_index(ind, g), idens);
  m *= std::ldexp(1.0, -3 * L);
  double all = 0.0;
  MPI_Allreduce(&m, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

// What a sink made from cell c must hold: owner process, centre, velocity.
using Expect = std::array<double, 7>;

}  // namespace

TEST(SinkFromClump, NumbersFollowTheListInProcessAndWalkOrder) {
  meshtest::sink_mesh(L, rho0, 20);
  auto& a = amr_commons;
  auto& s = sink_commons;
  const auto& u = hydro_commons.uold;
  pm_parameters.mass_sink_seed = 3e-40;
  a.t = 0.75;
  s.nsink = 5;
  s.nindsink = 9;
  for (int i = 1; i <= 5; ++i) s.msink(i) = s.idsink(i) = i;

  // Two marks: child 2 of the first grid and child 1 of the second, so the
  // walk meets the second grid's cell first.
  const std::int32_t g1 = a.headl(a.myid, L), g2 = a.next(g1);
  ASSERT_NE(g2, 0);
  std::vector<std::array<std::int32_t, 2>> marks;  // (grid, child) in walk order
  switch ((a.myid - 1) % 3) {
    case 0: marks = {{g2, 1}, {g1, 2}}; break;
    case 1: break;
    case 2: marks = {{g1, 1}}; break;
  }
  std::vector<std::int32_t> marked;
  std::vector<double> mine;
  for (const auto& [g, ind] : marks) {
    const std::int32_t c = cell_index(ind, g);
    marked.push_back(c);
    a.flag2(c) = 1;
    const auto x = meshtest::child_centre(g, ind, L);
    mine.insert(mine.end(), {double(a.myid), x[0], x[1], x[2], u(c, imomx) / rho0, u(c, imomy) / rho0,
                             u(c, imomz) / rho0});
  }
  std::vector<double> energy_before;
  for (std::int32_t c : marked) energy_before.push_back(u(c, iener) / u(c, idens));

  // Concatenate the expectations in process order.
  int n = int(mine.size());
  std::vector<int> counts(a.ncpu), displs(a.ncpu);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int q = 0; q < a.ncpu; ++q) displs[q] = total, total += counts[q];
  std::vector<double> expected(std::max(total, 1));
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, expected.data(), counts.data(), displs.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);
  const int nnew = total / 7;

  const double before = gas_mass();
  make_sink_from_clump(L);

  ASSERT_EQ(s.nsink, 5 + nnew);
  EXPECT_EQ(s.nindsink, 9 + nnew);
  if (a.ncpu == 3) {
    ASSERT_EQ(nnew, 3);
    const double owners[3] = {1, 1, 3};  // sinks 6, 7 from process 1, sink 8 from process 3
    for (int k = 0; k < 3; ++k) EXPECT_EQ(expected[7 * k], owners[k]) << "sink " << 6 + k;
  }
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.msink(i), i);

  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double dm = 1e-10 * rho0 * std::ldexp(1.0, -3 * L);
  double added = 0.0;
  for (int k = 0; k < nnew; ++k) {
    const int i = 6 + k;
    SCOPED_TRACE(i);
    EXPECT_EQ(s.idsink(i), 10 + k);
    for (int d = 1; d <= 3; ++d) {
      EXPECT_DOUBLE_EQ(s.xsink(i, d), expected[7 * k + d]);
      EXPECT_NEAR(s.vsink(i, d), expected[7 * k + 3 + d], 1e-15);
    }
    EXPECT_NEAR(s.msink(i), dm, 1e-12 * dm);
    EXPECT_EQ(s.delta_mass(i), s.msink(i));
    EXPECT_DOUBLE_EQ(s.mseed(i), 3e-40 * 2e33 / (scale_l * scale_l * scale_l * scale_d));
    EXPECT_EQ(s.tsink(i), 0.75);
    EXPECT_EQ(s.new_born(i), 1);
    added += s.msink(i);
  }
  // Gas plus sinks conserved to round-off of the total.
  EXPECT_NEAR(gas_mass() + added, before, 1e-12 * before);

  // The cells keep their velocity and specific internal energy.
  for (std::size_t k = 0; k < marked.size(); ++k) {
    const std::int32_t c = marked[k];
    EXPECT_NEAR(u(c, idens), rho0 * (1 - 1e-10), 1e-15);
    EXPECT_NEAR(u(c, imomx) / u(c, idens), mine[7 * k + 4], 1e-15);
    EXPECT_NEAR(u(c, iener) / u(c, idens), energy_before[k], 1e-12);
  }

  // A pass without marks adds nothing and leaves the gas alone.
  a.flag2.fill(0);
  const double mid = gas_mass();
  make_sink_from_clump(L);
  EXPECT_EQ(s.nsink, 5 + nnew);
  EXPECT_EQ(gas_mass(), mid);
}
