// One flagging pass and one ghost exchange of a uniform level 7 (262,144
// grids, 2,097,152 cells) decomposed along the Hilbert curve and laid out
// by a defragmentation. Prints the flagged cells per second, the ghost bytes
// per second of the forward and reverse exchanges, of their gather and
// scatter alone, and what plain MPI reaches sending the same messages from
// contiguous buffers; then the same comparison on levels 6 and 5.
//
//   mpirun -n 4 bench_mesh [repeats]
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/defrag.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/log.hpp"
#include "bench_support.hpp"
#include "bench_args.hpp"

using namespace korvel;

namespace {

const benchargs::Program kProgram{
    "bench_mesh",
    "Flagged cells per second and ghost bytes per second against plain MPI on uniform levels 7, 6 and 5.",
    benchargs::Launch::any_processes,
    {benchargs::number_arg("repeats", "times each pass and exchange is timed (the fastest counts)", 20, 1, 10000)}};

constexpr int kLevel = 7;

// Mass marks of the own cells of the level (every cell reaches m_refine = 0),
// as the density deposit leaves them for the refinement criterion.
void mark_cells() {
  auto& a = amr_commons;
  const Communicator& own = a.active(kLevel);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= own.ngrid; ++i) a.cpu_map2(iskip(ind) + own.igrid(i)) = 1;
  make_virtual_fine_int(a.cpu_map2, kLevel);
}

// Best time over the repeats of the slowest process; prepare runs untimed
// before each repeat.
double best_of(int repeats, auto&& body, auto&& prepare) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    prepare();
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    body();
    double dt = MPI_Wtime() - t0, worst = 0.0;
    MPI_Allreduce(&dt, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    best = std::min(best, worst);
  }
  return best;
}

double best_of(int repeats, auto&& body) {
  return best_of(repeats, body, [] {});
}

