// The sink share of one coarse step on a uniform level of 64^3 cells of gas
// at rest (finest allowed level 7, so clouds have 2109 particles on a
// lattice of 1/256): ms per coarse step of the cloud rebuild with the
// re-filing of the particles (kill_entire_cloud, create_cloud_from_sink and
// the tree), the accretion-zone sums of the level, Bondi accretion with its
// growth pass, and the whole sink pass create_sink, with 1, 10 and 100
// sinks. Processor time of the slowest process.
//
//   mpirun -n 4 bench_sinks [repetitions]
#include <mpi.h>

#include <cmath>
#include <cstdio>

#include "bench/bench_args.hpp"
#include "bench/bench_support.hpp"
#include "control/connect_subsystems.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_acczone.hpp"
#include "sinks/sink_clouds.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_growth.hpp"
#include "sinks/sink_init.hpp"
#include "sinks/sink_services.hpp"
#include "particles/virtual_tree.hpp"
#include "tests/support/gas_run.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;

namespace {

constexpr int kLevel = 6;

const benchargs::Program kProgram{
    "bench_sinks",
    "The sink share of a coarse step on 64^3 cells of gas: ms per step of clouds, accretion and sink "
    "creation with 1, 10 and 100 sinks.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("repetitions", "coarse steps timed for each number of sinks (their mean counts)", 3, 1,
                           10000)}};

double slowest(double s) { return allreduce(s, MPI_MAX); }

// Gas of density 1 and sound speed 1; nsink sinks of Bondi radius 1/64
// spread over the box without overlapping clouds.
void build(int nsink) {
  gasrun::reset_all();
  set_log_process(false);
  pm_parameters = {};
  pm_commons = {};
  sink_commons = {};
  auto& p = amr_parameters;
  p.pic = p.sink = true;
  pm_parameters.accretion_scheme = "bondi";
  pm_parameters.accretion = AccretionScheme::bondi;
  pm_parameters.c_acc = 0.75;
  pm_parameters.mass_sink_direct_force = 1e300;
  hydro_parameters.gamma = 5.0 / 3.0;
  gasrun::build_mesh(1, 1, 1, 1.0, kLevel, kLevel + 1, 60000);
  gasrun::set_state([](const gasrun::Pos&) { return gasrun::State{1.0, 0.0, 0.0, 0.0, 1.5}; });
  pm_parameters.npartmax = 400000;
  allocate_particles();
  allocate_particle_lists(p.ngridmax);
  connect_particles();
  allocate_cloud_counts();
  connect_sinks();
  init_sink();
  set_log_process(false);
  auto& s = sink_commons;
  for (int i = 1; i <= nsink; ++i) {
    s.nsink = s.nindsink = i;
    s.idsink(i) = i;
    s.msink(i) = 1.0 / 64.0;
    // A lattice of 5^3 sites 0.2 apart, offset from the cell centres.
    const int k = i - 1;
    s.xsink(i, 1) = 0.1 + 0.2 * (k % 5) + 0.0011;
    s.xsink(i, 2) = 0.1 + 0.2 * (k / 5 % 5) + 0.0023;
    s.xsink(i, 3) = 0.1 + 0.2 * (k / 25) + 0.0037;
  }
  init_tree();
  amr_commons.dtnew(kLevel) = 1e-4;
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int reps = args.number("repetitions");
  const benchsupport::World w = benchsupport::join_world(false);
  const int counts[3] = {1, 10, 100};
  double clouds[3], zones[3], growth[3], pass[3];
  for (int c = 0; c < 3; ++c) {
    build(counts[c]);
    double t_cloud = 0.0, t_zone = 0.0, t_grow = 0.0, t_pass = 0.0;
    for (int r = 0; r < reps; ++r) {
      MPI_Barrier(MPI_COMM_WORLD);
      double c0 = benchsupport::cpu_seconds();
      merge_tree_fine(kLevel - 1);
      for (int l = kLevel - 2; l >= 1; --l) merge_tree_fine(l);
      kill_entire_cloud(1);
      create_cloud_from_sink();
      for (int l = 1; l < kLevel; ++l) {
        make_tree_fine(l);
        kill_tree_fine(l);
        virtual_tree_fine(l);
      }
      t_cloud += benchsupport::cpu_seconds() - c0;
      c0 = benchsupport::cpu_seconds();
      collect_acczone_avg(kLevel);
      t_zone += benchsupport::cpu_seconds() - c0;
      set_unew_sink(kLevel);
      c0 = benchsupport::cpu_seconds();
      grow_sink(kLevel, false);
      t_grow += benchsupport::cpu_seconds() - c0;
      set_uold_sink(kLevel);
      gasrun::refresh_uold(kLevel);
      MPI_Barrier(MPI_COMM_WORLD);
      c0 = benchsupport::cpu_seconds();
      create_sink();
      t_pass += benchsupport::cpu_seconds() - c0;
    }
    clouds[c] = slowest(t_cloud) * 1e3 / reps;
    zones[c] = slowest(t_zone) * 1e3 / reps;
    growth[c] = slowest(t_grow) * 1e3 / reps;
    pass[c] = slowest(t_pass) * 1e3 / reps;
  }
  if (w.rank == 0) {
    std::printf("sinks on 64^3 gas, %d processes, ms per coarse step (slowest process)\n", w.size);
    std::printf("%8s %12s %14s %14s %14s\n", "sinks", "clouds", "zone sums", "accretion", "create_sink");
    for (int c = 0; c < 3; ++c)
      std::printf("%8d %12.2f %14.2f %14.2f %14.2f\n", counts[c], clouds[c], zones[c], growth[c], pass[c]);
  }
  MPI_Finalize();
  return 0;
}
