#include "amr/hilbert.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "util/clamp_index.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

static_assert(angular_p1 == 1.5707963705062866);
static_assert(angular_p3 == 4.71238899230957);
static_assert(angular_p2 == 6.2831854820251465);
static_assert(angular_p4 == 12.566370964050293);

namespace {

// Hilbert state table: for state s and octant digit d = 4*x + 2*y + z,
// state_diagram[s][0][d] is the next state and state_diagram[s][1][d] the key
// digit of the octant.
constexpr std::int8_t state_diagram[12][2][8] = {
    {{1, 2, 3, 2, 4, 5, 3, 5}, {0, 1, 3, 2, 7, 6, 4, 5}},
    {{2, 6, 0, 7, 8, 8, 0, 7}, {0, 7, 1, 6, 3, 4, 2, 5}},
    {{0, 9, 10, 9, 1, 1, 11, 11}, {0, 3, 7, 4, 1, 2, 6, 5}},
    {{6, 0, 6, 11, 9, 0, 9, 8}, {2, 3, 1, 0, 5, 4, 6, 7}},
    {{11, 11, 0, 7, 5, 9, 0, 7}, {4, 3, 5, 2, 7, 0, 6, 1}},
    {{4, 4, 8, 8, 0, 6, 10, 6}, {6, 5, 1, 2, 7, 4, 0, 3}},
    {{5, 7, 5, 3, 1, 1, 11, 11}, {4, 7, 3, 0, 5, 6, 2, 1}},
    {{6, 1, 6, 10, 9, 4, 9, 10}, {6, 7, 5, 4, 1, 0, 2, 3}},
    {{10, 3, 1, 1, 10, 3, 5, 9}, {2, 5, 3, 4, 1, 6, 0, 7}},
    {{4, 4, 8, 8, 2, 7, 2, 3}, {2, 1, 5, 6, 3, 0, 4, 7}},
    {{7, 2, 11, 2, 7, 5, 8, 5}, {4, 5, 7, 6, 3, 2, 0, 1}},
    {{10, 3, 2, 6, 10, 3, 4, 4}, {6, 1, 7, 0, 5, 2, 4, 3}},
};

__extension__ typedef unsigned __int128 key_bits_t;  // up to 3*32 key bits

constexpr int exact_bits = std::numeric_limits<double>::digits;  // 53

// 2^j for every key bit j = 0 .. 3*32-1.
struct PowersOfTwo {
  double v[3 * max_bit_length];
  constexpr PowersOfTwo() : v() {
    double p = 1.0;
    for (double& e : v) {
      e = p;
      p *= 2.0;
    }
  }
};
constexpr PowersOfTwo pow2;

// Lattice of the point keys: 2^(nlevelmax+1) points per coarse cell (0 when
// that no longer fits 31 bits), nx_loc coarse cells per box side.
struct PointLattice {
  std::int64_t nx_loc;
  double scale;
  std::int64_t power;
  std::int64_t ncode;
  double bscale;
};

PointLattice point_lattice() {
  const auto& p = amr_parameters;
  PointLattice g;
  g.nx_loc = std::int64_t(p.icoarse_max) - p.icoarse_min + 1;
  g.scale = p.boxlen / double(g.nx_loc);
  g.power = p.nlevelmax + 1 <= 31 ? std::int64_t(1) << (p.nlevelmax + 1) : 0;
  g.ncode = g.nx_loc * g.power;
  g.bscale = double(g.power) / g.scale;
  return g;
}

// Lattice coordinates of the first nn positions, nlat cells per side.
void lattice_coords(const VecPos& x, double step, std::int64_t nlat, VecInt& ix, VecInt& iy, VecInt& iz,
                    int nn) {
  for (int i = 1; i <= nn; ++i) {
    ix(i) = static_cast<std::int32_t>(lattice_index(x(i, 1) * step, nlat));
    iy(i) = static_cast<std::int32_t>(lattice_index(x(i, 2) * step, nlat));
    iz(i) = static_cast<std::int32_t>(lattice_index(x(i, 3) * step, nlat));
  }
}

// Keys of the npoint lattice points, with the key bits held in K (64 bits
// when they fit, which is the common case and the faster one).
template <class K>
void hilbert_keys(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z, double* order,
                  std::int32_t bit_length, std::int32_t npoint) {
  const int nbits = 3 * bit_length;
  for (std::int32_t ip = 0; ip < npoint; ++ip) {
    // Walk the octant digits from the most significant down; C++20 shifts
    // are arithmetic, so a negative coordinate splits as two's complement.
    const std::int32_t xi = x[ip], yi = y[ip], zi = z[ip];
    K key = 0;
    int s = 0;
    for (int i = bit_length - 1; i >= 0; --i) {
      const int d = (((xi >> i) & 1) << 2) | (((yi >> i) & 1) << 1) | ((zi >> i) & 1);
      key |= K(state_diagram[s][1][d]) << (3 * i);
      s = state_diagram[s][0][d];
    }
    // Sum of bit j times 2^j in doubles with increasing j. The partial sums
    // are exact up to bit 52, so those bits convert in one step; each higher
    // bit is then added in turn, which rounds exactly as the bit-by-bit sum.
    const std::uint64_t low = static_cast<std::uint64_t>(key & ((K(1) << exact_bits) - 1));
    double sum = static_cast<double>(low);
    for (int j = exact_bits; j < nbits; ++j)
      if ((key >> j) & 1) sum += pow2.v[j];
    order[ip] = sum;
  }
}

}  // namespace

