// Particle slots and the doubly linked lists that hold them: one list per
// grid and one free list, each operation constant work per slot (the
// chaining-mesh lists of Hockney & Eastwood 1988, sect. 8-4).
#include "particles/particle_lists.hpp"

#include "amr/amr_parameters.hpp"
#include "amr/amr_commons.hpp"
#include "amr/physics_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void allocate_particles() {
  auto& q = pm_commons;
  const std::int32_t n = pm_parameters.npartmax;
  q.xp.resize(n, ndim);
  q.vp.resize(n, ndim);
  q.mp.resize(n);
  q.idp.resize(n);
  q.levelp.resize(n);
  q.nextp.resize(n);
  q.prevp.resize(n);
  // Without star formation or sinks tp stays empty, so birth_time gives 0 and every particle
  // counts as dark matter until read_part_file sizes tp from a file that has birth times.
  if (physics_parameters.star || amr_parameters.sink) q.tp.resize(n);
  else q.tp.clear();
  if (physics_parameters.metal) q.zp.resize(n);
  else q.zp.clear();
  // The free list is left empty here; build_free_list chains it once slots 1..npart are filled.
  q.headp_free = q.tailp_free = q.numbp_free = 0;
  q.npart = 0;
}

void allocate_particle_lists(std::int32_t ngridmax) {
  auto& q = pm_commons;
  q.headp.resize(ngridmax);
  q.tailp.resize(ngridmax);
  q.numbp.resize(ngridmax);
}

void build_free_list() {
  auto& q = pm_commons;
  const std::int32_t nmax = pm_parameters.npartmax;
  for (std::int32_t i = 1; i <= nmax; ++i) {
    // Every slot, used ones included, is chained in slot order; the free list then only starts
    // past npart.
    q.nextp(i) = i < nmax ? i + 1 : 0;
    q.prevp(i) = i - 1;
  }
  // Example: npartmax 5 and npart 2 give head 3, tail 5 and 3 free slots; npart equal to npartmax
  // leaves head, tail and count at 0.
  q.headp_free = q.npart < nmax ? q.npart + 1 : 0;
  q.tailp_free = q.npart < nmax ? nmax : 0;
  q.numbp_free = nmax - q.npart;
  // Cuts the link back into the used slots so the head has no predecessor.
  if (q.numbp_free > 0) q.prevp(q.headp_free) = 0;
}

void add_list(const VecInt& ind_part, const VecInt& list2, const VecLog& ok, int np) {
  auto& q = pm_commons;
  for (int j = 1; j <= np; ++j) {
    if (!ok(j)) continue;
    const std::int32_t i = ind_part(j), g = list2(j);
    // A non-empty list grows at its tail; an empty one makes the slot both head and tail.
    if (q.numbp(g) > 0) {
      q.nextp(q.tailp(g)) = i;
      q.prevp(i) = q.tailp(g);
      q.nextp(i) = 0;
      q.tailp(g) = i;
      q.numbp(g) += 1;
    } else {
      q.headp(g) = i;
      q.tailp(g) = i;
      q.prevp(i) = 0;
      q.nextp(i) = 0;
      q.numbp(g) = 1;
    }
  }
}

void remove_list(const VecInt& ind_part, const VecInt& list1, const VecLog& ok, int np) {
  auto& q = pm_commons;
  for (int j = 1; j <= np; ++j) {
    if (!ok(j)) continue;
    const std::int32_t i = ind_part(j), g = list1(j);
    const std::int32_t prev = q.prevp(i), next = q.nextp(i);
    // The four cases: a middle slot, the tail, the head, and the only slot, which leaves the list
    // empty.
    if (prev != 0 && next != 0) {
      q.nextp(prev) = next;
      q.prevp(next) = prev;
    } else if (prev != 0) {
      q.nextp(prev) = 0;
      q.tailp(g) = prev;
    } else if (next != 0) {
      q.prevp(next) = 0;
      q.headp(g) = next;
    } else {
      q.headp(g) = 0;
      q.tailp(g) = 0;
    }
    q.numbp(g) -= 1;
  }
}

namespace {

void free_slot(std::int32_t i) {
  auto& q = pm_commons;
  for (int d = 1; d <= ndim; ++d) {
    q.xp(i, d) = 0.0;
    q.vp(i, d) = 0.0;
  }
  q.mp(i) = 0.0;
  q.idp(i) = 0;
  q.levelp(i) = 0;
  if (!q.tp.empty()) q.tp(i) = 0.0;
  if (!q.zp.empty()) q.zp(i) = 0.0;
  // With an empty free list the slot becomes its head as well as its tail.
  if (q.numbp_free > 0) {
    q.prevp(i) = q.tailp_free;
    q.nextp(q.tailp_free) = i;
  } else {
    q.prevp(i) = 0;
    q.headp_free = i;
  }
  q.nextp(i) = 0;
  q.tailp_free = i;
  q.numbp_free += 1;
}

}  // namespace

void add_free(const VecInt& ind_part, int np) {
  for (int j = 1; j <= np; ++j) free_slot(ind_part(j));
  // npart is recounted from the free count: 100 slots with 97 free give npart 3.
  pm_commons.npart = pm_parameters.npartmax - pm_commons.numbp_free;
}

void add_free_cond(const VecInt& ind_part, const VecLog& ok, int np) {
  for (int j = 1; j <= np; ++j)
    if (ok(j)) free_slot(ind_part(j));
  pm_commons.npart = pm_parameters.npartmax - pm_commons.numbp_free;
}

void remove_free(VecInt& ind_part, int np) {
  auto& q = pm_commons;
  for (int j = 1; j <= np; ++j) {
    // Checked before the head is read: an exhausted list has no head.
    if (q.numbp_free <= 0) {
      log_all(free_line("No more free memory"));
      log_all(free_line("in PE ", amr_commons.myid));
      log_all(free_line("Increase npartmax"));
      abort_run();
    }
    ind_part(j) = q.headp_free;
    q.numbp_free -= 1;
    q.headp_free = q.nextp(q.headp_free);
  }
  // Once exhausted, the head is already 0 from the last tail's nextp, so only the tail needs
  // clearing; otherwise the new head must drop its link to the taken slot.
  if (q.numbp_free == 0) q.tailp_free = 0;
  else q.prevp(q.headp_free) = 0;
  q.npart = pm_parameters.npartmax - q.numbp_free;
}

std::int32_t grid_particle_count(std::int32_t igrid) {
  const auto& q = pm_commons;
  // Before allocate_particle_lists, numbp is empty and every grid counts 0 particles.
  return q.numbp.empty() ? 0 : q.numbp(igrid);
}

// Right-handed cross product a × b: a = (1,0,0) and b = (0,1,0) give (0,0,1).
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace korvel
