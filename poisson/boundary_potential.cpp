// Potential and force in physical-boundary cells: the monopole potential
// -GM/r of the box's mass for isolated boundaries (Binney & Tremaine 2008,
// Galactic Dynamics, sect. 2.4), mirrored or copied interior values for
// reflecting and zero-gradient regions.
#include "poisson/boundary_potential.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/physical_boundaries.hpp"
#include "poisson/gravana.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

// Region kinds of boundary_type = face + 10 kind.
constexpr int kind_reflexive = 0, kind_imposed = 2;

// User position of child ind of grid g on axis d at level spacing dx.
inline double cell_pos(std::int32_t g, int ind, int d, double dx) {
  const auto& p = amr_parameters;
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  const double off = ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
  return (amr_commons.xg(g, d) + off - skip[d - 1]) * amr_commons.scale;
}

}  // namespace

void make_boundary_phi(int ilevel) {
  const auto& a = amr_commons;
  const auto& bp = boundary_parameters;
  auto& pc = poisson_commons;
  if (!bp.simple_boundary) return;
  if (amr_parameters.verbose) log(fformat("('   Entering make_boundary_phi for level ',I2)", ilevel));
  const double dx = std::ldexp(1.0, -ilevel);
  const double mass = pc.multipole(1);
  for (int b = 1; b <= bp.nboundary; ++b) {
    for_grid_blocks(a.boundary(b, ilevel), [&](const VecInt& grids, int ng) {
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t off = iskip(ind);
        // Without mass there is no centre of mass and no potential.
        if (mass == 0.0) {
          for (int i = 1; i <= ng; ++i) pc.phi(off + grids(i), 1) = 0.0;
          continue;
        }
        monopole_phi(grids, ng, ind, dx, 0.0);
      }
    });
  }
}

void make_boundary_force(int ilevel) {
  const auto& a = amr_commons;
  const auto& bp = boundary_parameters;
  auto& f = poisson_commons.f;
  if (!bp.simple_boundary) return;
  if (amr_parameters.verbose) log(fformat("('   Entering make_boundary_force for level ',I2)", ilevel));
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  const int gtype = poisson_parameters.gravity_type;
  for (int b = 1; b <= bp.nboundary; ++b) {
    const int code = bp.boundary_type(b);
    const int face = boundary_face(code), kind = code / 10;
    if (face < 1 || face > 6 || kind > kind_imposed) {
      log_all(free_line("make_boundary_force: boundary region", b, "has the unknown code", code));
      abort_run();
    }
    const int inbor = boundary_inbor(face);
    const int axis = (face + 1) / 2;
    double sign[3] = {1.0, 1.0, 1.0};
    if (kind == kind_reflexive) sign[axis - 1] = -1.0;
    // Imposed faces take the analytic field when the run has one; with
    // self-gravity it defines nothing there and the interior value is copied.
    const bool analytic = kind == kind_imposed && (gtype == 1 || gtype == 2);
    for_grid_blocks(a.boundary(b, ilevel), [&](const VecInt& grids, int ng) {
      VecInt ref;
      for (int i = 1; i <= ng; ++i) {
        const std::int32_t c = a.nbor(grids(i), inbor);
        ref(i) = c != 0 ? a.son(c) : 0;
        if (ref(i) == 0 && !analytic) {
          log_all(free_line("make_boundary_force: boundary grid", grids(i), "of level", ilevel,
                            "has no interior grid next to it"));
          abort_run();
        }
      }
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t off = iskip(ind);
        if (analytic) {
          VecPos x, ff{};
          for (int d = 1; d <= 3; ++d)
            for (int i = 1; i <= ng; ++i) x(i, d) = cell_pos(grids(i), ind, d, dx);
          gravana(x, ff, dx_loc, ng);
          for (int d = 1; d <= 3; ++d)
            for (int i = 1; i <= ng; ++i) f(off + grids(i), d) = ff(i, d);
          continue;
        }
        const std::int32_t roff = iskip(boundary_ind_ref(code, ind));
        for (int d = 1; d <= 3; ++d)
          for (int i = 1; i <= ng; ++i) f(off + grids(i), d) = f(roff + ref(i), d) * sign[d - 1];
      }
    });
  }
}

void make_boundary_mask(int ilevel) {
  const auto& a = amr_commons;
  const auto& bp = boundary_parameters;
  auto& f = poisson_commons.f;
  if (!bp.simple_boundary) return;
  if (amr_parameters.verbose) log(fformat("('   Entering make_boundary_mask for level ',I2)", ilevel));
  for (int b = 1; b <= bp.nboundary; ++b) {
    const Communicator& set = a.boundary(b, ilevel);
    for (int ind = 1; ind <= twotondim; ++ind) {
      const std::int32_t off = iskip(ind);
      for (std::int32_t i = 1; i <= set.ngrid; ++i) f(off + set.igrid(i), 3) = -1.0;
    }
  }
}

}  // namespace korvel
