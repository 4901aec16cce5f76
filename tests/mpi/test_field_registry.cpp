// The per-cell fields of the gas and the gravity, as their subsystems enter
// them in the field registry, through a load balance, a defragmentation and
// the ghost refreshes of a refined mesh: the state a run carries from one
// step to the next (or writes to its files) arrives with its grid on the new
// owner and under the grid's new number, and its ghost copies are refreshed;
// scratch, which the level step rebuilds before reading it, is not carried.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/defrag.hpp"
#include "amr/init_amr.hpp"
#include "amr/load_balance.hpp"
#include "amr/physics_parameters.hpp"
#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "support/mesh_build.hpp"
#include "support/tree_check.hpp"
#include "tests/support/fresh_state.hpp"

using namespace korvel;
using namespace meshtest;

namespace {

constexpr int kLevelmin = 3;
constexpr int kLevelmax = 5;
// A ball refined two levels below levelmin in one corner of the box, so
// that the cost-weighted balance moves grids between the processes. The
// radii of levels 3 and 4 differ by more than 1.87 cells of level 4: the
// refined regions are properly nested.
constexpr double kRadius[kLevelmax] = {0, 0, 0, 0.3, 0.18};
const Centre kBall = {0.3, 0.3, 0.3};
constexpr double kPoison = -1e30;

// What the mesh must do with a field: carry it with its grid through a load
// balance and a defragmentation, refresh its ghost copies around each
// coarse step, and also before each finer level is refined.
struct Want {
  const char* name;
  bool carried, refreshed, refreshed_before_refine;
};

// gr: whether the run solves for the relativistic metric.
std::vector<Want> wanted(bool gr) {
  std::vector<Want> w = {
      // The gas state; the stellar-feedback pressure carried from step to step.
      {"uold", true, true, true},
      {"pstarold", true, true, true},
      // Rebuilt from uold and pstarold at every level step.
      {"unew", false, false, false},
      {"pstarnew", false, false, false},
      {"divu", false, false, false},
      {"enew", false, false, false},
      // The potential is the first guess of the next solve and the force is
      // read by the next kick: both stay with their grids.
      {"phi", true, true, true},
      {"f", true, true, true},
      // Saved from phi, and deposited anew, before they are read.
      {"phi_old", false, false, false},
      {"rho_top", false, false, false},
  };
  if (gr) {
    w.push_back({"gr_pot", true, true, true});
    w.push_back({"gr_mat", true, true, true});
    // The deposited sources, kept for the gravity file: their ghosts are
    // read only around coarse steps.
    w.push_back({"gr_mat2", true, true, false});
    // The relativistic gravity file writes the density the last deposit left.
    w.push_back({"rho", true, false, false});
    // Saved from gr_pot before each level's solves, as phi_old from phi.
    w.push_back({"gr_pot_old", false, false, false});
  } else {
    w.push_back({"rho", false, false, false});
  }
  return w;
}

using GridKey = std::array<long, 4>;  // level and integer coordinates of a grid's father cell

GridKey grid_key(std::int32_t g, int l) {
  const auto& a = amr_commons;
  const double s = std::ldexp(1.0, l - 1);
  return {l, std::lround(a.xg(g, 1) * s - 0.5), std::lround(a.xg(g, 2) * s - 0.5), std::lround(a.xg(g, 3) * s - 0.5)};
}

// A value that only this field, column and cell centre have.
double value(int field, int col, const Centre& x, double shift) {
  return 1e4 * field + 1e3 * col + x[0] + 10 * x[1] + 100 * x[2] + shift;
}

void setup(bool gr) {
  meshtest::fresh_state();
  auto& p = amr_parameters;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 3000;
  p.gr = gr;
  hydro_parameters.pressure_fix = true;
  physics_parameters.momentum_feedback = true;
  poisson_parameters.cic_levelmax = kLevelmax;
  init_amr();
  create_hydro_arrays();
  connect_gas();
  create_gravity_arrays();
  connect_gravity();
  refine_by_rule(kLevelmin, kLevelmax, [](int l, const Centre& x) { return periodic_dist(x, kBall) < kRadius[l]; });
}

// Every cell of the store holds kPoison; the cells of the grids of this
// process (with_ghosts: of every grid held here) hold their values.
void fill(bool with_ghosts, double shift) {
  const auto& a = amr_commons;
  auto& fields = cell_fields();
  for (auto& f : fields) f.data->fill(kPoison);
  for (int l = 1; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int icpu, std::int32_t g) {
      if (!with_ghosts && icpu != a.myid) return;
      for (std::size_t k = 0; k < fields.size(); ++k)
        for (int col = 1; col <= fields[k].ncol; ++col)
          for (int ind = 1; ind <= 8; ++ind)
            (*fields[k].data)(cell_index(ind, g), col) = value(int(k), col, child_centre(g, ind, l), shift);
    });
}

