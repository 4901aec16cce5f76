// Gas arrays: sizes, registry entries and what the mesh does with each.
#include <gtest/gtest.h>
#include <unistd.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace korvel {
namespace {

void small_store() {
  amr_commons.ncoarse = 8;
  amr_parameters.ngridmax = 10;
}

TEST(HydroArrays, UoldAndUnewAreRegisteredOneBasedAndZero) {
  small_store();
  create_hydro_arrays();
  const long n = 8 + 8 * 10;
  auto& hc = hydro_commons;
  EXPECT_EQ(hc.uold.size(1), n);
  EXPECT_EQ(hc.uold.size(2), 5);
  EXPECT_EQ(hc.uold.lbound(1), 1);
  EXPECT_EQ(hc.unew.size(1), n);
  for (long i = 1; i <= n; ++i)
    for (int v = idens; v <= iener; ++v) EXPECT_EQ(hc.uold(i, v), 0.0);
  const CellField* u = find_cell_field("uold");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->data, &hc.uold);
  EXPECT_EQ(u->ncol, nvar);
  EXPECT_TRUE(u->balance && u->defrag && u->refresh);
  const CellField* w = find_cell_field("unew");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->balance || w->defrag || w->refresh);
  // Without their switches the optional arrays do not exist.
  EXPECT_EQ(find_cell_field("divu"), nullptr);
  EXPECT_EQ(find_cell_field("pstarold"), nullptr);
  EXPECT_TRUE(hc.enew.empty());
  EXPECT_EQ(imom(1), imomx);
  EXPECT_EQ(imom(3), imomz);
  EXPECT_EQ(gas_const::sixth, 0.1666666716337204);
}

TEST(HydroArrays, SwitchesCreateTheirArrays) {
  small_store();
  hydro_parameters.pressure_fix = true;
  hydro_parameters.momentum_feedback = true;
  create_hydro_arrays();
  for (const char* name : {"divu", "enew", "pstarold", "pstarnew"}) {
    const CellField* f = find_cell_field(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->data->size(1), 88) << name;
  }
  EXPECT_EQ(find_cell_field("pstarold")->create, CellField::Create::CopyFather);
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
