// The start-up connection of the subsystems: for each combination of
// switches, every hook and registry entry a switched-on subsystem needs is
// set, and a switched-off subsystem gets none.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/particle_hooks.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_criteria.hpp"
#include "control/connect_subsystems.hpp"
#include "control/records.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "particles/particle_lists.hpp"
#include "particles/sink_hooks.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "sinks/sink_init.hpp"

namespace korvel {
namespace {

struct Switches {
  const char* name;
  bool pic = false, hydro = false, poisson = false, gr = false, sink = false;
  bool momentum_feedback = false, pressure_fix = false;
  int cic_levelmax = 0;
};

// A small store with the arrays the start-up creates before it connects the
// subsystems (control/adaptive_loop.cpp), then the connection.
void start(const Switches& s) {
  reset_records();
  auto& p = amr_parameters;
  p.pic = s.pic;
  p.hydro = s.hydro;
  p.poisson = s.poisson;
  p.gr = s.gr;
  p.sink = s.sink;
  p.levelmin = 1;
  p.nlevelmax = 3;
  p.ngridmax = 10;
  physics_parameters.momentum_feedback = s.momentum_feedback;
  hydro_parameters.pressure_fix = s.pressure_fix;
  poisson_parameters.cic_levelmax = s.cic_levelmax;
  init_amr();
  create_and_connect();
}

using Entries = std::vector<std::pair<std::string, bool>>;  // name, set

Entries particle_entries() {
  const auto& h = particle_hooks;
  return {{"grid_count", h.grid_count != nullptr},
          {"up_to_coarse", h.up_to_coarse != nullptr},
          {"to_new_owners", h.to_new_owners != nullptr},
          {"read_gadget_cosmology", h.read_gadget_cosmology != nullptr}};
}

Entries gas_entries() {
  const auto& h = refine_hooks;
  return {{"gas_flag", h.gas_flag != nullptr},
          {"zoom_cells", h.zoom_cells != nullptr},
          {"gas_mass_cells", h.gas_mass_cells != nullptr}};
}

Entries sink_entries() {
  const auto& h = sink_hooks;
  return {{"count", h.count != nullptr},
          {"mark_clouds", h.mark_clouds != nullptr},
          {"drift_clouds", h.drift_clouds != nullptr},
          {"add_cloud_forces", h.add_cloud_forces != nullptr},
          {"kick_clouds", h.kick_clouds != nullptr},
          {"start_force_sums", h.start_force_sums != nullptr},
          {"finish_force_sums", h.finish_force_sums != nullptr},
          {"wrap_positions", h.wrap_positions != nullptr},
          {"rebuild_clouds", h.rebuild_clouds != nullptr},
          {"limit_dt", h.limit_dt != nullptr},
          {"level_force_hook", poisson_commons.level_force_hook != nullptr}};
}

void expect_all(const Entries& entries, bool set, const std::string& record) {
  for (const auto& [name, is_set] : entries) EXPECT_EQ(is_set, set) << record << "." << name;
}

// The fields each subsystem keeps per cell, in the order of the ghost
// refreshes and of the load balance: the gas before gravity, the sinks last.
std::vector<std::string> fields_of(const Switches& s) {
  std::vector<std::string> v;
  auto add = [&v](std::initializer_list<const char*> names) { v.insert(v.end(), names.begin(), names.end()); };
  if (s.hydro) {
    add({"uold", "unew"});
    if (s.momentum_feedback) add({"pstarold", "pstarnew"});
    if (s.pressure_fix) add({"divu", "enew"});
  }
  if (s.poisson) {
    add({"phi", "f"});
    if (s.gr) add({"gr_pot", "gr_mat", "gr_mat2"});
    add({"rho", "phi_old"});
    if (s.gr) add({"gr_pot_old"});
    if (s.cic_levelmax > 0) add({"rho_top"});
  }
  if (s.pic && s.sink) add({"sink_cloud_count"});
  return v;
}

TEST(ConnectSubsystems, EveryNeededEntryIsSetAndNoOther) {
  const Switches cases[] = {
      {.name = "mesh only"},
      {.name = "gas", .hydro = true},
      {.name = "gas with feedback pressure and pressure fix", .hydro = true, .momentum_feedback = true,
       .pressure_fix = true},
      {.name = "gravity", .poisson = true},
      {.name = "relativistic gravity with a top deposit", .poisson = true, .gr = true, .cic_levelmax = 2},
      {.name = "particles and gravity", .pic = true, .poisson = true},
      {.name = "sinks in gas with gravity", .pic = true, .hydro = true, .poisson = true, .sink = true},
      {.name = "sinks in gas without gravity", .pic = true, .hydro = true, .sink = true},
      {.name = "sink switch without particles", .hydro = true, .sink = true},
  };
  for (const Switches& s : cases) {
    SCOPED_TRACE(s.name);
    start(s);
    // The mesh asks the particle routines only of runs with particles, so
    // they are entered in every run; the list heads only with particles.
    expect_all(particle_entries(), true, "particle_hooks");
    std::vector<std::string> grid;
    for (const auto& g : grid_fields()) grid.push_back(g.name);
    const std::vector<std::string> heads = {"headp", "tailp", "numbp"};
    EXPECT_EQ(grid, s.pic ? heads : std::vector<std::string>{});
    expect_all(gas_entries(), s.hydro, "refine_hooks");
    expect_all(sink_entries(), s.pic && s.sink, "sink_hooks");

    std::vector<std::string> names;
    for (const auto& f : cell_fields()) {
      names.push_back(f.name);
      // Every field spans the whole cell store with every column.
      EXPECT_EQ(f.data->size(1), ncell()) << f.name;
      EXPECT_EQ(f.data->size(2), f.ncol) << f.name;
    }
    EXPECT_EQ(names, fields_of(s));
    // What the mesh calls inside its passes: the gas's interpolation of new
    // cells and the boundary fills of the gas and the force.
    if (const CellField* u = find_cell_field("uold")) {
      EXPECT_EQ(u->create, CellField::Create::Custom);
      EXPECT_NE(u->create_hook, nullptr);
      EXPECT_NE(u->boundary_hook, nullptr);
    }
    if (const CellField* f = find_cell_field("f")) {
      EXPECT_NE(f->boundary_hook, nullptr);
    }
  }
}

TEST(ConnectSubsystems, ResetRecordsForgetsEveryConnection) {
  start({.name = "all", .pic = true, .hydro = true, .poisson = true, .sink = true});
  reset_records();
  expect_all(particle_entries(), false, "particle_hooks");
  expect_all(gas_entries(), false, "refine_hooks");
  expect_all(sink_entries(), false, "sink_hooks");
  EXPECT_TRUE(cell_fields().empty());
  EXPECT_TRUE(grid_fields().empty());
}

// A piece run before its subsystem's arrays exist would enter fields the
// mesh cannot fill; the registry refuses it.
TEST(ConnectSubsystems, FieldsBeforeTheirArraysAreRefused) {
  reset_records();
  amr_parameters.ngridmax = 10;
  init_amr();
  EXPECT_THROW(connect_gas(), std::logic_error);
  EXPECT_THROW(connect_gravity(), std::logic_error);
  EXPECT_THROW(connect_sinks(), std::logic_error);
}

}  // namespace
}  // namespace korvel
