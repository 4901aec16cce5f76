// Cloud-in-cell mass deposit and first half kick of 2^21 particles on a
// uniform level 6 (64^3 cells). Prints particle updates per second of each.
//
//   mpirun -n 1 bench_deposit
#include <mpi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/rho_fine.hpp"
#include "particles/synchro_fine.hpp"
#include "poisson/init_poisson.hpp"
#include "util/log.hpp"
#include "bench_support.hpp"
#include "bench_args.hpp"

using namespace korvel;

namespace {

const benchargs::Program kProgram{
    "bench_deposit",
    "Particle updates per second of the cloud-in-cell deposit and the first half kick of 2^21 particles on "
    "64^3 cells.",
    benchargs::Launch::one_process,
    {}};

constexpr int kLevel = 6;
// 2^21 particles over 64^3 = 262144 cells: 8 per cell on average, each of mass 1/2^21 below.
constexpr std::int32_t kParticles = 1 << 21;

// Mean seconds per call over reps calls; capture-free lambdas convert to the function pointer it
// takes.
double seconds_of(int reps, void (*f)()) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

}  // namespace

int main(int argc, char** argv) {
  benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  // The particles are laid out over the grids of one process.
  int size = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // More than one process ends the run with status 2 before any set-up.
  if (size != 1) {
    if (rank == 0) std::fprintf(stderr, "bench_deposit runs on 1 process, not %d: mpirun -n 1 bench_deposit\n", size);
    MPI_Finalize();
    return 2;
  }
  set_log_process(true);
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.levelmin = kLevel;
  p.nlevelmax = kLevel;
  p.ngridmax = 40000;
  p.poisson = true;
  p.pic = true;
  pm_parameters.npartmax = kParticles;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  create_gravity_arrays();
  connect_gravity();
  allocate_particles();
  build_free_list();
  benchsupport::refine_uniform(kLevel);

  // Grids by integer coordinates, particles uniformly at random.
  std::unordered_map<long, std::int32_t> grid_at;
  // n = 2^(kLevel-1) = 32 grids per side, each two cells wide.
  const double n = std::ldexp(1.0, kLevel - 1);
  // The factor 64 exceeds the 32 grids per side, so every (i, j, k) gets its own key.
  auto key = [](long i, long j, long k) { return i + 64 * (j + 64 * k); };
  // A grid centred at (i + 0.5)/n gives xg * n - 0.5 = i, so the rounding recovers the integer
  // coordinate.
  for (std::int32_t g = a.headl(a.myid, kLevel); g != 0; g = a.next(g))
    grid_at[key(std::lround(a.xg(g, 1) * n - 0.5), std::lround(a.xg(g, 2) * n - 0.5),
                std::lround(a.xg(g, 3) * n - 0.5))] = g;
  // Slots filled grid by grid, as a run's initial conditions lay them out.
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::pair<std::int32_t, std::array<double, 3>>> parts(kParticles);
  for (auto& [g, x] : parts) {
    long c[3];
    for (int d = 0; d < 3; ++d) {
      x[d] = u(gen);
      // x is in [0, 1), so the truncation gives a grid coordinate from 0 to 31.
      c[d] = static_cast<long>(x[d] * n);
    }
    // at() throws if no grid has that key, so a missing grid stops the run rather than filling a
    // wrong entry.
    g = grid_at.at(key(c[0], c[1], c[2]));
  }
  // Sorting by grid makes the slots below fill grid by grid.
  std::sort(parts.begin(), parts.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  auto& q = pm_commons;
  // Each pass takes nvector free slots, sets their position, mass and level, and links them to
  // their grids in one add_list call.
  for (std::int32_t done = 0; done < kParticles; done += nvector) {
    VecInt slots, grids;
    VecLog ok;
    remove_free(slots, nvector);
    for (int j = 1; j <= nvector; ++j) {
      const auto& [g, x] = parts[done + j - 1];
      for (int d = 1; d <= 3; ++d) q.xp(slots(j), d) = x[d - 1];
      q.mp(slots(j)) = 1.0 / kParticles;
      q.levelp(slots(j)) = kLevel;
      grids(j) = g;
      ok(j) = true;
    }
    add_list(slots, grids, ok, nvector);
  }
  // Sets the time steps that the half kick reads.
  a.dtnew.fill(1e-3);

  // Each kernel runs five times on the same particles, and the figure is particles divided by the
  // mean seconds per call.
  const double t_rho = seconds_of(5, [] { rho_fine(kLevel, 1); });
  const double t_kick = seconds_of(5, [] { synchro_fine(kLevel); });
  std::printf("mass deposit: %.3e particles per second\n", kParticles / t_rho);
  std::printf("first half kick: %.3e particles per second\n", kParticles / t_kick);
  MPI_Finalize();
  return 0;
}
