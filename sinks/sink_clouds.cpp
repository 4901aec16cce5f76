// Sink clouds: each sink is represented on the mesh by a lattice of cloud
// particles within ir_cloud finest cells of it, which deposit its mass and
// sample the gas around it with cloud-in-cell weights (sink particles in a
// mesh code after Krumholz, McKee & Klein 2004, ApJ 611, 399; cloud-in-cell
// after Hockney & Eastwood 1988, Computer Simulation Using Particles, ch. 5).
#include "sinks/sink_clouds.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/units.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_commons.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

// Converts mass_sink_direct_force from solar masses to code mass by dividing by the code mass
// unit, scale_d times scale_l cubed. Sinks at or above this mass get the direct-force flag and
// give their cloud particles no mass.
double direct_force_mass() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  return pm_parameters.mass_sink_direct_force * constants::solar_mass / (scale_d * scale_l * scale_l * scale_l);
}

// Cloud particles carry minus their sink's number as identity. With nsink = 3, idp = -2 is a
// particle of sink 2's cloud, while -4 and 0 are not; with sinks switched off, nothing counts as a
// cloud.
bool is_sink_cloud(std::int32_t ip) {
  const std::int32_t id = pm_commons.idp(ip);
  return amr_parameters.sink && id < 0 && id >= -sink_commons.nsink;
}

namespace {

// One lattice point waiting in a block: the sink it belongs to, and whether it lies within
// ir_cloud_massive and so may carry mass.
struct CloudPoint {
  std::int32_t isink;
  bool massive;
};

}  // namespace

void create_cloud_from_sink() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& pp = pm_parameters;
  auto& s = sink_commons;
  auto& q = pm_commons;
  if (a.numbtot(1, 1) == 0) return;
  if (p.verbose) log(free_line(" Entering create_cloud_from_sink"));

  // 1. Mass of a massive cloud particle and the direct-force mass.
  const double mdf = direct_force_mass();
  // dx_min is the finest cell size, scale times 2^-nlevelmax. For example, scale 1 and nlevelmax
  // 10 give dx_min = 1/1024, and with ir_cloud 4 and aexp 1, rmax = 4/1024.
  const double dx_min = a.scale * std::ldexp(1.0, -p.nlevelmax);
  const double rmax = pp.ir_cloud * dx_min / a.aexp;
  const double rmassive = pp.ir_cloud_massive * dx_min / a.aexp;
  // An axis counts as periodic when its coarse count (nx, ny or nz) is 1. Points that cross the
  // box edge are wrapped back on those axes only; on the other axes they fall to the inside test
  // and are dropped.
  const bool periodic[3] = {p.nx == 1, p.ny == 1, p.nz == 1};

  // 2. Attachment grid: the first level-1 grid of the last list held here.
  std::int32_t igrid = 0;
  // Each list with a level-1 grid overwrites igrid, so the last such list wins. igrid stays 0 when
  // no list holds one.
  for (std::int32_t icpu = 1; icpu <= a.ncpu; ++icpu)
    if (a.numbl(icpu, 1) >= 1) igrid = a.headl(icpu, 1);

  // 3. Lattice points in blocks of nvector, each made by its owner.
  VecPos xx{};
  CloudPoint pts[nvector];
  int n = 0;
  // cmp_cpumap gives the owner of every waiting point, and only the owner takes a particle slot
  // for it. n is reset so the buffers can refill.
  auto flush = [&] {
    if (n == 0) return;
    VecInt owner{};
    cmp_cpumap(xx, owner, n);
    for (int j = 1; j <= n; ++j) {
      if (owner(j) != a.myid) continue;
      if (igrid == 0) continue;  // no level-1 grid here: no point can be ours
      VecInt ind{}, grid{};
      VecLog ok{};
      // One slot comes from the free list and is hung on igrid's list. Every new particle
      // therefore sits in the same level-1 grid, wherever it lies, until the caller re-files it.
      remove_free(ind, 1);
      grid(1) = igrid;
      ok(1) = true;
      add_list(ind, grid, ok, 1);
      const std::int32_t ip = ind(1);
      const std::int32_t i = pts[j - 1].isink;
      q.idp(ip) = -i;
      q.levelp(ip) = p.levelmin;
      // Only a massive point of a sink lighter than the direct-force mass gets a share of its
      // sink's mass, split evenly: msink 10 with 8 massive points gives 1.25 each. Every other
      // cloud particle has zero mass.
      q.mp(ip) = pts[j - 1].massive && s.msink(i) < mdf ? s.msink(i) / s.ncloud_sink_massive : 0.0;
      for (int d = 1; d <= 3; ++d) {
        q.xp(ip, d) = xx(j, d);
        q.vp(ip, d) = s.vsink(i, d);
      }
      if (!q.tp.empty()) q.tp(ip) = s.tsink(i);
    }
    n = 0;
  };
  // The lattice spacing is half a finest cell, so offsets run from -2·ir_cloud to 2·ir_cloud
  // half-cells. With ir_cloud 2, nl = 4 gives a 9×9×9 cube, and points farther than 4 half-cells
  // from the centre are skipped.
  const int nl = 2 * pp.ir_cloud;
  for (int kk = -nl; kk <= nl; ++kk)
    for (int jj = -nl; jj <= nl; ++jj)
      for (int ii = -nl; ii <= nl; ++ii) {
        const double o[3] = {ii * 0.5 * dx_min / a.aexp, jj * 0.5 * dx_min / a.aexp, kk * 0.5 * dx_min / a.aexp};
        const double rr = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        if (rr > rmax) continue;
        // Each offset is applied to every sink, so a block may mix sinks. A coordinate is wrapped
        // by at most one box length, and the point is dropped if any axis still lies outside
        // 0..boxlen.
        for (std::int32_t i = 1; i <= s.nsink; ++i) {
          double x[3];
          bool inside = true;
          for (int d = 0; d < 3; ++d) {
            x[d] = s.xsink(i, d + 1) + o[d];
            if (periodic[d]) {
              if (x[d] > p.boxlen) x[d] -= p.boxlen;
              if (x[d] < 0.0) x[d] += p.boxlen;
            }
            inside = inside && x[d] >= 0.0 && x[d] <= p.boxlen;
          }
          if (!inside) continue;
          ++n;
          for (int d = 0; d < 3; ++d) xx(n, d + 1) = x[d];
          pts[n - 1] = {i, rr <= rmassive};
          // Flushing at nvector keeps the buffers xx and pts within bounds. The flush after the
          // loops handles the remainder.
          if (n == nvector) flush();
        }
      }
  flush();

  // 4. Direct-force flags.
  for (std::int32_t i = 1; i <= s.nsink; ++i) s.direct_force_sink(i) = s.msink(i) >= mdf;
}

