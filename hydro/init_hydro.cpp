// Creation of the gas arrays.
#include "hydro/init_hydro.hpp"

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/physics_parameters.hpp"
#include "hydro/backup_hydro.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_flag.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/interpol_hydro.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

CellField field(std::string name, Array2<double>& x) {
  CellField c;
  c.name = std::move(name);
  c.data = &x;
  c.ncol = static_cast<std::int32_t>(x.size(2));
  return c;
}

// Rebuilt by the level step from uold before any read: zeroed with destroyed
// grids, neither sent by load balancing nor moved nor refreshed.
CellField scratch(std::string name, Array2<double>& x) {
  CellField c = field(std::move(name), x);
  c.create = CellField::Create::Zero;
  c.balance = false;
  c.defrag = false;
  c.refresh = false;
  return c;
}

}  // namespace

void create_hydro_arrays() {
  auto& hc = hydro_commons;
  const auto& h = hydro_parameters;
  const auto& ph = physics_parameters;
  if (!hc.uold.empty()) {
    log_all(free_line("Error: the gas arrays are created twice"));
    abort_run();
  }
  const long n = ncell();
  hc.uold.resize(n, nvar);
  hc.unew.resize(n, nvar);
  // New cells of a refined cell get the state interpolated from their father
  // and its neighbours; boundary grids take theirs from the interior, also
  // after a load balance.
  CellField u = field("uold", hc.uold);
  u.create = CellField::Create::Custom;
  u.create_hook = interpol_new_cells;
  u.boundary_hook = make_boundary_hydro;
  u.boundary_on_balance = true;
  register_cell_field(u);
  register_cell_field(scratch("unew", hc.unew));
  enter_gas_refine_criteria();
  if (ph.momentum_feedback) {
    hc.pstarold.resize(n, 1);
    hc.pstarnew.resize(n, 1);
    CellField ps = field("pstarold", hc.pstarold);
    ps.create = CellField::Create::CopyFather;
    register_cell_field(ps);
    register_cell_field(scratch("pstarnew", hc.pstarnew));
  }
  if (h.pressure_fix) {
    hc.divu.resize(n, 1);
    hc.enew.resize(n, 1);
    register_cell_field(scratch("divu", hc.divu));
    register_cell_field(scratch("enew", hc.enew));
  }
}

void init_hydro() {
  if (amr_parameters.verbose) log("Entering init_hydro");
  create_hydro_arrays();
  if (amr_parameters.nrestart > 0) read_hydro_file();
}

}  // namespace korvel
