#include "control/connect_subsystems.hpp"

#include <string>
#include <utility>

#include "amr/amr_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/particle_hooks.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_criteria.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_flag.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/interpol_hydro.hpp"
#include "particles/gadget.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/sink_hooks.hpp"
#include "poisson/boundary_potential.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "sinks/sink_accretion.hpp"
#include "sinks/sink_clouds.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_forces.hpp"
#include "sinks/sink_init.hpp"

namespace korvel {

namespace {

// A registry entry over every column of x as its subsystem created it (the
// registry refuses an array not yet created).
CellField field(std::string name, Array2<double>& x, CellField::Create create) {
  CellField c;
  c.name = std::move(name);
  c.data = &x;
  c.ncol = static_cast<std::int32_t>(x.size(2));
  c.create = create;
  return c;
}

// Carried everywhere: copied into new cells, zeroed with destroyed grids,
// sent by load balancing, moved by defragmentation, refreshed on ghost copies.
CellField carried(std::string name, Array2<double>& x) {
  return field(std::move(name), x, CellField::Create::CopyFather);
}

// Rebuilt by the level step before any read: neither sent by load balancing
// nor moved nor refreshed.
CellField scratch(std::string name, Array2<double>& x, CellField::Create create = CellField::Create::Zero,
                  bool zero_on_kill = true) {
  CellField c = field(std::move(name), x, create);
  c.zero_on_kill = zero_on_kill;
  c.balance = false;
  c.defrag = false;
  c.refresh = false;
  return c;
}

}  // namespace

void connect_particles() {
  auto& q = pm_commons;
  // A load balance weighs each grid by its particles and takes them to the
  // new owners; GADGET-2 initial conditions give the run its cosmology.
  particle_hooks = {.grid_count = grid_particle_count,
                    .up_to_coarse = particles_up_to_coarse,
                    .to_new_owners = particles_to_new_tree,
                    .read_gadget_cosmology = read_gadget_cosmology};
  // The list heads follow their grids.
  if (amr_parameters.pic) {
    register_grid_field({.name = "headp", .data = &q.headp});
    register_grid_field({.name = "tailp", .data = &q.tailp});
    register_grid_field({.name = "numbp", .data = &q.numbp});
  }
}

void connect_gas() {
  auto& hc = hydro_commons;
  // New cells of a refined cell get the state interpolated from their
  // father and its neighbours; boundary grids take theirs from the
  // interior, also after a load balance.
  CellField u = field("uold", hc.uold, CellField::Create::Custom);
  u.create_hook = interpol_new_cells;
  u.boundary_hook = make_boundary_hydro;
  u.boundary_on_balance = true;
  register_cell_field(u);
  register_cell_field(scratch("unew", hc.unew));
  refine_hooks = {.gas_flag = hydro_flag, .zoom_cells = zoom_refine, .gas_mass_cells = gas_mass_refine};
  if (physics_parameters.momentum_feedback) {
    register_cell_field(carried("pstarold", hc.pstarold));
    register_cell_field(scratch("pstarnew", hc.pstarnew));
  }
  if (hydro_parameters.pressure_fix) {
    register_cell_field(scratch("divu", hc.divu));
    register_cell_field(scratch("enew", hc.enew));
  }
}

void connect_gravity() {
  const auto& p = amr_parameters;
  auto& pc = poisson_commons;
  auto& g = gr_commons;
  // Registration order is the order of the ghost refresh and of the load
  // balance: phi, f, then gr_pot, gr_mat, gr_mat2.
  register_cell_field(carried("phi", pc.phi));
  CellField force = carried("f", pc.f);
  force.boundary_hook = make_boundary_force;
  register_cell_field(force);
  if (p.gr) {
    register_cell_field(carried("gr_pot", g.gr_pot));
    register_cell_field(carried("gr_mat", g.gr_mat));
    // The deposited sources are kept for the gravity file: refreshed around
    // each coarse step only.
    CellField mat2 = carried("gr_mat2", g.gr_mat2);
    mat2.refresh_before_refine = false;
    register_cell_field(mat2);
  }
  // The relativistic gravity file holds rho as the last deposit left it, so
  // there it follows its grids to new owners and new numbers.
  CellField rho = scratch("rho", pc.rho);
  if (p.gr) rho.balance = rho.defrag = true;
  register_cell_field(rho);
  register_cell_field(scratch("phi_old", pc.phi_old, CellField::Create::CopyFather));
  if (p.gr) register_cell_field(scratch("gr_pot_old", g.gr_pot_old, CellField::Create::CopyFather));
  // The deposit sets rho_top on every cell it reads; the mesh leaves it alone.
  if (poisson_parameters.cic_levelmax > 0)
    register_cell_field(scratch("rho_top", pc.rho_top, CellField::Create::Zero, false));
}

void connect_sinks() {
  // The cloud counts are rebuilt by every accretion-zone pass; destroyed
  // grids leave zeros behind.
  register_cell_field(scratch("sink_cloud_count", sink_commons.cloud_count));
  // The pull of the direct-force sinks joins the force pass of every level,
  // and the clouds join the particle passes.
  poisson_commons.level_force_hook = f_gas_sink;
  sink_hooks = {.count = [] { return sink_commons.nsink; },
                .mark_clouds = mark_sink_clouds,
                .drift_clouds = drift_sink_clouds,
                .add_cloud_forces = add_cloud_forces,
                .kick_clouds = kick_sink_clouds,
                .start_force_sums = start_cloud_force_sums,
                .finish_force_sums = finish_cloud_force_sums,
                .wrap_positions = wrap_sink_positions,
                .rebuild_clouds = rebuild_sink_clouds,
                .limit_dt = sink_dt_limit};
}

void connect_subsystems() {
  const auto& p = amr_parameters;
  connect_particles();
  if (p.hydro) connect_gas();
  if (p.poisson) connect_gravity();
  if (p.pic && p.sink) connect_sinks();
}

void create_and_connect() {
  const auto& p = amr_parameters;
  if (p.pic) allocate_particle_lists(p.ngridmax);
  if (p.hydro) create_hydro_arrays();
  if (p.poisson) create_gravity_arrays();
  if (p.pic && p.sink) allocate_cloud_counts();
  connect_subsystems();
}

}  // namespace korvel
