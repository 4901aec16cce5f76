// Gas update throughput: a 3D blast wave on a uniform 128^3 mesh (levelmin
// 7), MUSCL-Hancock with the HLLC solver, minmod slopes. Runs a few level
// steps (time step, update, ghost refresh) and prints the cell updates per
// second per process.
//
//   mpirun -n 8 bench_hydro [steps] [level]
#include <mpi.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "bench/bench_args.hpp"
#include "tests/support/gas_run.hpp"

using namespace korvel;

namespace {

// Levels to 9: above, the cell numbers of a one-process run pass 2^31.
const benchargs::Program kProgram{
    "bench_hydro",
    "Gas cell updates per second per process: a blast wave on a uniform mesh, MUSCL-Hancock with HLLC.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("steps", "level steps timed, after one untimed step", 5, 1, 10000),
     benchargs::number_arg("level", "level of the uniform mesh, 2^level cells a side", 7, 1, 9)}};

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int steps = args.number("steps");
  const int level = args.number("level");
  gasrun::reset_all();
  const int ncpu = amr_commons.ncpu;
  const long ngrids = (std::lround(std::pow(8.0, level)) * 8) / 7 + 1;
  const int ngridmax = int(1.6 * double(ngrids) / ncpu) + 5000;
  gasrun::build_mesh(1, 1, 1, 1.0, level, level, ngridmax);
  hydro_parameters.riemann = "hllc";
  hydro_parameters.scheme = "muscl";
  hydro_parameters.slope_type = 1;
  gasrun::set_state([](const gasrun::Pos& x) {
    const double r = std::hypot(x[0] - 0.5, x[1] - 0.5, x[2] - 0.5);
    const double p = r < 0.1 ? 100.0 : 0.1;
    return gasrun::State{1.0, 0.0, 0.0, 0.0, p / 0.4};
  });
  // One step to warm up (work arrays, caches).
  gasrun::level_step(level, gasrun::courant_dt());
  MPI_Barrier(MPI_COMM_WORLD);
  // Wall clock, and this process's CPU time (the figure of an unloaded core
  // when the machine is shared).
  timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int s = 0; s < steps; ++s) gasrun::level_step(level, gasrun::courant_dt());
  MPI_Barrier(MPI_COMM_WORLD);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  const double cpu = double(c1.tv_sec - c0.tv_sec) + 1e-9 * double(c1.tv_nsec - c0.tv_nsec);
  double cpu_max = 0.0;
  MPI_Reduce(&cpu, &cpu_max, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  const double cells = std::pow(8.0, level) * steps;
  if (amr_commons.myid == 1)
    std::printf("bench_hydro: %d^3 cells, %d steps, %d processes: %.3f s wall, %.3e cell updates/s per process "
                "(%.3e per CPU second of the slowest process)\n",
                1 << level, steps, ncpu, secs, cells / secs / ncpu, cells / cpu_max / ncpu);
  MPI_Finalize();
  return 0;
}
