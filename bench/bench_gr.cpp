// One relativistic level step on a uniform 64^3 level (levelmin 6) with 64^3
// particles: the relativistic deposit, the ten metric equations, and the
// forces and first half kick of the five kick groups. The particles sit one
// per cell, displaced by a plane wave along each axis (a Zel'dovich-like
// perturbation of a few per cent) with the matching velocities, so that the
// sources and both nonlinear equations are not trivial.
//
// Prints the time per particle and step (wall time of the step over the
// particle count, and the same times the process count), the time per cell
// and V-cycle of the solves (over the cycles of all ten equations), the
// cycles and wall time each equation took (its source and boundary values
// included) and the ghost exchange rounds of the step, in all and per
// level: for steps from zero potentials (cold), and for steps that follow a
// converged one after a small drift of the particles, as in a run (warm).
// Last, the time of the exchange after a half sweep of the level (the ghosts
// of one colour read across faces) with nothing else running and every
// process in step: what each such round costs at the least.
//
//   mpirun -n 8 bench_gr [levelmin] [repeats] [layout]
// With layout "grid", a single process runs the kernels of a level spread
// over processes (grid by grid) instead of those of a level it holds whole
// (plane by plane), as bench/core_speeds.sh asks.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/virtual_boundaries.hpp"
#include "control/connect_subsystems.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/pm_services.hpp"
#include "particles/rho_fine.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/gr_services.hpp"
#include "poisson/gr_stencil.hpp"
#include "poisson/init_poisson.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/log.hpp"
#include "bench_support.hpp"
#include "bench_args.hpp"

using namespace korvel;

namespace {

// Levels to 9: above, the particle slots of a one-process run pass 2^31.
// Repeats to 5: each warm step drifts the particles by up to 0.05 cells, so
// that they stay in their cells (displaced by up to 0.2 cells at the start).
const benchargs::Program kProgram{
    "bench_gr",
    "One relativistic level step on a uniform mesh, a particle per cell: time per particle, per cell and "
    "V-cycle, per equation.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("levelmin", "level of the uniform mesh, 2^levelmin cells a side, a particle per cell", 6,
                           1, 9),
     benchargs::number_arg("repeats", "cold and warm level steps timed (the fastest of each counts)", 3, 1, 5),
     benchargs::word_arg("layout", "kernels of a level held whole (plane) or spread over processes (grid)",
                         "plane", {"plane", "grid"})}};

constexpr double kPi = 3.14159265358979323846;
constexpr int kKickGroups[] = {9, 8, 7, 5, 6};

// One particle per own cell of the level, displaced along each axis by
// amp dx sin(2 pi x), with velocity proportional to the displacement.
void place_particles(int l, double amp, double vamp) {
  auto& a = amr_commons;
  auto& q = pm_commons;
  const double dx = std::ldexp(1.0, -l);
  const double mass = std::ldexp(1.0, -3 * l);
  const Communicator& act = a.active(l);
  std::vector<std::pair<std::int32_t, std::array<double, 6>>> parts;
  for (std::int32_t i = 1; i <= act.ngrid; ++i) {
    const std::int32_t g = act.igrid(i);
    for (int ind = 1; ind <= twotondim; ++ind) {
      std::array<double, 6> s;
      for (int d = 0; d < 3; ++d) {
        const double x = a.xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * dx;
        const double disp = std::sin(2 * kPi * x);
        s[d] = x + amp * dx * disp;
        s[3 + d] = vamp * disp;
      }
      parts.push_back({g, s});
    }
  }
  for (std::size_t done = 0; done < parts.size(); done += nvector) {
    const int np = static_cast<int>(std::min<std::size_t>(nvector, parts.size() - done));
    VecInt slots, grids;
    VecLog ok;
    remove_free(slots, np);
    for (int j = 1; j <= np; ++j) {
      const auto& [g, s] = parts[done + std::size_t(j) - 1];
      for (int d = 1; d <= 3; ++d) {
        q.xp(slots(j), d) = s[std::size_t(d - 1)];
        q.vp(slots(j), d) = s[std::size_t(d + 2)];
      }
      q.mp(slots(j)) = mass;
      q.levelp(slots(j)) = l;
      grids(j) = g;
      ok(j) = true;
    }
    add_list(slots, grids, ok, np);
  }
}