// Walks the ncpu process lists, then the boundary lists (icpu > ncpu indexes headb and numbb).
// Cloud particles are gathered in blocks of nvector, unlinked from their grids and returned to the
// free list.
void kill_entire_cloud(int ilevel) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (amr_parameters.verbose) log(fformat("('   Entering kill_cloud for level ',I2)", ilevel));
  const std::int32_t nb = boundary_parameters.nboundary;
  for (std::int32_t icpu = 1; icpu <= a.ncpu + nb; ++icpu) {
    std::int32_t igrid = icpu <= a.ncpu ? a.headl(icpu, ilevel) : a.headb(icpu - a.ncpu, ilevel);
    const std::int32_t ngrid = icpu <= a.ncpu ? a.numbl(icpu, ilevel) : a.numbb(icpu - a.ncpu, ilevel);
    VecInt ind_part{}, ind_grid{};
    VecLog ok{};
    int np = 0;
    auto flush = [&] {
      if (np == 0) return;
      remove_list(ind_part, ind_grid, ok, np);
      add_free_cond(ind_part, ok, np);
      np = 0;
    };
    for (std::int32_t g = 1; g <= ngrid; ++g) {
      const std::int32_t next = a.next(igrid);
      std::int32_t ip = q.headp(igrid);
      const std::int32_t npart1 = q.numbp(igrid);
      for (std::int32_t j = 1; j <= npart1; ++j) {
        // The successor is read before flush can unlink ip, so the walk continues past removed
        // particles.
        const std::int32_t nextp = q.nextp(ip);
        if (is_sink_cloud(ip)) {
          ++np;
          ind_part(np) = ip;
          ind_grid(np) = igrid;
          ok(np) = true;
          if (np == nvector) flush();
        }
        ip = nextp;
      }
      igrid = next;
    }
    flush();
  }
}

// Non-cloud slots are skipped. A particle with mass gets its sink's current share; a massless one
// stays massless. Every cloud particle takes the sink's velocity and is shifted by the pending
// displacement of its own level.
void upd_cloud(const VecInt& ind_part, int np) {
  const auto& s = sink_commons;
  auto& q = pm_commons;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t ip = ind_part(j);
    if (!is_sink_cloud(ip)) continue;
    const std::int32_t i = -q.idp(ip);
    if (q.mp(ip) > 0.0) q.mp(ip) = s.msink(i) / s.ncloud_sink_massive;
    for (int d = 1; d <= 3; ++d) {
      q.vp(ip, d) = s.vsink(i, d);
      q.xp(ip, d) += s.sink_jump(i, d, q.levelp(ip));
    }
  }
}

