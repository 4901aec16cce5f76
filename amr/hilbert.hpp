// Ordering keys: the one-dimensional key of a point and the key range of a
// cube, by the run setting `ordering` ("hilbert", "planar", "angular"). The
// domain decomposition cuts the key axis into domains; keys depend only on the
// position, the settings and the mesh geometry, so every process computes the
// same key for the same point.
//
// Hilbert keys come from a finite-state machine over the octant digits of the
// lattice coordinates, most significant first: a table of twelve states gives
// each octant's key digit and the next state (Hilbert 1891, Math. Ann. 38,
// 459; Butz 1971, IEEE Trans. Comput. C-20, 424; the state-diagram form as in
// Lawder & King 2000, SIGMOD Record 29(1), 374). The angular ordering takes
// the azimuth of a point about the box centre.
#pragma once

#include <cstdint>
#include <numbers>

#include "amr/vectors.hpp"

namespace korvel {

// Constants of the angular keys, pi/2, 3pi/2, 2pi and 4pi as 4-byte reals
// widened to 8 bytes (1.5707963705062866, 4.71238899230957, ...).
inline constexpr double angular_p1 = double(float(std::numbers::pi / 2));
inline constexpr double angular_p3 = double(float(3 * std::numbers::pi / 2));
inline constexpr double angular_p2 = double(float(2 * std::numbers::pi));
inline constexpr double angular_p4 = double(float(4 * std::numbers::pi));

// Largest number of bits per lattice coordinate that hilbert3d accepts.
inline constexpr std::int32_t max_bit_length = 32;

// Bits per coordinate of a lattice of n points per side: floor(log2 n) for
// n >= 2, 1 below. Counting stops at 32, which is an error ("Error in
// cmp_minmaxorder", run aborted).
std::int32_t hilbert_bit_length(std::int64_t n);

// Hilbert keys of npoint lattice points (x(i), y(i), z(i)), each coordinate in
// 0 .. 2^bit_length - 1. The key is summed in doubles from the lowest bit up,
// so above 53 bits it is rounded the same way by every process and run.
// bit_length above 32 aborts the run.
void hilbert3d(const std::int32_t* x, const std::int32_t* y, const std::int32_t* z, double* order,
               std::int32_t bit_length, std::int32_t npoint);

// Keys of the first nn positions of x (user units, columns x, y, z).
void cmp_ordering(const VecPos& x, VecDbl& order, int nn);

// Lattice coordinates of the first nn positions of x as cmp_ordering takes
// them under the Hilbert ordering; returns the bits per coordinate of their
// keys (hilbert3d's bit_length).
std::int32_t hilbert_point_coords(const VecPos& x, VecInt& ix, VecInt& iy, VecInt& iz, int nn);

// Key ranges [order_min, order_max] of the first nn cubes of side dx (user
// units) centred at x. For a cell of a level up to nlevelmax the Hilbert range
// holds every point key inside the cell.
void cmp_minmaxorder(const VecPos& x, VecDbl& order_min, VecDbl& order_max, double dx, int nn);

// Hilbert cube lattice of cubes of side dx: bits per coordinate of the cube
// keys and point keys per cube (a cube's range is [k dkey, (k + 1) dkey]).
struct CubeLattice {
  std::int32_t bit_length = 0;
  double dkey = 0.0;
};
// Lattice coordinates of the cubes of side dx centred at the first nn
// positions of x, as cmp_minmaxorder takes them under the Hilbert ordering.
CubeLattice hilbert_cube_coords(const VecPos& x, double dx, VecInt& ix, VecInt& iy, VecInt& iz, int nn);

// The aligned block [lo, hi] of 8^s keys that holds the keys of all eight
// children of grid i, whose coordinates are ix[j](i), iy[j](i), iz[j](i)
// (child j + 1) and the key of child 1 key1 (an exact whole number): the key
// digits of the coordinate bits at and above s depend on those bits alone
// (the walk goes from the top down), and the children agree on them. False
// when they differ above bit_length bits.
bool children_key_block(const VecInt (&ix)[twotondim], const VecInt (&iy)[twotondim],
                        const VecInt (&iz)[twotondim], int i, double key1, std::int32_t bit_length,
                        std::uint64_t& lo, std::uint64_t& hi);

// Start-up check after the parameters are read: refuses an unknown ordering
// and an nlevelmax whose Hilbert lattice (or bisection histogram) no longer
// fits 4-byte integers. Ends the run (status 1) with a message on the log.
void check_ordering_limits();

}  // namespace korvel
