// Gas arrays: sizes, registry entries and what grid creation and
// destruction do with each (load balancing, defragmentation and ghost
// refreshes: tests/mpi/test_field_registry.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/physics_parameters.hpp"
#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "amr/refine_utils.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "util/log.hpp"

namespace korvel {
namespace {

void small_store() {
  amr_commons.ncoarse = 8;
  amr_parameters.ngridmax = 10;
}

// The gas state spans the whole cell store (the coarse cells and eight cells
// per grid), one-based and zero. Whether the registry carries it with every
// column is shown by what new and destroyed grids do with it below and by
// tests/mpi/test_field_registry.cpp.
TEST(HydroArrays, GasStateSpansTheCellStoreOneBasedAndZero) {
  small_store();
  create_hydro_arrays();
  connect_gas();
  const long n = 8 + 8 * 10;
  auto& hc = hydro_commons;
  EXPECT_EQ(hc.uold.size(1), n);
  EXPECT_EQ(hc.uold.size(2), 5);
  EXPECT_EQ(hc.uold.lbound(1), 1);
  EXPECT_EQ(hc.unew.size(1), n);
  for (long i = 1; i <= n; ++i)
    for (int v = idens; v <= iener; ++v) EXPECT_EQ(hc.uold(i, v), 0.0);
  // Without their switches the optional arrays do not exist.
  EXPECT_EQ(find_cell_field("divu"), nullptr);
  EXPECT_EQ(find_cell_field("pstarold"), nullptr);
  EXPECT_TRUE(hc.enew.empty());
}

TEST(HydroArrays, SwitchesCreateTheirArrays) {
  small_store();
  hydro_parameters.pressure_fix = true;
  physics_parameters.momentum_feedback = true;
  create_hydro_arrays();
  connect_gas();
  for (const char* name : {"divu", "enew", "pstarold", "pstarnew"}) {
    const CellField* f = find_cell_field(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->data->size(1), 88) << name;
  }
}

// The mesh's own grid creation and destruction applied to the gas arrays:
// in a uniform gas a new grid's cells take their father's state and
// stellar-feedback pressure and start the scratch columns at zero; a
// destroyed grid's cells lose all of them.
TEST(HydroArrays, NewAndDestroyedGridsThroughTheMesh) {
  reset_records();
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& hc = hydro_commons;
  p.levelmin = 1;
  p.nlevelmax = 3;
  p.ngridmax = 50;
  p.hydro = true;
  hydro_parameters.pressure_fix = true;
  physics_parameters.momentum_feedback = true;
  set_log_process(true);
  init_amr();
  create_hydro_arrays();
  connect_gas();
  a.init = true;
  a.flag1(1) = 1;
  refine();
  a.init = false;
  const std::int32_t g1 = a.son(1);
  ASSERT_GT(g1, 0);

  const double state[nvar] = {1.5, 0.3, -0.2, 0.1, 4.0};
  for (int v = 1; v <= nvar; ++v)
    for (long c = 1; c <= hc.uold.size(1); ++c) hc.uold(c, v) = state[v - 1];
  const std::int32_t father = a.ncoarse + 5 * p.ngridmax + g1;  // child 6
  hc.pstarold(father, 1) = 2.5;
  for (auto* x : {&hc.unew, &hc.pstarnew, &hc.divu, &hc.enew}) (*x)(father, 1) = 7.0;

  a.flag1(father) = 1;
  refine();
  const std::int32_t g2 = a.son(father);
  ASSERT_GT(g2, 0);
  for (int ind = 1; ind <= 8; ++ind) {
    SCOPED_TRACE("child " + std::to_string(ind));
    const std::int32_t cell = a.ncoarse + (ind - 1) * p.ngridmax + g2;
    for (int v = 1; v <= nvar; ++v) EXPECT_EQ(hc.uold(cell, v), state[v - 1]) << "column " << v;
    EXPECT_EQ(hc.pstarold(cell, 1), 2.5);
    for (auto* x : {&hc.unew, &hc.pstarnew, &hc.divu, &hc.enew}) EXPECT_EQ((*x)(cell, 1), 0.0);
  }

  for (int ind = 1; ind <= 8; ++ind) {
    const std::int32_t cell = a.ncoarse + (ind - 1) * p.ngridmax + g2;
    for (auto* x : {&hc.unew, &hc.pstarnew, &hc.divu, &hc.enew}) (*x)(cell, 1) = 7.0;
  }
  a.flag1(father) = 0;
  refine();
  ASSERT_EQ(a.son(father), 0);
  for (int ind = 1; ind <= 8; ++ind) {
    SCOPED_TRACE("child " + std::to_string(ind));
    const std::int32_t cell = a.ncoarse + (ind - 1) * p.ngridmax + g2;
    for (int v = 1; v <= nvar; ++v) EXPECT_EQ(hc.uold(cell, v), 0.0) << "column " << v;
    for (auto* x : {&hc.pstarold, &hc.unew, &hc.pstarnew, &hc.divu, &hc.enew}) EXPECT_EQ((*x)(cell, 1), 0.0);
  }
}

TEST(HydroArraysDeathTest, SecondCreationEndsTheRun) {
  small_store();
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        create_hydro_arrays();
        create_hydro_arrays();
      },
      ::testing::ExitedWithCode(1), "created twice");
}

}  // namespace
}  // namespace korvel
