// Light cone: the particles that cross the past light cone of an observer at
// the centre of the box, written at every snapshot for the coarse step before
// it, over all periodic replicas of the box.
//
// Geometry. Distances are comoving, in Mpc, in a flat universe:
//   d(z) = c/H0 * integral_0^z dz' / E(z'),  E(z) = H(z)/H0,
// integrated by Romberg's method: the extended trapezoid rule refined by
// halving the step, extrapolated to zero step by Neville's polynomial
// interpolation over the last five stages (Press, Teukolsky, Vetterling &
// Flannery, Numerical Recipes, 2nd ed. 1992, sections 4.2 and 4.3 for the
// trapezoid stages and qromb, 3.1 for polint). The cone axis is fixed in the
// box by two angles; a shell between two distances lies inside a truncated
// pyramid (frustum) whose corners bound the range of box replicas it crosses.
//
// Files. cone_NNNNN/cone_NNNNN.outCCCCC in the working directory, NNNNN the
// coarse step number, one per process that selected at least one entry:
// records ncpu, nstride (65536), the process's particle count, then chunks of
// at most 65536 entries as seven 4-byte real records (x'/lbox, vx', y'/lbox,
// vy', z'/lbox, vz', redshift), positions and velocities in the cone frame
// relative to the observer. Beside it cone_NNNNN.outCCCCC.txt with ncpu,
// nstride, the entry count, aexp_old and aexp, one per line. A shell is
// selected and written a fixed number of entries at a time, so the memory
// of the step does not depend on how many copies of the box it crosses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "amr/vectors.hpp"
#include "util/farray.hpp"

