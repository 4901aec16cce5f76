// Multigrid Poisson solve of a periodic sinusoidal density on a uniform
// 128^3 level (levelmin 7). Prints the time per cell and V-cycle (from the
// difference of a many-cycle and a one-cycle solve, so the set-up of the
// multigrid levels is left out; the whole solve per cell and cycle as well),
// the ghost exchanges per V-cycle and the residual reduction of each cycle.
//
//   mpirun -n 8 bench_multigrid [levelmin] [repeats]
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "poisson/poisson_services.hpp"
#include "util/log.hpp"
#include "bench_support.hpp"
#include "bench_args.hpp"

using namespace korvel;

namespace {

// Levels from 3: on level 2 the residual does not drop, and on level 1 the
// solve ends after the one cycle the time per cycle is measured against.
// Levels to 10: above, the cell numbers of a one-process run pass 2^31.
const benchargs::Program kProgram{
    "bench_multigrid",
    "Multigrid Poisson solve on a uniform mesh: time per cell and V-cycle, ghost exchanges and residual "
    "reduction per cycle.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("levelmin", "level of the uniform mesh, 2^levelmin cells a side", 7, 3, 10),
     benchargs::number_arg("repeats", "times each solve is timed (the fastest counts)", 3, 1, 10000)}};

constexpr double kPi = 3.14159265358979323846;

void fill_rho(int l) {
  auto& a = amr_commons;
  const Communicator& act = a.active(l);
  const double dx = std::ldexp(1.0, -l);
  for (std::int32_t i = 1; i <= act.ngrid; ++i)
    for (int ind = 1; ind <= twotondim; ++ind) {
      double s = 1.0;
      for (int d = 1; d <= 3; ++d) s *= std::sin(2 * kPi * (a.xg(act.igrid(i), d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * dx));
      poisson_commons.rho(cell_index(ind, act.igrid(i)), 1) = s;
    }
}

struct Times {
  double wall = 1e30, cpu = 1e30;
  std::int64_t rounds = 0;  // ghost exchanges of the last solve (largest over the processes)
};

// Wall time (slowest process) and processor time (largest) of one solve from
// a zero potential; the processor time leaves out time the process waited
// for a core on a shared machine.
void timed_solve(int l, Times& best) {
  auto& pc = poisson_commons;
  pc.phi.fill(0.0);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime(), c0 = benchsupport::cpu_seconds();
  const std::int64_t r0 = amr_commons.work.exchange.rounds;
  multigrid_fine(l, 1);
  const std::int64_t rounds = amr_commons.work.exchange.rounds - r0;
  MPI_Allreduce(&rounds, &best.rounds, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
  double t[2] = {MPI_Wtime() - t0, benchsupport::cpu_seconds() - c0}, tmax[2];
  MPI_Allreduce(t, tmax, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  best.wall = std::min(best.wall, tmax[0]);
  best.cpu = std::min(best.cpu, tmax[1]);
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int levelmin = args.number("levelmin");
  const int repeats = args.number("repeats");
  const benchsupport::World world = benchsupport::join_world(false);
  const int rank = world.rank, size = world.size;
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = levelmin;
  const long grids = (1L << (3 * levelmin)) / 7 + 100;
  p.ngridmax = static_cast<std::int32_t>(size == 1 ? grids : grids / size * 2 + 20000);
  p.poisson = true;
  init_amr();
  create_gravity_arrays();
  connect_gravity();
  benchsupport::refine_uniform(levelmin);
  fill_rho(levelmin);

  auto& pp = poisson_parameters;
  Times one, many;
  for (int r = 0; r < repeats; ++r) {
    pp.epsilon = 1.0;  // one cycle
    timed_solve(levelmin, one);
    pp.epsilon = 1e-9;
    timed_solve(levelmin, many);
  }
  const auto errs = poisson_commons.solve_errors;
  const int ncycle = static_cast<int>(errs.size());
  const double cells = std::pow(2.0, 3 * levelmin);
  if (rank == 0) {
    std::printf("bench_multigrid: level %d (%.0f cells), %d processes, %d cycles to 1e-9\n", levelmin, cells, size,
                ncycle);
    for (int i = 0; i < ncycle; ++i)
      std::printf("  cycle %2d  error %.3e  reduction %.3f\n", i + 1, errs[i], i == 0 ? errs[0] : errs[i] / errs[i - 1]);
    const double per = 1e9 / cells;
    std::printf("  V-cycle:     %.2f ns per cell per cycle (processor time %.2f)\n",
                (many.wall - one.wall) / (ncycle - 1) * per, (many.cpu - one.cpu) / (ncycle - 1) * per);
    std::printf("  whole solve: %.2f ns per cell per cycle, set-up included (processor time %.2f)\n",
                many.wall / ncycle * per, many.cpu / ncycle * per);
    std::printf("  exchange rounds: %.1f per V-cycle, %lld per whole solve of %d cycles\n",
                double(many.rounds - one.rounds) / (ncycle - 1), static_cast<long long>(many.rounds), ncycle);
    std::printf("  reduction per cycle (geometric mean of the first 5): %.3f\n",
                std::pow(errs[std::min(4, ncycle - 1)], 1.0 / std::min(5, ncycle)));
  }
  MPI_Finalize();
  return 0;
}