// Cells of grid g (level l) whose values of field k are their own.
int own_values(std::size_t k, std::int32_t g, int l, double shift) {
  const CellField& f = cell_fields()[k];
  int n = 0;
  for (int col = 1; col <= f.ncol; ++col)
    for (int ind = 1; ind <= 8; ++ind)
      n += (*f.data)(cell_index(ind, g), col) == value(int(k), col, child_centre(g, ind, l), shift);
  return n;
}

// The expectation of each registered field, in registration order; every
// registered field is expected and every expected one registered.
std::vector<Want> expectations(bool gr) {
  std::vector<Want> by_field;
  std::set<std::string> seen;
  for (const auto& f : cell_fields()) {
    bool found = false;
    for (const Want& w : wanted(gr))
      if (f.name == w.name) {
        by_field.push_back(w);
        found = true;
      }
    EXPECT_TRUE(found) << f.name << " is registered but not expected";
    seen.insert(f.name);
  }
  for (const Want& w : wanted(gr)) EXPECT_TRUE(seen.count(w.name)) << w.name << " is not registered";
  return by_field;
}

long sum_over_processes(long n) {
  long total = 0;
  MPI_Allreduce(&n, &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return total;
}

class FieldRegistry : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(FieldRegistry, StateFollowsItsGridsAndScratchStaysBehind) {
  const bool gr = GetParam();
  setup(gr);
  auto& a = amr_commons;
  const std::vector<Want> want = expectations(gr);
  if (::testing::Test::HasFailure()) return;  // the same registry on every process
  const std::size_t nf = want.size();
  const int cells = 8;

  // 1. Load balance: each process fills the cells of its own grids only, so
  // a grid that arrives from another process holds its values only where the
  // balance sent them.
  fill(false, 0.0);
  std::set<GridKey> own_before;
  for (int l = 1; l <= kLevelmax; ++l)
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) own_before.insert(grid_key(g, l));
  load_balance();
  long arrived = 0;
  for (int l = 1; l <= kLevelmax; ++l)
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) {
      const bool moved = !own_before.count(grid_key(g, l));
      arrived += moved;
      for (std::size_t k = 0; k < nf; ++k) {
        const int n = own_values(k, g, l, 0.0);
        const int ncol = cell_fields()[k].ncol;
        if (want[k].carried) {
          EXPECT_EQ(n, cells * ncol) << want[k].name << ": level " << l << (moved ? ", arrived grid" : ", kept grid");
        } else if (moved) {
          EXPECT_EQ(n, 0) << want[k].name << ": level " << l << ", arrived grid";
        }
      }
    }
  EXPECT_GT(sum_over_processes(arrived), 0) << "the balance moved no grid";

  // 2. Ghost refreshes of the new decomposition: before a finer level is
  // refined, then around a coarse step.
  for (const Refresh when : {Refresh::BeforeRefine, Refresh::CoarseStep}) {
    const char* what = when == Refresh::BeforeRefine ? "before refinement" : "around a coarse step";
    fill(false, 1.0);
    for (int l = 1; l <= kLevelmax; ++l) refresh_fields(l, when);
    for (int l = 1; l <= kLevelmax; ++l)
      for_held_grids(l, [&](int icpu, std::int32_t g) {
        if (icpu == a.myid) return;
        for (std::size_t k = 0; k < nf; ++k) {
          const bool expect =
              when == Refresh::BeforeRefine ? want[k].refreshed_before_refine : want[k].refreshed;
          EXPECT_EQ(own_values(k, g, l, 1.0), expect ? cells * cell_fields()[k].ncol : 0)
              << want[k].name << ": ghost of level " << l << " " << what;
        }
      });
  }

  // 3. Defragmentation: the grids left behind by the balance are gone, so
  // grids take new numbers; a carried field goes with them, scratch stays
  // with the number.
  fill(true, 2.0);
  std::map<GridKey, std::int32_t> number;
  for (int l = 1; l <= kLevelmax; ++l) for_held_grids(l, [&](int, std::int32_t g) { number[grid_key(g, l)] = g; });
  defrag();
  long renumbered = 0;
  for (int l = 1; l <= kLevelmax; ++l)
    for_held_grids(l, [&](int, std::int32_t g) {
      const bool moved = number.at(grid_key(g, l)) != g;
      renumbered += moved;
      for (std::size_t k = 0; k < nf; ++k) {
        const int n = own_values(k, g, l, 2.0);
        if (want[k].carried) {
          EXPECT_EQ(n, cells * cell_fields()[k].ncol) << want[k].name << ": level " << l;
        } else if (moved) {
          EXPECT_EQ(n, 0) << want[k].name << ": level " << l << ", renumbered grid";
        }
      }
    });
  EXPECT_GT(sum_over_processes(renumbered), 0) << "the defragmentation renumbered no grid";
}

INSTANTIATE_TEST_SUITE_P(Gravity, FieldRegistry, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Relativistic") : std::string("Newtonian");
                         });