namespace korvel {

// Cosmology of the distance integral.
struct ConeCosmology {
  double omega0 = 0.0;   // matter density parameter
  double omegal = 0.0;   // cosmological-constant density parameter
  double omegar = 0.0;   // curvature term 1 - omega0 - omegal
  double coverh0 = 0.0;  // Hubble distance c/H0 in Mpc
};

using Mat3 = FArray2<double, 3, 3>;
using Frustum = FArray2<double, 3, 8>;  // (axis, corner)

// Replica index ranges along x, y and z (box copies shifted by multiples of
// lbox). 8-byte: a wide cone in a small box spans more than 2^31 copies.
struct ReplicaRange {
  std::int64_t nrepxm = 0, nrepxp = 0, nrepym = 0, nrepyp = 0, nrepzm = 0, nrepzp = 0;
};
// Number of box copies in the range, a real: the product of the three
// lengths can exceed any integer type.
double replica_copies(const ReplicaRange& r);

// Fills the record; hubin is h = H0 / (100 km/s/Mpc). c is 299792.5 km/s.
ConeCosmology init_cosmo_cone(double om0in, double omlin, double hubin);
// Whether the curvature term is negligible (|omegar| <= 1e-6): the distance
// integral holds for flat universes only.
bool cone_flat(const ConeCosmology& c);

// 1 / E(z), the integrand of the comoving distance.
double funce(double z, double omega0, double omegal, double omegar);
// Stage n >= 1 of the extended trapezoid rule for funce on [a, b]; s holds
// stage n - 1 on entry and stage n on return.
void trapzd(double a, double b, double& s, int n, double omega0, double omegal, double omegar);
// Neville's interpolation through (xa(i), ya(i)), i = 1..n, at x: value y and
// error estimate dy.
void polint(std::span<const double> xa, std::span<const double> ya, double x, double& y, double& dy);
// Romberg integral of funce from a to b (relative accuracy 1e-6, 20 stages
// at most; past them prints "too many steps in qromb" and returns the last
// extrapolation).
double qromb(double a, double b, double omega0, double omegal, double omegar);
// Comoving distance in Mpc to redshift zz (odd in zz).
double coord_distance(double zz, const ConeCosmology& c);

// Rotation from the box frame to the cone frame (r' = rot r) and back.
void compute_rotation_matrix(double thetashiftrad, double phishiftrad, Mat3& rot, Mat3& rotm1);
// Corners, in the cone frame, of the frustum holding the shell section
// between distances x1 < x2 within the half opening angles (radians).
void compute_minimum_polygon(double x1, double x2, double thetayrad, double thetazrad, Frustum& sl);
// Replicas that the frustum of the shell (dist1, dist2] may cross.
ReplicaRange compute_replica(double thetayrad, double thetazrad, double dist1, double dist2,
                             const double observer[3], double lbox, const Mat3& rot);
// Truncation toward zero, minus one for negative x (so -2.0 gives -3),
// saturated at -myint_limit and myint_limit (NaN gives myint_limit), so that
// the length of a range of such indices fits 8 bytes.
inline constexpr std::int64_t myint_limit = std::int64_t(1) << 61;
std::int64_t myint(double x);

// Direction of the cone axis in the box (degrees), fixed.
inline constexpr double cone_axis_theta = 25.0;
inline constexpr double cone_axis_phi = 17.0;

// Everything the selection of one shell needs, computed once per shell.
struct ConeShell {
  double z1 = 0.0, z2 = 0.0;        // redshifts of the inner and outer edges
  double dist1 = 0.0, dist2 = 0.0;  // their comoving distances (Mpc)
  double lbox = 0.0;                // box length (Mpc)
  double observer[3] = {};          // observer in the box (Mpc)
  double tanybound = 0.0, tanzbound = 0.0;
  Mat3 rot{};
  ReplicaRange rep;
  double copies = 0.0;  // box copies of rep
};

// Box copies beyond which a shell is not walked: the walk's position
// (copies times a batch of at most 32) must fit an 8-byte integer.
inline constexpr double cone_shell_copies_max = 0x1p58;

// The shell between redshifts z1 (inner) and z2 (outer) of a cone with half
// opening angles thetay, thetaz and axis angles theta, phi (degrees).
ConeShell cone_shell(double z1, double z2, const ConeCosmology& c, double lbox, const double observer[3],
                     double thetay, double thetaz, double theta, double phi);

// Position in the walk of one batch over its copies: replicas with z
// outermost, then y, then x, and inside each replica the particles in batch
// order. A selection resumes where the last one stopped.
struct SelectionWalk {
  std::int64_t next = 0;  // copies already tested (0-based position of the next)
  bool done = false;      // every copy tested
};

// Selects, from where the walk stands, the copies of n <= 32 particles
// (positions in Mpc, velocities in code units) that lie in the shell, and
// stops after nmax >= 1 of them or at the end of the walk; returns their
// number. The shell must have fewer than cone_shell_copies_max copies.
// Unless justcount, stores entries 1.. of posout, velout (3, >= nmax)
// in the cone frame and zout (the redshift interpolated linearly in distance
// within the shell).
std::int64_t perform_my_selection(bool justcount, const ConeShell& s, const VecPos& pos, const VecPos& vel, int n,
                                  Array2<double>& posout, Array2<double>& velout, Array1<double>& zout,
                                  SelectionWalk& walk, std::int64_t nmax);

// Entries selected at a time by the light-cone step: the buffers hold this
// many, whatever the shell, so the memory of the step stays fixed.
inline constexpr std::int32_t cone_selection_capacity = 4096;

// Buffers of one light-cone output: a piece of the selection and the chunk
// not yet written, sized once for the capacity of the selection.
struct ConeBuffers {
  static constexpr std::int32_t nstride = 65536;
  std::int32_t nalloc1;           // entries of one selection
  std::int32_t nalloc2;           // nstride + nalloc1: pending entries plus one selection
  Array2<double> posout, velout;  // (3, nalloc1)
  Array1<double> zout;            // (nalloc1)
  Array2<float> xp_out, vp_out;   // (nalloc2, 3)
  Array1<float> zp_out;           // (nalloc2)
  std::int32_t npout = 0;         // entries pending in the chunk buffers
  explicit ConeBuffers(std::int32_t capacity = cone_selection_capacity);
};

// Bytes of one light-cone file holding the given number of entries (none:
// no file): three header records and chunks of at most 65536 entries, seven
// records each, every record framed by two 4-byte counts. A real, so that
// the estimate of a cone of any size can use it (exact below 2^53 bytes).
double cone_file_bytes(double entries);

// Solid angle (sr) of the cone with half opening angles thetay, thetaz
// (degrees): a pyramid of rectangular section, 4 asin(sin a sin b), with the
// angles that the selection's tangent tests stand for (none when a tangent
// is negative; at most a half space).
double cone_solid_angle(double thetay, double thetaz);

// What a light cone writes over a run, at most: the particle images inside
// the cone between the redshift of the run's end and the smaller of
// zmax_cone and the redshift at which it starts, at the mean density of
// nparttot particles in the box (lbox, Mpc), and the bytes of the files of
// ncpu processes holding them.
struct ConeEstimate {
  double z_far = 0.0, z_near = 0.0;  // redshifts of the outer and inner edges
  double images = 0.0;
  double bytes = 0.0;
};
ConeEstimate cone_estimate(double zmax_cone, double thetay, double thetaz, double aexp_start, double aexp_end,
                           const ConeCosmology& c, double lbox, double nparttot, int ncpu);

// Coarse steps and the shells they write. The level step keeps a coarse
// step within dtau <= 0.1/hexp at its start (tau the super-comoving time in
// units of 1/H0, hexp = (da/dtau)/a = a^2 E(a)) and cuts it to land on the
// next output; a shell spans one coarse step. cone_step_pad lengthens the
// steps here by 0.1% over that limit, for the run's tabulated expansion.
inline constexpr double cone_step_pad = 1.001;
// End of the longest coarse step from expansion factor a.
double cone_longest_step_end(double a, const ConeCosmology& c);
// Start of the longest coarse step that ends at a.
double cone_longest_step_start(double a, const ConeCosmology& c);

// A shell by the redshifts of its inner and outer edges.
struct ConeShellEdges {
  double z_near = 0.0, z_far = 0.0;
};

// The shells a run may write from expansion factor aexp (coarse step nstep)
// until it ends at aexp_end or at nstepmax: at every output time aout(1..)
// ahead, and every foutput >= 1 coarse steps of a run whose steps are as long
// as the expansion lets them. Each shell reaches from its end back to the
// start of the longest step that ends there (no step crosses an output time
// or starts before aexp), cut at zmax_cone, so it holds the shell the run
// writes there; a run with shorter steps writes the shells of output times
// within these, and more shells every foutput steps.
std::vector<ConeShellEdges> cone_run_shells(double zmax_cone, double aexp, std::int64_t nstep, double aexp_end,
                                            std::span<const double> aout, std::int32_t foutput,
                                            std::int32_t nstepmax, const ConeCosmology& c);

// Box copies that the walk of one batch of particles steps through over
// these shells, for a cone of half opening angles thetay, thetaz (degrees)
// in a box of lbox Mpc with the observer at its centre.
double cone_walk_copies(std::span<const ConeShellEdges> shells, double thetay, double thetaz, const ConeCosmology& c,
                        double lbox);

// Batch copies (one batch of up to 32 particles tested in one box copy) that
// one process walks in about an hour: 2.35e6 per second, the slower case of
// bench/bench_light_cone.cpp, times 3600 s, rounded down. A cone whose walk
// over the run is longer on some process is refused at start-up.
inline constexpr double cone_walk_limit = 8e9;

// The light-cone step at a snapshot (collective); selection_capacity sets
// the size of its buffers.
void output_cone(std::int32_t selection_capacity = cone_selection_capacity);

// Distance, in box lengths, beyond which a light cone that is written from
// the first step on is announced: each of its shells then crosses hundreds
// of box replicas.
inline constexpr double cone_reach_warning = 10.0;

// The warning for a light cone whose zmax_cone lies beyond the starting
// redshift (of aexp), so that it is written from the first step on, more
// than cone_reach_warning box lengths (lbox, Mpc) from the observer; empty
// otherwise, and for a universe that is not flat (the cone step refuses it).
std::string cone_reach_text(double zmax_cone, double aexp, const ConeCosmology& c, double lbox);

// At start-up, with the run's cosmology known (every process): a notice that
// a run without cosmo writes no light cone, or the warning above for the
// run's starting expansion factor aexp_ini (also on a restart).
void announce_cone();

// At start-up, with the particles read (collective): prints what the light
// cone will write and walk over the run, and ends the run (status 1) when
// its files would not fit in the free space of the working directory's file
// system or its walk would take any process beyond cone_walk_limit.
void check_cone_size();

}  // namespace korvel