struct StepTimes {
  double step = 0, deposit = 0, solves = 0, forces = 0;
  int cycles = 0;
  int steps_of[grpot::count + 1] = {};
  double eq_time[grpot::count + 1] = {};  // wall time of each solve (largest over the processes)
  std::int64_t rounds = 0;  // ghost exchanges of the step (largest over the processes)
  std::vector<std::int64_t> rounds_of_level;  // the same per level, from level 1
};

// Moves every particle by dx_frac cell sizes along its velocity direction
// (the drift of a run's step, small enough to stay in its cell).
void drift(int l, double dx_frac, double vamp) {
  auto& q = pm_commons;
  const double dx = std::ldexp(1.0, -l);
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i) {
    if (q.levelp(i) == 0) continue;
    for (int d = 1; d <= 3; ++d) q.xp(i, d) += dx_frac * dx * q.vp(i, d) / vamp;
  }
}

// One level step: deposit, ten solves, forces and kicks. cold: from zero
// potentials and the saved velocities; otherwise from the state the last
// step left (a run's potentials carry over from one step to the next).
StepTimes level_step(int l, const std::vector<double>& vp0, bool cold) {
  auto& q = pm_commons;
  auto& pc = poisson_commons;
  StepTimes t;
  if (cold) {
    std::copy_n(vp0.data(), q.vp.size(), q.vp.data());
    gr_commons.gr_pot.fill(0.0);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  auto& ex = amr_commons.work.exchange;
  if (ex.rounds_of_level.size() < std::size_t(l)) ex.rounds_of_level.resize(std::size_t(l), 0);
  const std::int64_t r0 = ex.rounds;
  const std::vector<std::int64_t> rl0 = ex.rounds_of_level;
  const double t0 = MPI_Wtime();
  rho_fine(l, 1, true);
  const double t1 = MPI_Wtime();
  // As in a run's level step: the stencil blocks kept from the solves to the kicks.
  const GrBlockKeep keep(l);
  for (int igr = grpot::vx; igr <= grpot::count; ++igr) {
    const double te = MPI_Wtime();
    multigrid_fine_gr(l, 1, igr);
    t.eq_time[igr] = MPI_Wtime() - te;
    t.steps_of[igr] = pc.solve_steps;
    t.cycles += pc.solve_steps;
  }
  const double t2 = MPI_Wtime();
  for (const int igrp : kKickGroups) {
    force_fine_gr(l, 1, igrp);
    synchro_fine_gr(l, igrp);
  }
  const double t3 = MPI_Wtime();
  double local[4] = {t3 - t0, t1 - t0, t2 - t1, t3 - t2}, worst[4];
  MPI_Allreduce(local, worst, 4, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  t.step = worst[0];
  t.deposit = worst[1];
  t.solves = worst[2];
  t.forces = worst[3];
  MPI_Allreduce(MPI_IN_PLACE, t.eq_time, grpot::count + 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  const std::int64_t rounds = ex.rounds - r0;
  MPI_Allreduce(&rounds, &t.rounds, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
  t.rounds_of_level.resize(std::size_t(l));
  for (int k = 0; k < l; ++k) t.rounds_of_level[std::size_t(k)] = ex.rounds_of_level[std::size_t(k)] - rl0[std::size_t(k)];
  MPI_Allreduce(MPI_IN_PLACE, t.rounds_of_level.data(), l, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int levelmin = args.number("levelmin");
  const int repeats = args.number("repeats");
  const bool grid_layout = args.word("layout") == "grid";
  const benchsupport::World world = benchsupport::join_world(false);
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.levelmin = levelmin;
  p.nlevelmax = levelmin;
  const long grids = (1L << (3 * levelmin)) / 7 + 100;
  p.ngridmax = static_cast<std::int32_t>(world.size == 1 ? grids : grids / world.size * 2 + 20000);
  p.poisson = true;
  p.pic = true;
  p.gr = true;
  p.cosmo = true;
  const long nparts = 1L << (3 * levelmin);
  pm_parameters.npartmax = static_cast<std::int32_t>(nparts / world.size * 2 + 1000);
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
  create_gravity_arrays();
  connect_gravity();
  if (grid_layout) poisson_commons.mg_lattice_levels = false;
  allocate_particles();
  build_free_list();
  benchsupport::refine_uniform(levelmin);
  // A 100 Mpc/h box at redshift 9: c is about 3e4 code velocity units.
  a.aexp = 0.1;
  a.omega_m = 0.3;
  a.boxlen_ini = 100.0;
  a.nstep_coarse = 1;
  a.dtnew.fill(1e-4);
  place_particles(levelmin, 0.2, 20.0);  // velocity amplitude vamp below
  std::vector<double> vp0(pm_commons.vp.data(), pm_commons.vp.data() + pm_commons.vp.size());

  // Cold steps start from zero potentials; warm steps follow a step that
  // left converged potentials, after a drift of 0.05 cells.
  constexpr double vamp = 20.0;
  StepTimes best, warm;
  best.step = warm.step = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const StepTimes t = level_step(levelmin, vp0, true);
    if (t.step < best.step) best = t;
  }
  for (int r = 0; r < repeats; ++r) {
    drift(levelmin, 0.05, vamp);
    const StepTimes t = level_step(levelmin, vp0, false);
    if (t.step < warm.step) warm = t;
  }
  // The exchange after a half sweep alone, alternating colours; the mean
  // over the rounds, largest over the processes.
  double bare = 0.0;
  if (world.size > 1) {
    constexpr int n = 400;
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    for (int k = 0; k < n; ++k) make_virtual_face_colour_dp(gr_commons.gr_pot, grpot::psi, levelmin, k % 2 == 0);
    const double mine = (MPI_Wtime() - t0) / n;
    MPI_Allreduce(&mine, &bare, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  }
  if (world.rank == 0) {
    const double cells = double(nparts);
    std::printf("bench_gr: level %d (%.0f cells, %ld particles), %d processes\n", levelmin, cells, nparts,
                world.size);
    for (const auto& [name, t] : {std::pair<const char*, const StepTimes&>{"cold (zero potentials)", best},
                                  std::pair<const char*, const StepTimes&>{"warm (previous step's potentials)", warm}}) {
      std::printf(" %s:\n  cycles per equation:", name);
      for (int igr = grpot::vx; igr <= grpot::count; ++igr) std::printf(" %d", t.steps_of[igr]);
      std::printf("  (total %d)\n", t.cycles);
      std::printf("  ms per equation:");
      for (int igr = grpot::vx; igr <= grpot::count; ++igr) std::printf(" %.1f", 1e3 * t.eq_time[igr]);
      std::printf("\n");
      std::printf("  level step: %.1f ms (deposit %.1f, ten solves %.1f, forces and kicks %.1f)\n", 1e3 * t.step,
                  1e3 * t.deposit, 1e3 * t.solves, 1e3 * t.forces);
      std::printf("  %.1f ns per particle-step (wall), %.1f ns per particle-step (x %d processes)\n",
                  1e9 * t.step / double(nparts), 1e9 * t.step * world.size / double(nparts), world.size);
      std::printf("  %.2f ns per cell per V-cycle (ten solves, set-up included)\n",
                  1e9 * t.solves / (cells * t.cycles));
      std::printf("  exchange rounds: %lld per step, %.1f per V-cycle\n", static_cast<long long>(t.rounds),
                  double(t.rounds) / t.cycles);
      std::printf("  exchange rounds by level:");
      const char* sep = " ";
      for (int k = levelmin; k >= 1; --k)
        if (t.rounds_of_level[std::size_t(k - 1)] > 0) {
          std::printf("%slevel %d %lld", sep, k, static_cast<long long>(t.rounds_of_level[std::size_t(k - 1)]));
          sep = ", ";
        }
      std::printf("\n");
    }
    if (world.size > 1)
      std::printf(" one half-sweep exchange of level %d alone: %.1f us\n", levelmin, 1e6 * bare);
  }
  MPI_Finalize();
  return 0;
}
