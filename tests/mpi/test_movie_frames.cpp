// ranks: 1 2 4
// A movie frame combines the particle maps of all processes by their sum
// whatever the method: with "min" and "max" too, each pixel of the dark
// matter map holds the mass of the particles in it over all processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "control/records.hpp"
#include "movies/movie.hpp"
#include "movies/read_movie_params.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "util/log.hpp"
#include "support/movie_map.hpp"

using namespace korvel;

namespace {

// Process r holds a particle of mass r in pixel 1 and one of mass 10 r in
// pixel r + 1 of a row of 8 pixels across the box.
TEST(MovieFrames, ParticleMapsAddUpOverProcessesForEveryMethod) {
  reset_records();
  auto& a = amr_commons;
  auto& p = amr_parameters;
  int rank = 0, size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  a.myid = rank + 1;
  a.ncpu = size;
  set_log_process(a.myid == 1);
  p.movie = p.pic = true;
  p.imovout = 4;
  p.tendmov = 1.0;
  p.nw_frame = 8;
  p.nh_frame = 1;
  p.deltax_frame(1) = 1.0;
  p.deltay_frame(1) = 0.125;
  p.movie_vars(1) = p.movie_vars(6) = 1;  // dens (no gas here) and dm
  set_movie_times();
  auto& q = pm_commons;
  pm_parameters.npartmax = 2;
  q.xp.resize(2, 3);
  q.mp.resize(2);
  for (int d = 1; d <= 3; ++d) q.xp(1, d) = q.xp(2, d) = 0.5;
  q.xp(1, 1) = 0.0625;
  q.xp(2, 1) = 0.0625 + 0.125 * a.myid;
  q.mp(1) = a.myid;
  q.mp(2) = 10.0 * a.myid;

  std::vector<float> expect(8, 0.0f);
  expect[0] = float(size * (size + 1) / 2);
  for (int r = 1; r <= size && r < 8; ++r) expect[std::size_t(r)] = 10.0f * r;
  const char* methods[] = {"max", "min", "sum"};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(methods[n - 1]);
    p.method_frame(1) = methods[n - 1];
    a.imov = n;
    a.t = 0.25 * n;
    output_frame();
    MPI_Barrier(MPI_COMM_WORLD);
    if (a.myid != 1) continue;
    const std::string f = "movie1/dm_0000" + std::to_string(n) + ".map";
    EXPECT_EQ(testsupport::read_map(f).map, expect);
    // No gas: the density map reads 0 everywhere.
    EXPECT_EQ(testsupport::read_map("movie1/dens_0000" + std::to_string(n) + ".map").map, std::vector<float>(8, 0.0f));
  }
}

}  // namespace
