// The clump finder on a uniform 64^3 level of gas holding 50 Gaussian blobs
// at random places (fixed seed), with the density threshold at the 90th
// percentile, so that about 10% of the cells are test cells. Prints the
// wall time of clump_finder per test cell and the labelling passes.
//
//   mpirun -n 4 bench_clumpfind
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "bench_args.hpp"
#include "bench_support.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/init_hydro.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "clumps/clump_finder.hpp"

using namespace korvel;

namespace {

// kN matches the level: level 6 has cells of size 2^-6, so 64 per side, as dx below shows.
constexpr int kLevel = 6, kN = 64, kBlobs = 50;

const benchargs::Program kProgram{
    "bench_clumpfind",
    "Clump finder on 64^3 cells holding 50 Gaussian blobs: time per test cell and labelling passes.",
    benchargs::Launch::any_processes,
    {}};

struct Blob {
  double x[3], amp, sigma;
};

// Background density 1 plus a Gaussian per blob, using the nearest periodic image: x = 0.95 and a
// centre at 0.05 give v = 0.9, then min(0.9, 0.1) = 0.1.
double density(const double* x, const std::vector<Blob>& blobs) {
  double rho = 1.0;
  for (const Blob& b : blobs) {
    double r2 = 0.0;
    for (int d = 0; d < 3; ++d) {
      double v = std::fabs(x[d] - b.x[d]);
      v = std::min(v, 1.0 - v);
      r2 += v * v;
    }
    rho += b.amp * std::exp(-r2 / (2 * b.sigma * b.sigma));
  }
  return rho;
}

}  // namespace

int main(int argc, char** argv) {
  benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const benchsupport::World world = benchsupport::join_world(false);
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.hydro = true;
  p.levelmin = p.nlevelmax = kLevel;
  p.ngridmax = 40000;
  init_amr();
  // Flags cell 1 for level 0 and every cell of every process's grids of level l otherwise, so that
  // each pass refines the whole level.
  benchsupport::refine_passes(kLevel, [&](int l) {
    if (l == 0) {
      a.flag1(1) = 1;
      return;
    }
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) a.flag1(cell_index(ind, g)) = 1;
  });
  for (int l = 1; l <= kLevel; ++l) update_level_stats(l);
  create_hydro_arrays();
  connect_gas();

  // The fixed seed gives every process the same blobs, so each one computes the same field and
  // threshold without communication.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Blob> blobs(kBlobs);
  for (Blob& b : blobs) {
    for (double& x : b.x) x = u(rng);
    // Amplitudes from 5 to 50 times the background, widths from 1.5 to 3.5 cells.
    b.amp = 5.0 + 45.0 * u(rng);
    b.sigma = (1.5 + 2.0 * u(rng)) / kN;
  }
  // Threshold at the 90th percentile of the whole field.
  std::vector<double> all;
  all.reserve(kN * kN * kN);
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const double x[3] = {(i + 0.5) / kN, (j + 0.5) / kN, (k + 0.5) / kN};
        all.push_back(density(x, blobs));
      }
  // Index 9/10 of 262144 cells is 235929; nth_element puts there the value with 90% of the cells
  // at or below it.
  std::nth_element(all.begin(), all.begin() + all.size() * 9 / 10, all.end());
  clfind_commons.density_threshold = all[all.size() * 9 / 10];
  clfind_parameters.relevance_threshold = 2.0;
  const double dx = std::ldexp(1.0, -kLevel);
  for (std::int32_t g = a.headl(a.myid, kLevel); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      double x[3];
      // Bit d of ind - 1 picks the lower or upper half of the grid on axis d: ind 1 is offset by
      // -0.5 dx on all axes, and ind 8 by +0.5 dx.
      for (int d = 0; d < 3; ++d) x[d] = a.xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * dx;
      hydro_commons.uold(cell_index(ind, g), 1) = density(x, blobs);
    }
  // Brings the ghost copies of the density column up to date before the finder reads neighbours
  // across process boundaries.
  make_virtual_fine_dp(hydro_commons.uold, 1, kLevel);

  const int repeats = 5;
  double best = 1e300;
  std::int64_t ntest = 0;
  std::int32_t peaks = 0, passes = 0;
  for (int r = 0; r < repeats; ++r) {
    // The barriers make each time the span of the slowest process; the best of five repeats is
    // kept.
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    clump_finder(false, true);
    MPI_Barrier(MPI_COMM_WORLD);
    best = std::min(best, MPI_Wtime() - t0);
    std::int64_t mine = clfind_commons.ntest;
    // Test cells are summed over processes, while peaks and passes are read from the last repeat.
    MPI_Allreduce(&mine, &ntest, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    peaks = clfind_commons.npeaks_tot;
    passes = clfind_commons.propagation_passes;
    // Clears the finder's state so the next repeat starts from the same point.
    free_clump_state();
  }
  // The time per test cell divides the best wall time by the summed test cells.
  if (world.rank == 0)
    std::printf("clump_finder, %d processes: %lld test cells (%.1f%% of %d^3), %d peaks, %d labelling passes, "
                "%.4g s: %.1f ns per test cell\n",
                world.size, static_cast<long long>(ntest), 100.0 * double(ntest) / double(kN * kN * kN), kN, peaks,
                passes, best, 1e9 * best / double(ntest));
  MPI_Finalize();
  return 0;
}