std::int32_t hilbert_bit_length(std::int64_t n) {
  if (n <= 3) return 1;
  std::int32_t bits = 2;
  std::int64_t h = n / 2;
  while (h > 3 && bits < max_bit_length) {
    h /= 2;
    ++bits;
  }
  if (bits >= max_bit_length) {
    log_all(free_line("Error in cmp_minmaxorder"));
    abort_run();
  }
  return bits;
}

void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z, double* order,
               std::int32_t bit_length, std::int32_t npoint) {
  if (bit_length > max_bit_length) {
    log_all(free_line("Maximum bit length=", max_bit_length));
    log_all(free_line("stop in hilbert3d"));
    abort_run();
  }
  if (3 * bit_length <= 64)
    hilbert_keys<std::uint64_t>(x, y, z, order, bit_length, npoint);
  else
    hilbert_keys<key_bits_t>(x, y, z, order, bit_length, npoint);
}

void cmp_ordering(const VecPos& x, VecDbl& order, int nn) {
  const auto& p = amr_parameters;
  if (p.ordering_kind == Ordering::Planar) {
    for (int i = 1; i <= nn; ++i) order(i) = x(i, 1);
  } else if (p.ordering_kind == Ordering::Angular) {
    const double c = 0.5 * p.boxlen;
    for (int i = 1; i <= nn; ++i) {
      const double u = x(i, 1) - c + 1e-10;
      double key = std::atan((x(i, 2) - c) / u);
      key = u > 0.0 ? key + angular_p1 : key + angular_p3;
      if (x(i, 3) > c) key = key + angular_p2;
      order(i) = key;
    }
  } else if (p.ordering_kind == Ordering::Hilbert) {
    const PointLattice g = point_lattice();
    const std::int32_t bit_length = hilbert_bit_length(g.ncode);
    VecInt ix, iy, iz;
    lattice_coords(x, g.bscale, g.ncode, ix, iy, iz, nn);
    hilbert3d(ix.data(), iy.data(), iz.data(), order.data(), bit_length, nn);
  }
}

std::int32_t hilbert_point_coords(const VecPos& x, VecInt& ix, VecInt& iy, VecInt& iz, int nn) {
  const PointLattice g = point_lattice();
  lattice_coords(x, g.bscale, g.ncode, ix, iy, iz, nn);
  return hilbert_bit_length(g.ncode);
}

