// Cooling throughput: the implicit solver on batches of 32 cells over the
// range of the cooling table (intervals of 0.1 and 10 cooling times), the
// table build on the processes of the run, and the model set-up at the start
// of a cosmological run. Prints ns per cell per solver call, seconds per
// table build and the set-up time; the solver figure compares with
// bench_hydro's time per Godunov cell update.
//
//   mpirun -n 4 bench_cooling [table builds]
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_args.hpp"
#include "bench/bench_support.hpp"
#include "cooling/cooling_commons.hpp"
#include "cooling/cooling_model.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/solve_cooling.hpp"

using namespace korvel;

namespace {

const benchargs::Program kProgram{
    "bench_cooling",
    "Cooling: ns per cell of the implicit solver, seconds per cooling table build, set-up time of a "
    "cosmological run.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("builds", "table builds timed (their mean counts)", 3, 1, 10000)}};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// ns per cell of solve_cooling with intervals of frac cooling times: one
// batch of 32 cells (1% apart) per node of a 40 x 40 grid in log nH (-9.5
// to 5.5) and log T2 (1 to 8.9), repeated.
double solver_ns(double frac, int repeat) {
  const CoolingTable& t = cooling_commons.table;
  const TableAxes ax = table_axes(t);
  constexpr double three_kb = 4.14186e-16;
  struct Batch {
    double nh[nvector], t2[nvector], z[nvector], boost[nvector], dt;
  };
  std::vector<Batch> batches;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) {
      Batch b;
      const double lnh = -9.5 + 15.0 * i / 39.0, lt = 1.0 + 7.9 * j / 39.0;
      for (int k = 0; k < nvector; ++k) {
        b.nh[k] = std::pow(10.0, lnh);
        b.t2[k] = std::pow(10.0, lt) * (1.0 + 0.01 * k);
        b.z[k] = 0.0;
        b.boost[k] = 1.0;
      }
      double r[nrate], dr[nrate];
      table_rates(t, ax, table_row(t, ax, lnh), b.t2[0], std::log10(b.t2[0]), r, dr);
      const double lambda = r[rate_cool] - r[rate_heat] + (r[rate_cool_com] - r[rate_heat_com]) / b.nh[0];
      // Scaled cooling time T2/|lambda| in seconds at this density.
      b.dt = frac * b.t2[0] / std::fabs(lambda) * three_kb / (2.0 * cooling_module::x * b.nh[0]);
      batches.push_back(b);
    }
  double out[nvector], sink = 0.0;
  const double c0 = benchsupport::cpu_seconds();
  for (int r = 0; r < repeat; ++r)
    for (const Batch& b : batches) {
      solve_cooling(t, b.nh, b.t2, b.z, b.boost, b.dt, out, nvector);
      sink += out[0];
    }
  const double secs = benchsupport::cpu_seconds() - c0;
  if (sink == 12345.0) std::printf(" ");
  return secs * 1e9 / (double(repeat) * double(batches.size()) * nvector);
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int builds = args.number("builds");
  const benchsupport::World w = benchsupport::join_world();

  // Set-up of a cosmological run from a = 0.02 (the minimum background
  // found by bisection, then the history of a mean-density cell).
  // Processor time (of the slowest process for the table), and wall time.
  MPI_Barrier(MPI_COMM_WORLD);
  double t0 = now(), c0 = benchsupport::cpu_seconds();
  double t2_start = 0.0;
  set_model(2, 0.0, -1.0, 1.0, -1.0, 8.5, -1, 2, 0.7, 0.045, 0.3, 0.7, 0.02, t2_start);
  const double setup = benchsupport::cpu_seconds() - c0, setup_wall = now() - t0;

  MPI_Barrier(MPI_COMM_WORLD);
  t0 = now();
  c0 = benchsupport::cpu_seconds();
  for (int b = 0; b < builds; ++b) set_table(0.25);
  double table = (benchsupport::cpu_seconds() - c0) / builds;
  MPI_Allreduce(MPI_IN_PLACE, &table, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  const double table_wall = (now() - t0) / builds;

  if (w.rank == 0) {
    const double fast = solver_ns(0.1, 20), slow = solver_ns(10.0, 5);
    std::printf("bench_cooling: set_model %.3f s CPU (%.3f s wall; T2 at a = 0.02: %.1f K); set_table %.4f s CPU "
                "(%.4f s wall) on %d processes; solve_cooling %.1f ns per cell at 0.1 cooling times, %.1f ns per "
                "cell at 10 cooling times (CPU)\n",
                setup, setup_wall, t2_start, table, table_wall, w.size, fast, slow);
  }
  MPI_Finalize();
  return 0;
}
