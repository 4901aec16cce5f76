// One particle tree update and exchange of 64^3 particles: every particle
// of a uniform level-5 mesh moves by part of a cell, is re-filed in the grid
// now holding it (with the periodic shift) and sent to its new owner when it
// crossed a domain border. Prints the particles handled per second.
//
//   mpirun -n 4 bench_particle_exchange [ordering]
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/virtual_tree.hpp"
#include "util/log.hpp"
#include "bench_support.hpp"
#include "bench_args.hpp"

using namespace korvel;

namespace {

// The ordering picks the domain decomposition; only the four listed words are accepted, hilbert by
// default.
const benchargs::Program kProgram{
    "bench_particle_exchange",
    "Particles handled per second by one tree update and exchange of 64^3 particles on a uniform level 5.",
    benchargs::Launch::any_processes,
    {benchargs::word_arg("ordering", "ordering of the domain decomposition", "hilbert",
                         {"hilbert", "planar", "angular", "bisection"})}};

constexpr int kLevel = 5;
// Level 5 has 32 cells a side, so the lattice puts two particles a side, eight in all, in each
// cell.
constexpr int kSide = 64;  // particles per axis
constexpr int kRepeats = 6;

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const benchsupport::World world = benchsupport::join_world();
  const int rank = world.rank, size = world.size;
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& q = pm_commons;
  p.pic = true;
  p.levelmin = kLevel;
  p.nlevelmax = kLevel;
  // The same grid budget on every process count.
  p.ngridmax = 6000;
  set_ordering(args.word("ordering"));
  // Each process gets slots for the whole lattice, so it cannot run out whatever share the
  // exchange leaves it.
  pm_parameters.npartmax = kSide * kSide * kSide;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  benchsupport::refine_uniform(kLevel);

  // The lattice particles this process owns.
  allocate_particles();
  std::int32_t n = 0;
  for (int k = 0; k < kSide; ++k)
    for (int j = 0; j < kSide; ++j)
      for (int i0 = 0; i0 < kSide; i0 += nvector) {
        VecPos x{};
        VecInt c{};
        for (int m = 1; m <= nvector; ++m) {
          // Lattice points sit at spacing centres: m = 1 with i0 = 0 gives x = 0.5/64.
          x(m, 1) = (i0 + m - 0.5) / kSide;
          x(m, 2) = (j + 0.5) / kSide;
          x(m, 3) = (k + 0.5) / kSide;
        }
        cmp_cpumap(x, c, nvector);
        for (int m = 1; m <= nvector; ++m) {
          if (c(m) != a.myid) continue;
          ++n;
          for (int d = 1; d <= 3; ++d) {
            q.xp(n, d) = x(m, d);
            // In level-5 cells (dx = 1/32), so 0.6 cell is 1.2 lattice spacings and six moves
            // carry a particle 3.6 cells along x.
            q.vp(n, d) = d == 1 ? 0.6 : d == 2 ? -0.45 : 0.3;  // cells of level 5 per move
          }
          q.mp(n) = 1.0;
          // Global lattice index plus one, so identities run 1 to 64^3 = 262144 across all
          // processes.
          q.idp(n) = 1 + (i0 + m - 1) + kSide * (j + kSide * k);
          q.levelp(n) = kLevel;
        }
      }
  q.npart = n;
  // Filing and exchanging once untimed lets the first timed round start from a settled tree.
  init_tree();
  virtual_tree_fine(kLevel);

  const double dx = std::ldexp(1.0, -kLevel);
  double seconds = 0.0;
  for (int r = 0; r < kRepeats; ++r) {
    // Slots with levelp > 0 are taken as holding a particle; the drift is left out of the timing.
    for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i)
      if (q.levelp(i) > 0)
        for (int d = 1; d <= 3; ++d) q.xp(i, d) += q.vp(i, d) * dx;
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    make_tree_fine(kLevel);
    virtual_tree_fine(kLevel);
    // The barrier makes the round last as long as its slowest process.
    MPI_Barrier(MPI_COMM_WORLD);
    seconds += MPI_Wtime() - t0;
  }
  std::int64_t sent = 0, sent_all = 0, held = q.npart, held_all = 0;
  // Only the reception lists of the last round are counted.
  for (int icpu = 1; icpu <= a.ncpu; ++icpu) sent += a.reception(icpu, kLevel).npart;
  MPI_Allreduce(&sent, &sent_all, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&held, &held_all, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  const double per = seconds / kRepeats;
  if (rank == 0)
    std::printf("particle tree update + exchange, %s, %d processes: %lld particles (%lld sent in the last), "
                "%.4f s each: %.4g particles/s\n",
                p.ordering.c_str(), size, static_cast<long long>(held_all), static_cast<long long>(sent_all), per,
                double(held_all) / per);
  MPI_Finalize();
  // A non-zero status tells that the total held differs from the lattice, so particles were lost
  // or duplicated.
  return held_all == std::int64_t(kSide) * kSide * kSide ? 0 : 1;
}