// Times the ghost exchanges of level l against plain MPI sending the same
// messages, the benchmark figures in full or one summary line.
void exchanges(int l, Array1<double>& field, int repeats, int rank, int size, bool full) {
  auto& a = amr_commons;
  std::int64_t mine = 0, ghost_bytes = 0;
  for (int q = 1; q <= size; ++q) mine += std::int64_t(a.reception(q, l).ngrid) * twotondim * sizeof(double);
  MPI_Allreduce(&mine, &ghost_bytes, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  if (ghost_bytes == 0) {
    if (rank == 0) std::printf("ghost exchange level %d: no ghost cells on one process\n", l);
    return;
  }

  // The same messages between contiguous buffers, with nothing to pack.
  // Sent as they stand, the send buffers are clean in the caches and the
  // receiver's copy reads them at full speed; an exchange sends what its
  // sender has just written, so the second variant rewrites them (untimed)
  // before every repeat.
  std::vector<std::vector<double>> sbuf(size), rbuf(size);
  for (int q = 1; q <= size; ++q) {
    sbuf[q - 1].assign(std::size_t(a.emission(q, l).ngrid) * twotondim, 1.0);
    rbuf[q - 1].assign(std::size_t(a.reception(q, l).ngrid) * twotondim, 0.0);
  }
  std::vector<MPI_Request> req(2 * size, MPI_REQUEST_NULL);
  auto plain = [&] {
    for (int q = 0; q < size; ++q) {
      req[q] = req[size + q] = MPI_REQUEST_NULL;
      if (!rbuf[q].empty())
        MPI_Irecv(rbuf[q].data(), int(rbuf[q].size()), MPI_DOUBLE, q, 7, MPI_COMM_WORLD, &req[q]);
    }
    for (int q = 0; q < size; ++q)
      if (!sbuf[q].empty())
        MPI_Isend(sbuf[q].data(), int(sbuf[q].size()), MPI_DOUBLE, q, 7, MPI_COMM_WORLD, &req[size + q]);
    MPI_Waitall(2 * size, req.data(), MPI_STATUSES_IGNORE);
  };
  double stamp = 0.0;
  auto rewrite = [&] {
    stamp += 1.0;
    for (auto& b : sbuf) std::fill(b.begin(), b.end(), stamp);
  };

  // Alternate, so that a busy machine slows every variant alike.
  double t_fwd = 1e30, t_rev = 1e30, t_mpi = 1e30, t_fresh = 1e30, t_pack = 1e30, t_unpack = 1e30;
  for (int r = 0; r < 4; ++r) {
    t_fwd = std::min(t_fwd, best_of(repeats, [&] { make_virtual_fine_dp(field, l); }));
    t_mpi = std::min(t_mpi, best_of(repeats, plain));
    t_fresh = std::min(t_fresh, best_of(repeats, plain, rewrite));
    if (!full) continue;
    t_rev = std::min(t_rev, best_of(repeats, [&] { make_virtual_reverse_dp(field, l); }));
    t_pack = std::min(t_pack, best_of(repeats, [&] { gather_virtual_fine_dp(column_view(field), l); }));
    t_unpack = std::min(t_unpack, best_of(repeats, [&] { scatter_virtual_fine_dp(column_view(field), l); }));
  }
  // What the gather reads: the cache lines that hold the owners' cells of
  // the emission lists, against the bytes it sends.
  std::int64_t lines_loc = 0, lines = 0;
  {
    std::vector<std::int64_t> line_of;
    for (int q = 1; q <= size; ++q) {
      const Communicator& c = a.emission(q, l);
      for (int ind = 1; ind <= twotondim; ++ind)
        for (std::int32_t i = 1; i <= c.ngrid; ++i)
          line_of.push_back(std::int64_t(iskip(ind) + c.igrid(i)) * std::int64_t(sizeof(double)) / 64);
    }
    std::sort(line_of.begin(), line_of.end());
    lines_loc = std::unique(line_of.begin(), line_of.end()) - line_of.begin();
  }
  MPI_Allreduce(&lines_loc, &lines, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  if (rank != 0) return;
  const double gb = double(ghost_bytes) / 1e9;
  if (!full) {
    std::printf("ghost exchange level %d: %.2f MB: make_virtual_fine_dp %.3g GB/s, plain MPI %.3g GB/s (%.2f), "
                "fresh data %.3g GB/s (%.2f)\n",
                l, double(ghost_bytes) / 1e6, gb / t_fwd, gb / t_mpi, t_mpi / t_fwd, gb / t_fresh, t_fresh / t_fwd);
    return;
  }
  auto line = [&](const char* what, double t) { std::printf("  %-38s %.6f s: %6.3g GB/s\n", what, t, gb / t); };
  std::printf("ghost exchange level %d, %d processes: %.1f MB of ghost cells per exchange\n", l, size,
              double(ghost_bytes) / 1e6);
  std::printf("  the gathers read %.1f MB of cache lines for them (%.2f times the bytes sent)\n",
              double(lines) * 64 / 1e6, double(lines) * 64 / double(ghost_bytes));
  line("make_virtual_fine_dp", t_fwd);
  line("make_virtual_reverse_dp", t_rev);
  line("plain MPI, same messages", t_mpi);
  line("plain MPI, same messages, fresh data", t_fresh);
  line("  gather alone (fine_dp)", t_pack);
  line("  scatter alone (buffered lists)", t_unpack);
  std::printf("  forward exchange / plain MPI: %.2f (fresh data: %.2f)\n", t_mpi / t_fwd, t_fresh / t_fwd);
}

}  // namespace

int main(int argc, char** argv) {
  const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
  MPI_Init(&argc, &argv);
  const benchsupport::World world = benchsupport::join_world();
  const int rank = world.rank, size = world.size;
  const int repeats = args.number("repeats");
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& rp = refine_parameters;
  p.levelmin = kLevel;
  p.nlevelmax = kLevel + 1;
  p.poisson = true;
  // A sphere of cells to refine, grown by the smoothing passes.
  rp.m_refine(kLevel) = 0.0;
  rp.r_refine(kLevel) = 0.6;
  rp.x_refine(kLevel) = rp.y_refine(kLevel) = rp.z_refine(kLevel) = 0.5;
  std::int32_t need = 0;
  for (int l = 1; l <= kLevel; ++l) need += 1 << (3 * (l - 1));
  p.ngridmax = need + 1000;
  init_amr();
  benchsupport::refine_uniform(kLevel);
  // The store as a run exchanges on it: laid out by a defragmentation, as
  // after every load balance.
  defrag();

  const std::int64_t cells = std::int64_t(twotondim) * a.numbtot(1, kLevel);

  // 1. Flagging pass.
  mark_cells();
  std::int64_t flagged = 0;
  const double t_flag = best_of(repeats, [&] { flag_fine(kLevel, 2); });
  {
    std::int64_t mine = amr_commons.nflag;
    MPI_Allreduce(&mine, &flagged, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  }
  if (rank == 0)
    std::printf("flag_fine level %d, %d processes: %lld cells (%lld flagged) in %.4f s: %.4g cells/s\n", kLevel,
                size, static_cast<long long>(cells), static_cast<long long>(flagged), t_flag, double(cells) / t_flag);

  // 2. Ghost exchanges of the benchmark level in full, then of two coarser
  // levels whose exchanges fit the caches.
  Array1<double> field(ncell());
  for (std::int32_t c = 1; c <= ncell(); ++c) field(c) = 1e-3 * c;
  for (int l : {kLevel, kLevel - 1, kLevel - 2}) exchanges(l, field, repeats, rank, size, l == kLevel);
  MPI_Finalize();
  return 0;
}
