/*
 * Maps positions to owning processes, either through the bisection tree or by cutting ordering
 * keys with the domain bounds. Domain d goes to process (d-1) % ncpu + 1. For the Hilbert
 * ordering, cmp_cpumap_children keys only child 1 of each grid and asks children_key_block for a
 * key range covering all the children. When both ends of that range fall in one slot, every child
 * gets that slot's owner without keys of its own. Grids left over are compacted into rest and
 * keyed per child. Other orderings, nn <= 0, or keys wider than 53 bits fall back to one
 * cmp_cpumap call per child.
 */
#include "amr/cmp_cpumap.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/hilbert.hpp"

namespace korvel {

namespace {

void domain_of_keys(const VecDbl& order, VecInt& d, int nn, const Array1<double>& bounds) {
  // bounds is indexed from 0, so b[0..ndomain] is the array key_slot searches.
  const double* b = &bounds(0);
  for (int i = 1; i <= nn; ++i) d(i) = domain_of_key(b, amr_commons.ndomain, order(i));
}

}  // namespace

void cmp_cpumap(const VecPos& x, VecInt& c, int nn, const Array1<double>& bounds) {
  if (amr_parameters.ordering_kind == Ordering::Bisection) {
    cmp_bisection_cpumap(x, c, nn);
    return;
  }
  VecDbl order{};  // an ordering without keys leaves them 0, not undefined
  cmp_ordering(x, order, nn);
  domain_of_keys(order, c, nn, bounds);
  const std::int32_t ncpu = amr_commons.ncpu;
  // Folds domains onto processes: with ncpu 4, domain 7 goes to (6 % 4) + 1 = 3.
  for (int i = 1; i <= nn; ++i) c(i) = (c(i) - 1) % ncpu + 1;
}

void cmp_cpumap_children(const VecPos (&x)[twotondim], VecInt (&c)[twotondim], int nn,
                         const Array1<double>& bounds) {
  const auto& a = amr_commons;
  if (amr_parameters.ordering_kind != Ordering::Hilbert || nn <= 0) {
    for (int j = 0; j < twotondim; ++j) cmp_cpumap(x[j], c[j], nn, bounds);
    return;
  }
  VecInt ix[twotondim], iy[twotondim], iz[twotondim];
  std::int32_t bits = 0;
  // bits keeps the value of the last call and is used for every child's keys.
  for (int j = 0; j < twotondim; ++j) bits = hilbert_point_coords(x[j], ix[j], iy[j], iz[j], nn);
  // Keys of up to 53 bits are exact integers in doubles.
  if (3 * bits > std::numeric_limits<double>::digits) {
    for (int j = 0; j < twotondim; ++j) cmp_cpumap(x[j], c[j], nn, bounds);
    return;
  }
  // Where the children's keys lie in one aligned block (children_key_block)
  // and the block lies in one domain, that domain owns them all.
  VecDbl first;
  // One key per grid, from child 1 only; children_key_block derives the range of the others from
  // it.
  hilbert3d(ix[0].data(), iy[0].data(), iz[0].data(), first.data(), bits, nn);
  const double* b = &bounds(0);
  const std::int32_t nd = a.ndomain;
  VecInt rest{};  // grids whose children need their own keys
  int nrest = 0;
  for (int i = 1; i <= nn; ++i) {
    std::uint64_t lo = 0, hi = 0;
    if (children_key_block(ix, iy, iz, i, first(i), bits, lo, hi)) {
      const std::int32_t u = key_slot(b, nd, double(lo));
      // Bounds are non-decreasing, so equal slots for lo and hi put every key between them in that
      // slot.
      if (u == key_slot(b, nd, double(hi))) {
        const std::int32_t d = slot_domain(u, nd);
        for (int j = 0; j < twotondim; ++j) c[j](i) = (d - 1) % a.ncpu + 1;
        continue;
      }
    }
    // rest holds the 1-based grid indices that still need one key per child.
    rest(++nrest) = i;
  }
  if (nrest == 0) return;
  for (int j = 0; j < twotondim; ++j) {
    VecInt jx, jy, jz;
    VecDbl key;
    for (int k = 1; k <= nrest; ++k) {
      jx(k) = ix[j](rest(k));
      jy(k) = iy[j](rest(k));
      jz(k) = iz[j](rest(k));
    }
    // Keys are computed only for the nrest compacted grids, so grids already decided cost nothing
    // here.
    hilbert3d(jx.data(), jy.data(), jz.data(), key.data(), bits, nrest);
    for (int k = 1; k <= nrest; ++k) c[j](rest(k)) = (domain_of_key(b, nd, key(k)) - 1) % a.ncpu + 1;
  }
}

void cmp_cpumap(const VecPos& x, VecInt& c, int nn) { cmp_cpumap(x, c, nn, amr_commons.bound_key); }

// No fold onto processes: the result is the domain 1..ndomain under bound_key.
void cmp_dommap(const VecPos& x, VecInt& c, int nn) {
  VecDbl order{};
  cmp_ordering(x, order, nn);
  domain_of_keys(order, c, nn, amr_commons.bound_key);
}

}  // namespace korvel
