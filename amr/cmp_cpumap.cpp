#include "amr/cmp_cpumap.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/hilbert.hpp"

namespace korvel {

namespace {

// Domain of each key by a linear scan over the bounds. A key that matches no
// domain (below bound_key(0), at or above bound_key(ndomain)) stays in the
// last one; should several match, the last one tested wins.
void domain_of_keys(const VecDbl& order, VecInt& d, int nn) {
  const auto& a = amr_commons;
  for (int i = 1; i <= nn; ++i) d(i) = a.ndomain;
  for (std::int32_t j = 1; j <= a.ndomain; ++j) {
    const double lo = a.bound_key(j - 1), hi = a.bound_key(j);
    for (int i = 1; i <= nn; ++i)
      if (lo <= order(i) && order(i) < hi) d(i) = j;
  }
}

}  // namespace

void cmp_cpumap(const VecPos& x, VecInt& c, int nn) {
  if (amr_parameters.ordering == "bisection") {
    cmp_bisection_cpumap(x, c, nn);
    return;
  }
  VecDbl order{};  // an ordering without keys leaves them 0, not undefined
  cmp_ordering(x, order, nn);
  domain_of_keys(order, c, nn);
  const std::int32_t ncpu = amr_commons.ncpu;
  for (int i = 1; i <= nn; ++i) c(i) = (c(i) - 1) % ncpu + 1;
}

void cmp_dommap(const VecPos& x, VecInt& c, int nn) {
  VecDbl order{};
  cmp_ordering(x, order, nn);
  domain_of_keys(order, c, nn);
}

}  // namespace korvel
