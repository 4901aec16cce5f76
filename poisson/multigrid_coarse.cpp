// Relaxation of the correction equation on the multigrid levels beneath a
// solved level (Brandt 1977; Trottenberg, Oosterlee & Schueller 2001,
// sect. 2.4). The kernels are the
// generic core's on the level's buffers: column 1 the correction, 2 the
// right-hand side, 3 the residual, 4 the mask.
#include "poisson/multigrid_coarse.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/multigrid_core.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

namespace {

MgFields level_fields(std::int32_t L) {
  return {mg_col(L, mg_col_x), mg_col(L, mg_col_b), mg_col(L, mg_col_r), mg_col(L, mg_col_m)};
}

MgStencil& level_stencil(std::int32_t L) { return poisson_commons.mg_levels[std::size_t(L)].st; }

// Relativistic initial-conditions pass (first coarse step of a fresh run,
// equations 1 to 4): the operator gains a Helmholtz term, diagonal
// 6 + k omega_m dx^2 / (aexp c^2), and boundary cells must not occur.
MgOperator initial_conditions_operator(std::int32_t L, int igr, const char* where) {
  const auto& a = amr_commons;
  if (igr > grpot::last_initial) {
    log_all(std::string("igr out of range during initial conditions (") + where + "). Please check.");
    abort_run();
  }
  if (mg_flagged_cells(level_stencil(L)) > 0) {
    log_all(std::string("Using boundary cells during initial conditions preparation (") + where +
            "). Please check.");
    abort_run();
  }
  const double c = gr_ctilde();
  const double k = grpot::is_v(igr) ? 6.0 : 4.5;
  const double dx2 = std::ldexp(1.0, -2 * L);
  return MgOperator{6.0 + k * a.omega_m * dx2 / (a.aexp * c * c)};
}

MgOperator coarse_operator(std::int32_t L, int igr, const char* where) {
  if (igr != grpot::none && amr_parameters.gr && amr_commons.nstep_coarse == -1)
    return initial_conditions_operator(L, igr, where);
  return MgOperator{};
}

}  // namespace

void set_scan_flag_coarse(std::int32_t ilevel) {
  mg_set_scan_flags(level_stencil(ilevel), mg_col(ilevel, mg_col_m));
}

void cmp_residual_mg_coarse(std::int32_t ilevel, int igr) {
  mg_residual(level_stencil(ilevel), level_fields(ilevel), coarse_operator(ilevel, igr, "coarse level"));
}

// The residual of whole grids is read by no kernel after its restriction:
// it is not stored.
void cmp_residual_restrict_mg_coarse(std::int32_t ilevel, int igr) {
  mg_residual_restrict_only(level_stencil(ilevel), level_fields(ilevel),
                            coarse_operator(ilevel, igr, "coarse level"), mg_col(ilevel - 1, mg_col_m),
                            mg_col(ilevel - 1, mg_col_b));
}

void gauss_seidel_mg_coarse(std::int32_t ilevel, bool safe, bool redstep, int igr) {
  mg_gauss_seidel(level_stencil(ilevel), level_fields(ilevel),
                  coarse_operator(ilevel, igr, "gauss seidel at coarse level"), redstep, safe);
}

bool gauss_seidel_pair_mg_coarse(std::int32_t ilevel, bool safe, int igr) {
  (void)safe;  // every mask is 1 where the pair runs
  return mg_gauss_seidel_pair(level_stencil(ilevel), level_fields(ilevel),
                              coarse_operator(ilevel, igr, "gauss seidel at coarse level"));
}

void restrict_mask_coarse_reverse(std::int32_t ifinelevel) {
  mg_restrict_mask(level_stencil(ifinelevel), mg_col(ifinelevel, mg_col_m), mg_col(ifinelevel - 1, mg_col_m));
}

void restrict_residual_coarse_reverse(std::int32_t ifinelevel) {
  mg_restrict_residual(level_stencil(ifinelevel), mg_col(ifinelevel, mg_col_r), mg_col(ifinelevel, mg_col_m),
                       mg_col(ifinelevel - 1, mg_col_m), mg_col(ifinelevel - 1, mg_col_b));
}

void interpolate_and_correct_coarse(std::int32_t ifinelevel) {
  mg_prolong_add(level_stencil(ifinelevel), mg_col(ifinelevel, mg_col_x), mg_col(ifinelevel, mg_col_m),
                 mg_col(ifinelevel - 1, mg_col_x));
}

}  // namespace korvel
