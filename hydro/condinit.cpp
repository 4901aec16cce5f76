/*
 * Builds the initial gas state of a block of cells from the parameter-file regions.
 * region_condinit fills primitive states, and condinit then turns them into conserved states in
 * the same array. Regions are applied in parameter order on top of a resting floor background, so
 * a later "square" hides an earlier one wherever they overlap, while "point" regions add to
 * whatever is already there.
 */
#include "hydro/condinit.hpp"

#include <algorithm>
#include <cmath>

#include "util/text.hpp"

namespace korvel {

namespace {

// Columns of a primitive state.
constexpr int QRHO = 1, QU = 2, QV = 3, QW = 4, QP = 5;

}  // namespace

void region_condinit(const VecPos& x, VecVar& q, double dx, int nn) {
  const auto& h = hydro_parameters;

  // 1. Background: the floors, at rest.
  for (int i = 1; i <= nn; ++i) {
    q(i, QRHO) = h.smallr;
    q(i, QU) = 0.0;
    q(i, QV) = 0.0;
    q(i, QW) = 0.0;
    // This pressure floor gives the background a sound speed of exactly smallc, since gamma*p/rho
    // = smallc^2.
    q(i, QP) = h.smallr * h.smallc * h.smallc / h.gamma;
  }

  // 2. Regions in order; later regions overwrite ("square") or add ("point").
  for (int k = 1; k <= h.nregion; ++k) {
    const std::string_view type = trim_right(h.region_type(k));
    if (type == "square") {
      const double en = h.exp_region(k);
      for (int i = 1; i <= nn; ++i) {
        const double xn = 2.0 * std::fabs(x(i, 1) - h.x_center(k)) / h.length_x(k);
        const double yn = 2.0 * std::fabs(x(i, 2) - h.y_center(k)) / h.length_y(k);
        const double zn = 2.0 * std::fabs(x(i, 3) - h.z_center(k)) / h.length_z(k);
        // r is the super-ellipsoid norm of the offset scaled by the half-lengths, and the cell is
        // inside when r < 1. For example, with en = 2, xn = 0.6, yn = 0.8 and zn = 0, r is exactly
        // 1, so the cell stays outside. Exponents of 10 or more use the box norm instead.
        const double r = en < 10.0 ? std::pow(std::pow(xn, en) + std::pow(yn, en) + std::pow(zn, en), 1.0 / en)
                                   : std::max({xn, yn, zn});
        if (r < 1.0) {
          q(i, QRHO) = h.d_region(k);
          q(i, QU) = h.u_region(k);
          q(i, QV) = h.v_region(k);
          q(i, QW) = h.w_region(k);
          q(i, QP) = h.p_region(k);
        }
      }
    } else if (type == "point") {
      // Density and pressure are spread as amounts per cell volume; the
      // velocity is added with the bare weight.
      const double vol = dx * dx * dx;
      for (int i = 1; i <= nn; ++i) {
        // Cloud-in-cell weight. It is zero once the cell centre is dx or more from the point along
        // any axis. An offset of 0.25*dx in x and none in y or z gives w = 0.75.
        const double w = std::max(1.0 - std::fabs(x(i, 1) - h.x_center(k)) / dx, 0.0) *
                         std::max(1.0 - std::fabs(x(i, 2) - h.y_center(k)) / dx, 0.0) *
                         std::max(1.0 - std::fabs(x(i, 3) - h.z_center(k)) / dx, 0.0);
        q(i, QRHO) += h.d_region(k) * w / vol;
        q(i, QU) += h.u_region(k) * w;
        q(i, QV) += h.v_region(k) * w;
        q(i, QW) += h.w_region(k) * w;
        q(i, QP) += h.p_region(k) * w / vol;
      }
    }
  }
}

void condinit(const VecPos& x, VecVar& u, double dx, int nn) {
  // u serves as the primitive array first; each row is then converted to conserved variables in
  // place.
  region_condinit(x, u, dx, nn);
  const double gamma = hydro_parameters.gamma;
  for (int i = 1; i <= nn; ++i)
    primitive_to_conserved(u(i, 1), u(i, 2), u(i, 3), u(i, 4), u(i, 5), gamma);
}

}  // namespace korvel
