// Star formation and supernova throughput on a uniform level of 64^3 cells
// of dense, cold gas (nH = 100, 100 K): ns per leaf cell per step of
// star_formation and of thermal_feedback (with the stars of the earlier
// steps exploding), set against a Godunov update of the same level; and ms
// per coarse step of kinetic_feedback with 10, 100 and 1000 supernovae
// (cost grows as leaf cells times supernovae). Processor time of the
// slowest process.
//
//   mpirun -n 4 bench_star_formation [steps]
#include <mpi.h>

#include <cmath>
#include <cstdio>

#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "bench/bench_args.hpp"
#include "bench/bench_support.hpp"
#include "control/connect_subsystems.hpp"
#include "cooling/cooling_module.hpp"
#include "stars/kinetic_feedback.hpp"
#include "particles/particle_lists.hpp"
#include "particles/particle_tree.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "stars/star_formation.hpp"
#include "stars/thermal_feedback.hpp"
#include "tests/support/gas_run.hpp"
#include "tests/support/new_particle.hpp"
#include "util/constants.hpp"
#include "util/mpi_util.hpp"

using namespace korvel;

namespace {

constexpr int kLevel = 6;

// Steps to 300: the stars formed (about 266,000 by then on one process, few
// more each step as the feedback heats the gas) stay within the 400,000
// particle slots.
const benchargs::Program kProgram{
    "bench_star_formation",
    "Star formation and supernova feedback on 64^3 cells of dense gas: ns per leaf cell per step, ms per "
    "coarse step of kinetic feedback.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("steps", "steps of star formation and thermal feedback, and of the gas update", 10, 1,
                           300)}};

double slowest(double s) { return allreduce(s, MPI_MAX); }

// The 64^3 box of gas at rest, with particle slots; units of 1 pc with
// density 1 at nH = 100, and 1 Myr, so that t_sne is one step (dt 1e-3).
void build() {
  gasrun::reset_all();
  pm_parameters = {};
  pm_commons = {};
  auto& a = amr_commons;
  a.units_length = constants::parsec;
  a.units_density = 100.0 * constants::hydrogen_mass / cooling_module::x;
  a.units_time = 1e6 * constants::year_365;
  auto& h = hydro_parameters;
  auto& ph = physics_parameters;
  h.gamma = 5.0 / 3.0;
  ph.star = true;
  ph.eps_star = 0.01;
  ph.eta_sn = 0.1;
  ph.t_sne = 1e-3;
  amr_parameters.pic = true;
  gasrun::build_mesh(1, 1, 1, 1.0, kLevel, kLevel, 60000);
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  const double e = 100.0 / st2 / (h.gamma - 1.0);
  gasrun::set_state([&](const gasrun::Pos&) { return gasrun::State{1.0, 0.0, 0.0, 0.0, e}; });
  pm_parameters.npartmax = 400000;
  allocate_particles();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  init_tree();
}

// n debris particles due to explode, spread over the processes' own grids.
void add_debris(int n, double tp) {
  auto& a = amr_commons;
  auto& q = pm_commons;
  const int mine = n / a.ncpu + (a.myid <= n % a.ncpu ? 1 : 0);
  std::int32_t g = a.headl(a.myid, kLevel);
  for (int k = 0; k < mine; ++k) {
    const std::int32_t i = meshtest::new_particle_in(g);
    for (int d = 1; d <= 3; ++d) {
      q.xp(i, d) = a.xg(g, d) + 0.003 * d;
      q.vp(i, d) = 0.0;
    }
    q.mp(i) = 1e-7;
    q.idp(i) = -1;
    q.levelp(i) = kLevel;
    q.tp(i) = tp;
    for (int s = 0; s < 37 && a.next(g) != 0; ++s) g = a.next(g);
    if (a.next(g) == 0) g = a.headl(a.myid, kLevel);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int steps = args.number("steps");
  const benchsupport::World w = benchsupport::join_world(false);
  build();
  set_log_process(false);
  auto& a = amr_commons;
  const double cells = std::pow(64.0, 3) / w.size;  // leaf cells per process
  const double dt = 1e-3;

  // Star formation and thermal feedback, step after step.
  double sf = 0.0, fb = 0.0, gd = 0.0;
  for (int s = 1; s <= steps; ++s) {
    a.dtnew(kLevel) = dt;
    a.t += dt;
    set_unew(kLevel);
    double c0 = benchsupport::cpu_seconds();
    thermal_feedback(kLevel);
    fb += benchsupport::cpu_seconds() - c0;
    reverse_gas_sums(kLevel);
    set_uold(kLevel);
    c0 = benchsupport::cpu_seconds();
    star_formation(kLevel);
    sf += benchsupport::cpu_seconds() - c0;
    gasrun::refresh_uold(kLevel);
  }
  // A Godunov update of the same level, for scale.
  resolve_kernel_choice();
  for (int s = 1; s <= steps; ++s) {
    a.dtnew(kLevel) = 1e-6;
    set_unew(kLevel);
    const double c0 = benchsupport::cpu_seconds();
    godunov_fine(kLevel);
    gd += benchsupport::cpu_seconds() - c0;
    reverse_gas_sums(kLevel);
    set_uold(kLevel);
    gasrun::refresh_uold(kLevel);
  }
  const double nstars = allreduce(double(pm_commons.npart), MPI_SUM);
  sf = slowest(sf) * 1e9 / (cells * steps);
  fb = slowest(fb) * 1e9 / (cells * steps);
  gd = slowest(gd) * 1e9 / (cells * steps);

  // Kinetic blasts: debris due at once.
  physics_parameters.f_w = 1.0;
  physics_parameters.rbubble = 0.05;  // pc: three cells of 1/64 of the box
  double kin[3];
  const int counts[3] = {10, 100, 1000};
  for (int c = 0; c < 3; ++c) {
    double tot = 0.0;
    const int reps = 3;
    for (int r = 0; r < reps; ++r) {
      add_debris(counts[c], a.t - 1.0);
      MPI_Barrier(MPI_COMM_WORLD);
      const double c0 = benchsupport::cpu_seconds();
      kinetic_feedback();
      tot += benchsupport::cpu_seconds() - c0;
    }
    kin[c] = slowest(tot) * 1e3 / reps;
  }

  if (w.rank == 0)
    std::printf("bench_star_formation: 64^3 cells on %d processes, %d steps (%.0f particles formed): "
                "star_formation %.1f ns, thermal_feedback %.1f ns per leaf cell per step (godunov_fine %.1f ns, "
                "so %.1f%% and %.1f%% of a gas update); kinetic_feedback %.2f / %.2f / %.2f ms per coarse step with "
                "10 / 100 / 1000 supernovae (CPU, slowest process)\n",
                w.size, steps, nstars, sf, fb, gd, 100.0 * sf / gd, 100.0 * fb / gd, kin[0], kin[1], kin[2]);
  MPI_Finalize();
  return 0;
}
