/*
 * Copies the solved level of a linear solve into a lattice ordered by grid position.
 * use_fine_lattice checks the conditions and builds the lattice stencil and mg_lattice_home, which
 * gives the mesh grid of each lattice key. copy_fine_lattice uses that map to gather the unknown
 * and right-hand side and to scatter the unknown back. The stencil is kept until mg_fine_builds
 * changes or the level beneath gets another stride.
 */
#include "poisson/multigrid_fine_lattice.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "poisson/poisson_commons.hpp"

namespace korvel {

MgFields lattice_fields() {
  auto& pc = poisson_commons;
  // The pointers sit one before the buffers, since mesh rows count grids from 1 (x[(ind-1) stride
  // + g]).
  return {pc.mg_lattice_x.data() - 1, pc.mg_lattice_b.data() - 1, nullptr, nullptr};
}

bool use_fine_lattice(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& pc = poisson_commons;
  const MgStencil& s = pc.mg_fine;
  MgStencil& d = pc.mg_fine_lattice;
  // Lattice order needs the lattice option, one process, correction on, no physical boundaries and
  // a level from 2 to levelmin.
  if (!pc.mg_lattice_levels || a.ncpu != 1 || !pc.mg_correct || boundary_parameters.nboundary > 0 ||
      ilevel < 2 || ilevel > p.levelmin)
    return false;
  const MgStencil& coarse = pc.mg_levels[std::size_t(ilevel - 1)].st;
  if (!coarse.lat.on || long(s.full.size()) != long(s.n)) return false;
  // The built stencil is reused while the level's stencil and the coarse stride are unchanged.
  if (d.lat.on && pc.mg_lattice_fine_builds == pc.mg_fine_builds && d.coarse_stride == coarse.stride) return true;
  mg_clear_stencil(d);
  // m is the number of grids per unit length per axis. For example, level 3 with nx = ny = nz = 1
  // gives m = 4 and a 4x4x4 lattice of 64 grids, which must equal the own grid count.
  const std::int64_t m = std::int64_t(1) << (ilevel - 1);
  const std::int64_t n[3] = {p.nx * m, p.ny * m, p.nz * m};
  if (n[0] * n[1] * n[2] != s.n) return false;
  // Lattice keys of the grids in the order the level sums over them.
  std::vector<char> seen(std::size_t(s.n), 0);
  d.lat.order.resize(std::size_t(s.n));
  for (std::size_t k = 0; k < s.full.size(); ++k) {
    const std::int32_t g = s.self(s.full[k]);
    std::int64_t c[3];
    for (int dd = 0; dd < 3; ++dd) {
      c[dd] = static_cast<std::int64_t>(std::floor(a.xg(g, dd + 1) * double(m)));
      if (c[dd] < 0 || c[dd] >= n[dd]) return false;
    }
    const std::int64_t key = c[0] + n[0] * (c[1] + n[1] * c[2]);
    // A second grid on one lattice point means the grids do not tile the box, so lattice order is
    // refused.
    if (seen[std::size_t(key)]) return false;
    seen[std::size_t(key)] = 1;
    d.lat.order[k] = static_cast<std::int32_t>(key);
  }
  pc.mg_lattice_home.resize(std::size_t(s.n));
  // home inverts order, mapping each lattice key to its mesh grid index.
  for (std::size_t k = 0; k < s.full.size(); ++k) pc.mg_lattice_home[std::size_t(d.lat.order[k])] = s.self(s.full[k]);
  d.n = s.n;
  d.stride = s.n;
  d.dx2 = s.dx2;
  d.coarse_stride = coarse.stride;
  for (int dd = 0; dd < 3; ++dd) d.lat.n[dd] = static_cast<std::int32_t>(n[dd]);
  d.lat.coarse = true;
  d.lat.on = true;
  pc.mg_lattice_fine_builds = pc.mg_fine_builds;
  return true;
}

void copy_fine_lattice(const MgFields& F, bool to_lattice) {
  auto& pc = poisson_commons;
  const MgStencil& s = pc.mg_fine;
  const MgStencil& d = pc.mg_fine_lattice;
  const long S = s.stride, N = d.stride;
  if (to_lattice) {
    // Only the gather sizes the buffers, so a copy back needs an earlier gather.
    pc.mg_lattice_x.resize(std::size_t(twotondim * N));
    pc.mg_lattice_b.resize(std::size_t(twotondim * N));
  }
  double* x = pc.mg_lattice_x.data();
  double* b = pc.mg_lattice_b.data();
  // Child position by child position, in lattice order: the mesh rows are
  // gathered, the lattice written in sequence.
  const std::int32_t* home = pc.mg_lattice_home.data();
  for (int c = 0; c < twotondim; ++c) {
    double* xl = x + c * N;
    double* bl = b + c * N;
    double* xm = F.x + c * S;
    const double* bm = F.b + c * S;
    if (to_lattice)
      for (long k = 0; k < N; ++k) {
        xl[k] = xm[home[k]];
        bl[k] = bm[home[k]];
      }
    else
      for (long k = 0; k < N; ++k) xm[home[k]] = xl[k];
  }
}

}  // namespace korvel