void cmp_minmaxorder(const VecPos& x, VecDbl& order_min, VecDbl& order_max, double dx, int nn) {
  const auto& p = amr_parameters;
  if (p.ordering_kind == Ordering::Planar) {
    const double half = 0.5 * dx;
    for (int i = 1; i <= nn; ++i) {
      order_min(i) = x(i, 1) - half;
      order_max(i) = x(i, 1) + half;
    }
  } else if (p.ordering_kind == Ordering::Angular) {
    if (dx == p.boxlen) {
      for (int i = 1; i <= nn; ++i) {
        order_min(i) = 0.0;
        order_max(i) = angular_p4;
      }
      return;
    }
    const double c = 0.5 * p.boxlen;
    const double half = 0.5 * dx;
    constexpr double eps = 1e-10;
    for (int i = 1; i <= nn; ++i) {
      const double xl = (x(i, 1) - c) - half, xr = (x(i, 1) - c) + half;
      const double yl = (x(i, 2) - c) - half, yr = (x(i, 2) - c) + half;
      // Azimuths of the four corners in the xy plane; the (xr, yr) corner
      // carries the offset twice.
      const double a1 = xl >= 0.0 ? std::atan(yl / (xl + eps)) + angular_p1 : std::atan(yl / (xl - eps)) + angular_p3;
      const double a2 = xr > 0.0 ? std::atan(yl / (xr + eps)) + angular_p1 : std::atan(yl / (xr - eps)) + angular_p3;
      const double a3 = xr > 0.0 ? std::atan(yr / ((xr + eps) + eps)) + angular_p1
                                 : std::atan(yr / ((xr - eps) - eps)) + angular_p3;
      const double a4 = xl >= 0.0 ? std::atan(yr / (xl + eps)) + angular_p1 : std::atan(yr / (xl - eps)) + angular_p3;
      double lo = std::min(std::min(a1, a2), std::min(a3, a4));
      double hi = std::max(std::max(a1, a2), std::max(a3, a4));
      if (x(i, 3) > c) {
        lo = lo + angular_p2;
        hi = hi + angular_p2;
      }
      order_min(i) = lo;
      order_max(i) = hi;
    }
  } else if (p.ordering_kind == Ordering::Hilbert) {
    VecInt ix, iy, iz;
    const CubeLattice c = hilbert_cube_coords(x, dx, ix, iy, iz, nn);
    hilbert3d(ix.data(), iy.data(), iz.data(), order_min.data(), c.bit_length, nn);
    for (int i = 1; i <= nn; ++i) {
      const double k = order_min(i);
      order_min(i) = k * c.dkey;
      order_max(i) = (k + 1.0) * c.dkey;
    }
  }
}

CubeLattice hilbert_cube_coords(const VecPos& x, double dx, VecInt& ix, VecInt& iy, VecInt& iz, int nn) {
  const auto& p = amr_parameters;
  const PointLattice g = point_lattice();
  // Cubes per coarse cell; (scale/m)*m is scale except when m is 0.
  const double m = p.nlevelmax < 32 ? std::ldexp(1.0, p.nlevelmax) : 0.0;
  const double t = ((g.scale / m) * m) / dx;
  const std::int64_t ncube = g.nx_loc * lattice_index(t, std::int64_t(1) << 31);
  CubeLattice c;
  c.bit_length = hilbert_bit_length(ncube);
  const double bscaleloc = t / g.scale;
  const double r = g.bscale / bscaleloc;
  c.dkey = (r * r) * r;  // point keys per cube
  lattice_coords(x, bscaleloc, ncube, ix, iy, iz, nn);
  return c;
}

bool children_key_block(const VecInt (&ix)[twotondim], const VecInt (&iy)[twotondim],
                        const VecInt (&iz)[twotondim], int i, double key1, std::int32_t bit_length,
                        std::uint64_t& lo, std::uint64_t& hi) {
  std::uint32_t diff = 0;
  for (int j = 1; j < twotondim; ++j)
    diff |= std::uint32_t(ix[j](i) ^ ix[0](i)) | std::uint32_t(iy[j](i) ^ iy[0](i)) |
            std::uint32_t(iz[j](i) ^ iz[0](i));
  const int s = diff == 0 ? 0 : 32 - std::countl_zero(diff);
  if (s > bit_length) return false;
  const auto key = static_cast<std::uint64_t>(key1);
  lo = (key >> (3 * s)) << (3 * s);
  hi = lo + ((std::uint64_t(1) << (3 * s)) - 1);
  return true;
}

void check_ordering_limits() {
  const auto& p = amr_parameters;
  const std::string o = p.ordering;
  if (!set_ordering(o)) {
    log(free_line("Error: unknown ordering " + o + " (use hilbert, planar, angular or bisection)"));
    clean_stop(STOP_ERROR);
  }
  if (o != "hilbert" && o != "bisection") return;
  // Hilbert: nx_loc * 2^(nlevelmax+1) lattice points per side in 4-byte
  // integers; bisection: 2^(nlevelmax+1) histogram bins per coarse cell.
  const std::int64_t nx_loc = o == "hilbert" ? std::int64_t(p.icoarse_max) - p.icoarse_min + 1 : 1;
  std::int32_t lmax = 0;  // largest nlevelmax that fits
  while (lmax < 60 && std::max<std::int64_t>(nx_loc, 1) * (std::int64_t(1) << (lmax + 2)) <=
                          std::numeric_limits<std::int32_t>::max())
    ++lmax;
  if (p.nlevelmax > lmax) {
    log(free_line("Error: nlevelmax=", p.nlevelmax, "too large for ordering " + o + "; the maximum is", lmax));
    clean_stop(STOP_ERROR);
  }
}

}  // namespace korvel
