// One cost-weighted load balance of a mesh of about 1.4e5 grids: a uniform
// level 6 with a sphere refined two levels deeper away from the box centre,
// decomposed at first into equal key ranges, so that the balance moves a
// large part of the mesh. Prints the grids moved per second.
//
//   mpirun -n 4 bench_load_balance [ordering]
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/load_balance.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/log.hpp"
#include "bench_support.hpp"
#include "bench_args.hpp"

using namespace korvel;

namespace {

const benchargs::Program kProgram{
    "bench_load_balance",
    "Grids moved per second by one cost-weighted load balance of about 1.4e5 grids.",
    benchargs::Launch::any_processes,
    {benchargs::word_arg("ordering", "ordering of the domain decomposition", "hilbert",
                         {"hilbert", "planar", "angular", "bisection"})}};

constexpr int kLevelmin = 6;
constexpr int kLevelmax = 8;
// Refined sphere per level (coarse-cell units), nested by many cells.
constexpr double kRadius[kLevelmax + 1] = {0, 0, 0, 0, 0, 0, 0.3, 0.2, 0};
constexpr double kCentre[3] = {0.3, 0.35, 0.3};

// The gas state and the potential: the data a balance carries.
Array2<double> gas, phi;

double periodic_dist(const double* x) {
  double s = 0;
  for (int d = 0; d < 3; ++d) {
    double v = std::fabs(x[d] - kCentre[d]);
    v = std::min(v, 1.0 - v);
    s += v * v;
  }
  return std::sqrt(s);
}

// Flags every held cell of level l (coarse cell for l = 0) by the sphere.
void set_flags(int l) {
  auto& a = amr_commons;
  if (l == 0) {
    a.flag1(1) = 1;
    return;
  }
  const double dx = std::ldexp(1.0, -l);
  for (int icpu = 1; icpu <= a.ncpu; ++icpu)
    for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= twotondim; ++ind) {
        double x[3];
        for (int d = 0; d < 3; ++d) x[d] = a.xg(g, d + 1) + ((((ind - 1) >> d) & 1) - 0.5) * dx;
        a.flag1(cell_index(ind, g)) = l < kLevelmin || periodic_dist(x) < kRadius[l] ? 1 : 0;
      }
}

// Own grids by level and integer position.
std::unordered_set<std::uint64_t> own_grids() {
  const auto& a = amr_commons;
  std::unordered_set<std::uint64_t> s;
  for (int l = 1; l <= kLevelmax; ++l) {
    const double n = std::ldexp(1.0, l - 1);
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g)) {
      std::uint64_t k = std::uint64_t(l);
      for (int d = 1; d <= 3; ++d) k = (k << 16) | std::uint64_t(std::lround(a.xg(g, d) * n - 0.5));
      s.insert(k);
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const benchsupport::World world = benchsupport::join_world();
  const int rank = world.rank, size = world.size;
  auto& a = amr_commons;
  auto& p = amr_parameters;
  p.levelmin = kLevelmin;
  p.nlevelmax = kLevelmax;
  p.ngridmax = 160000;
  set_ordering(args.word("ordering"));
  init_amr();
  gas.resize(ncell(), 5);
  phi.resize(ncell(), 1);
  register_cell_field({.name = "gas", .data = &gas, .ncol = 5});
  register_cell_field({.name = "phi", .data = &phi, .ncol = 1});

  benchsupport::refine_passes(kLevelmax, set_flags);
  std::int64_t total = 0;
  for (int l = 1; l <= kLevelmax; ++l) total += a.numbtot(1, l);
  const auto before = own_grids();

  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  load_balance();
  MPI_Barrier(MPI_COMM_WORLD);
  const double seconds = MPI_Wtime() - t0;

  std::int64_t moved = 0, moved_all = 0;
  for (std::uint64_t k : own_grids())
    if (!before.count(k)) ++moved;
  MPI_Allreduce(&moved, &moved_all, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0)
    std::printf("load_balance %s, %d processes: %lld grids, %lld moved in %.3f s: %.4g grids moved/s\n",
                p.ordering.c_str(), size, static_cast<long long>(total), static_cast<long long>(moved_all), seconds,
                double(moved_all) / seconds);
  MPI_Finalize();
  return 0;
}
