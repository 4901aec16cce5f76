// ranks: 1 2 4
// Poisson solves of a uniform level 7 (the sinusoid of test_multigrid, one
// level finer: second-order truncation, the dense reference) and of a cube
// refined to level 8 inside it, by multigrid and by conjugate gradients.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>

#include "poisson/phi_fine_cg.hpp"
#include "support/poisson_solve.hpp"

using namespace poissontest;

namespace {

TEST(Multigrid, UniformLevel7) { check_uniform_level(7); }

// Level 7 with a refined cube at level 8: the level-8 potential joins the
// level-7 one, so its error against the analytic potential stays of the
// size of the coarse truncation error (a jump at the level edge would be of
// order h of the coarse level, 50 times larger); conjugate gradients on the
// same level with the same coarse data agree with multigrid.
TEST(Multigrid, RefinedRegionJoinsCoarseLevelAndCgAgrees) {
  setup(7, 8, (1L << 21) / 7 + 8000);
  auto inside = [](const Centre& x) {
    return x[0] > 0.3 && x[0] < 0.425 && x[1] > 0.2 && x[1] < 0.325 && x[2] > 0.4 && x[2] < 0.525;
  };
  set_flags(7, [&](const Centre& x) { return inside(x); });
  refine_level(7);
  ASSERT_GT(amr_commons.numbtot(1, 8), 0);
  amr_parameters.verbose = true;  // the progress lines are formatted (not shown: no log process)
  poisson_parameters.epsilon = 1e-9;
  fill_rho(7);
  fill_rho(8);
  multigrid_fine(7, 1);
  const double c = mean_phi(7);
  const double coarse_err = max_dev(7, c, phi_exact);

  multigrid_fine(8, 1);
  EXPECT_LT(poisson_commons.solve_errors.back(), 1e-9);
  const double fine_err = max_dev(8, c, phi_exact);
  EXPECT_LE(fine_err, 2.0 * coarse_err) << "coarse " << coarse_err;

  // Keep the multigrid potential, solve again by conjugate gradients.
  std::map<std::int32_t, double> mg;
  const Communicator& act = amr_commons.active(8);
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) mg[cell_index(ind, act.igrid(i))] = poisson_commons.phi(cell_index(ind, act.igrid(i)), 1);
  poisson_parameters.epsilon = 1e-11;
  phi_fine_cg(8, 1);
  EXPECT_GT(poisson_commons.solve_steps, 1);
  // The multigrid right-hand side takes the boundary value between a cell
  // and its missing neighbour with the cell's potential of the initial guess,
  // conjugate gradients with the current one. The difference of the two
  // solutions solves the discrete Laplace equation with a source on the edge
  // cells of at most the change of their potential during the solve; a
  // constant of that size is a supersolution (an edge cell has at most five
  // neighbours in the level), so it bounds the difference (maximum principle).
  double diff = 0, moved = 0;
  for (const auto& [cell, v] : mg) {
    diff = std::max(diff, std::fabs(poisson_commons.phi(cell, 1) - v));
  }
  make_initial_phi(8, 1);
  for (const auto& [cell, v] : mg) moved = std::max(moved, std::fabs(poisson_commons.phi(cell, 1) - v));
  diff = allreduce(diff, MPI_MAX);
  moved = allreduce(moved, MPI_MAX);
  EXPECT_GT(moved, 0.0);
  EXPECT_LE(diff, moved + 1e-8 / (3 * kPi)) << "moved " << moved;
}

}  // namespace
