// One coarse step of a self-gravitating N-body run: 64^3 particles on a
// uniform level 6 (64^3 cells), in the order of the level step: particles
// follow their grids, mass deposit, ghost particles to their owners,
// multigrid solve, force, first half kick, time step, second half kick and
// drift. The particles start on the cell centres, displaced and moving at
// random by a fraction of a cell (a cosmological start), so some change grid
// and process every step. Prints the wall time per particle and step (the
// slowest process, best of the timed steps), the same from processor time,
// and where the wall time goes.
//
//   mpirun -n 8 bench_nbody [steps]
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "control/amr_step.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "control/connect_subsystems.hpp"
#include "particles/move_fine.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/rho_fine.hpp"
#include "particles/synchro_fine.hpp"
#include "particles/virtual_tree.hpp"
#include "poisson/force_fine.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/interpol_phi.hpp"
#include "poisson/poisson_services.hpp"
#include "util/log.hpp"
#include "bench_support.hpp"
#include "bench_args.hpp"

using namespace korvel;

namespace {

const benchargs::Program kProgram{
    "bench_nbody",
    "One coarse step of a self-gravitating N-body run of 64^3 particles: time per particle and step, and "
    "where it goes.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("steps", "coarse steps timed, after one untimed step (the fastest counts)", 5, 1, 10000)}};

constexpr int kLevel = 6;

enum Phase { kTree, kDeposit, kExchange, kSolve, kForce, kKick, kStep, kDrift, kPhases };
constexpr std::array<const char*, kPhases> kNames = {"particles to grids", "deposit", "ghost particles",
                                                     "multigrid solve", "force", "first half kick",
                                                     "time step", "second kick + drift"};

// Processor time of the slowest process over the whole step: it leaves out
// the time a process waited for a core on a shared machine.
double step_cpu = 0.0;

// Wall time of f on the slowest process, every process starting together.
template <class F>
double timed(F&& f) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  f();
  double t = MPI_Wtime() - t0, tmax = 0.0;
  MPI_Allreduce(&t, &tmax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return tmax;
}

void coarse_step(std::array<double, kPhases>& t) {
  const double c0 = benchsupport::cpu_seconds();
  t[kTree] = timed([] { make_tree_fine(kLevel); });
  t[kDeposit] = timed([] {
    save_phi_old(kLevel);
    rho_fine(kLevel, 1);
  });
  t[kExchange] = timed([] {
    kill_tree_fine(kLevel);
    virtual_tree_fine(kLevel);
  });
  t[kSolve] = timed([] { multigrid_fine(kLevel, 1); });
  t[kForce] = timed([] { force_fine(kLevel, 1); });
  t[kKick] = timed([] { synchro_fine(kLevel); });
  t[kStep] = timed([] { newdt_fine(kLevel); });
  t[kDrift] = timed([] {
    move_fine(kLevel);
    merge_tree_fine(kLevel);
  });
  double c = benchsupport::cpu_seconds() - c0;
  MPI_Allreduce(&c, &step_cpu, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int steps = args.number("steps");
  const benchsupport::World world = benchsupport::join_world(std::getenv("BENCH_LOG") != nullptr);
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.levelmin = kLevel;
  p.nlevelmax = kLevel;
  const long cells = 1L << (3 * kLevel);
  const long grids = cells / 7 + 100;
  p.ngridmax = static_cast<std::int32_t>(world.size == 1 ? grids : grids / world.size * 2 + 4000);
  p.poisson = true;
  p.pic = true;
  pm_parameters.npartmax = static_cast<std::int32_t>(world.size == 1 ? cells : cells / world.size * 2);
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  create_gravity_arrays();
  connect_gravity();
  allocate_particles();
  build_free_list();
  benchsupport::refine_uniform(kLevel);

  // One particle per own cell, displaced by up to 0.2 cell and moving by up
  // to a cell per unit time, identities from the cell's global position.
  auto& q = pm_commons;
  const double dx = std::ldexp(1.0, -kLevel);
  const long n = 1L << kLevel;
  std::mt19937 gen(1234u + static_cast<unsigned>(world.rank));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const Communicator& own = a.active(kLevel);
  for (std::int32_t start = 1; start <= own.ngrid; start += nvector) {
    const int ng = std::min<std::int32_t>(nvector, own.ngrid - start + 1);
    for (int ind = 1; ind <= twotondim; ++ind) {
      VecInt slots, grids_of;
      VecLog ok;
      remove_free(slots, ng);
      for (int j = 1; j <= ng; ++j) {
        const std::int32_t g = own.igrid(start + j - 1);
        long c[3];
        for (int d = 1; d <= 3; ++d) {
          const double centre = a.xg(g, d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
          c[d - 1] = static_cast<long>(centre / dx);
          q.xp(slots(j), d) = centre + 0.2 * dx * u(gen);
          q.vp(slots(j), d) = dx * u(gen);
        }
        q.mp(slots(j)) = 1.0 / double(cells);
        q.levelp(slots(j)) = kLevel;
        q.idp(slots(j)) = static_cast<std::int32_t>(1 + c[0] + n * (c[1] + n * c[2]));
        grids_of(j) = g;
        ok(j) = true;
      }
      add_list(slots, grids_of, ok, ng);
    }
  }

  // A first step sets the potential the later solves start from.
  std::array<double, kPhases> t{}, best{};
  best.fill(1e30);
  double best_total = 1e30, best_cpu = 1e30;
  coarse_step(t);
  for (int s = 0; s < steps; ++s) {
    coarse_step(t);
    double total = 0.0;
    for (double x : t) total += x;
    best_cpu = std::min(best_cpu, step_cpu);
    if (total < best_total) {
      best_total = total;
      best = t;
    }
  }
  long np_local = q.npart, np_all = 0;
  MPI_Allreduce(&np_local, &np_all, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (world.rank == 0) {
    const double per = 1e9 / double(np_all);
    std::printf("bench_nbody: %ld particles on a uniform level %d, %d processes, best of %d coarse steps\n",
                np_all, kLevel, world.size, steps);
    std::printf("  %.1f ns per particle-step (wall time of the step / particles; the slowest process's\n"
                "  processor time gives %.1f)\n",
                best_total * per, best_cpu * per);
    for (int i = 0; i < kPhases; ++i)
      std::printf("    %-22s %8.1f ns  %5.1f%%\n", kNames[static_cast<std::size_t>(i)], best[static_cast<std::size_t>(i)] * per,
                  100.0 * best[static_cast<std::size_t>(i)] / best_total);
  }
  MPI_Finalize();
  return 0;
}