namespace {

// The test of is_sink_cloud on an identity, with the sink count read once
// per block by the caller (who also checks the sink switch).
inline bool names_sink(std::int32_t id, std::int32_t nsink) { return id < 0 && id >= -nsink; }

}  // namespace

// cloud is 0-based while ind_part is 1-based. When sinks are off, every entry is false.
void mark_sink_clouds(const VecInt& ind_part, int np, bool* cloud) {
  const auto& q = pm_commons;
  const bool on = amr_parameters.sink;
  const std::int32_t nsink = sink_commons.nsink;
  for (int j = 1; j <= np; ++j) cloud[j - 1] = on && names_sink(q.idp(ind_part(j)), nsink);
}

// Takes the sink's velocity of its latest kick on level ilevel, so it must run after vsnew is set
// for that level.
void drift_sink_clouds(const VecInt& ind_part, int np, int ilevel, VecPos& new_vp) {
  const auto& s = sink_commons;
  auto& q = pm_commons;
  if (!amr_parameters.sink) return;
  const std::int32_t nsink = s.nsink;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t ip = ind_part(j), id = q.idp(ip);
    if (!names_sink(id, nsink)) continue;
    for (int d = 1; d <= ndim; ++d) {
      new_vp(j, d) = s.vsnew(-id, d, ilevel);
      q.vp(ip, d) = new_vp(j, d);
    }
  }
}

// Forces at clouds of direct-force sinks are not summed here.
void add_cloud_forces(const VecInt& ind_part, int np, const VecPos& ff) {
  auto& s = sink_commons;
  const auto& q = pm_commons;
  if (!amr_parameters.sink) return;
  const std::int32_t nsink = s.nsink;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t id = q.idp(ind_part(j));
    if (!names_sink(id, nsink) || s.direct_force_sink(-id)) continue;
    for (int d = 1; d <= ndim; ++d) s.fsink_new(-id, d) += ff(j, d);
  }
}

void kick_sink_clouds(const VecInt& ind_part, int np) {
  const auto& s = sink_commons;
  auto& q = pm_commons;
  if (!amr_parameters.sink) return;
  const std::int32_t nsink = s.nsink;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t ip = ind_part(j), id = q.idp(ip);
    if (!names_sink(id, nsink)) continue;
    for (int d = 1; d <= ndim; ++d) q.vp(ip, d) = s.vsink(-id, d);
  }
}

void wrap_sink_positions() {
  auto& s = sink_commons;
  const ParticleGeometry geo = particle_geometry();
  for (int d = 1; d <= ndim; ++d)
    for (std::int32_t i = 1; i <= s.nsink; ++i) s.xsink(i, d) = wrap_coordinate(s.xsink(i, d), d, geo);
}

// The old clouds are freed from level 1 before the new ones are hung there.
void rebuild_sink_clouds() {
  kill_entire_cloud(1);
  create_cloud_from_sink();
}

void update_cloud(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  const auto& q = pm_commons;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering update_cloud for level ',I2)", ilevel));

  // 1. Own grids' particles in blocks of nvector (a block may span grids).
  VecInt ind_part{};
  int np = 0;
  // Only this process's own list is walked, so ghost copies are not updated here. A block may span
  // grids because upd_cloud needs only particle slots.
  std::int32_t igrid = a.headl(a.myid, ilevel);
  for (std::int32_t g = 1; g <= a.numbl(a.myid, ilevel); ++g) {
    std::int32_t ip = q.headp(igrid);
    for (std::int32_t j = 1; j <= q.numbp(igrid); ++j) {
      ind_part(++np) = ip;
      if (np == nvector) {
        upd_cloud(ind_part, np);
        np = 0;
      }
      ip = q.nextp(ip);
    }
    igrid = a.next(igrid);
  }
  if (np > 0) upd_cloud(ind_part, np);

  // 2. Drift by accretion, in cells of the level.
  if (p.verbose) {
    // The drift is reported in cells of this level. A jump of 0.002 with dx_loc = 1/512 is about
    // 1.02 cells.
    const double dx_loc = a.scale * std::ldexp(1.0, -ilevel);
    log(free_line("sink drift due to accretion relative to grid size at level ", ilevel));
    for (std::int32_t i = 1; i <= s.nsink; ++i)
      log(free_line("#sink: ", i, " drift: ", s.sink_jump(i, 1, ilevel) / dx_loc, s.sink_jump(i, 2, ilevel) / dx_loc,
                    s.sink_jump(i, 3, ilevel) / dx_loc));
  }

  // 3. Applied: cleared here and on every finer level.
  for (int l = ilevel; l <= p.nlevelmax; ++l)
    for (int d = 1; d <= 3; ++d)
      for (std::int32_t i = 1; i <= s.nsink; ++i) s.sink_jump(i, d, l) = 0.0;
}

}  // namespace korvel
