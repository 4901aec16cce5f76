// Light-cone walk: one batch of 32 particles tested in every box copy of a
// shell, as the light-cone step walks it (entries taken 4096 at a time).
// Prints box copies per second of processor time for a deep thin cone in a
// small box (about 2 of the 32 particles selected in each copy) and a
// shallow wide one (about 7); the start-up check bounds a cone's walk by
// what one process walks in an hour at the slower of them.
//
//   bench_light_cone [repetitions]
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include "bench/bench_args.hpp"
#include "bench/bench_support.hpp"
#include "movies/light_cone.hpp"

using namespace korvel;

namespace {

const benchargs::Program kProgram{
    "bench_light_cone",
    "Box copies per second that one batch of 32 particles walks through a light-cone shell (deep thin cone, "
    "shallow wide cone).",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("repetitions", "walks of each shell timed", 20, 1, 10000)}};

struct Case {
  const char* what;
  double omega_m, omega_l, h, boxlen;  // boxlen in Mpc/h
  double z1, z2, theta;
};

// Box copies per second of one batch walking the shell.
void measure(const Case& c, int reps) {
  const ConeCosmology cosmo = init_cosmo_cone(c.omega_m, c.omega_l, c.h);
  const double lbox = c.boxlen / c.h, observer[3] = {lbox / 2, lbox / 2, lbox / 2};
  const ConeShell s = cone_shell(c.z1, c.z2, cosmo, lbox, observer, c.theta, c.theta, cone_axis_theta, cone_axis_phi);
  VecPos pos{}, vel{};
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> u(0.0, lbox);
  for (int i = 1; i <= nvector; ++i)
    for (int d = 1; d <= 3; ++d) {
      pos(i, d) = u(gen);
      vel(i, d) = u(gen);
    }
  ConeBuffers b;
  std::int64_t entries = 0;
  const double t0 = benchsupport::cpu_seconds();
  for (int r = 0; r < reps; ++r) {
    SelectionWalk walk;
    while (!walk.done)
      entries += perform_my_selection(false, s, pos, vel, nvector, b.posout, b.velout, b.zout, walk, b.nalloc1);
  }
  const double t = benchsupport::cpu_seconds() - t0;
  std::printf("%-46s %10.0f copies, %8.3f entries per copy: %.3e batch copies per second (%.1f ns each)\n", c.what,
              s.copies, double(entries) / reps / s.copies, s.copies * reps / t, 1e9 * t / (s.copies * reps));
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const int reps = args.number("repetitions");
  // A deep 0.1-degree shell in a 2 Mpc/h box (tests/runs/light_cone_size.sh),
  // and a 12.5-degree shell near the observer in a 10 Mpc/h box.
  const Case cases[] = {
      {"deep thin cone (0.1 deg, z 5.67-6.37, 2 Mpc/h)", 1.0, 0.0, 0.7, 2.0, 1.0 / 0.15 - 1.0, 6.37, 0.1},
      {"shallow wide cone (12.5 deg, z 0.02-0.05, 10 Mpc/h)", 0.3, 0.7, 0.7, 10.0, 0.02, 0.05, 12.5},
  };
  for (const Case& c : cases) measure(c, reps);
  MPI_Finalize();
  return 0;
}
