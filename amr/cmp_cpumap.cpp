#include "amr/cmp_cpumap.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/hilbert.hpp"

namespace korvel {

namespace {

void domain_of_keys(const VecDbl& order, VecInt& d, int nn, const Array1<double>& bounds) {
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
  for (int i = 1; i <= nn; ++i) c(i) = (c(i) - 1) % ncpu + 1;
}

void cmp_cpumap(const VecPos& x, VecInt& c, int nn) { cmp_cpumap(x, c, nn, amr_commons.bound_key); }

void cmp_dommap(const VecPos& x, VecInt& c, int nn) {
  VecDbl order{};
  cmp_ordering(x, order, nn);
  domain_of_keys(order, c, nn, amr_commons.bound_key);
}

}  // namespace korvel
