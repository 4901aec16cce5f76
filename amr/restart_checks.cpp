#include "amr/restart_checks.hpp"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/timer.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel::restart_checks {

// The line that names the file and the process that found a problem in it.
std::string found_in(const std::string& name) {
  return free_line("Found in file " + name + " by process " + std::to_string(amr_commons.myid));
}


// A value of the file that no run writes: the file is damaged.
[[noreturn]] void damaged(const RecordReader& in, const std::string& what) {
  throw RecordFileError("Error reading file " + in.path() + ", record " + std::to_string(in.records_read()) + ": " +
                        what);
}

// Whether every process found the problem, so that all of them stop
// together. The first call is also joined by processes without a file. The files of one snapshot agree on what is checked here; when
// they do not (files of different runs mixed), the processes that found the
// problem say so and, since the sum told every process, all stop here.
bool found_by_all(bool bad, const std::string& name) {
  const std::int32_t n = allreduce<std::int32_t>(bad ? 1 : 0, MPI_SUM);
  if (n == amr_commons.ncpu) return true;
  if (n > 0) {
    if (bad) {
      log_all(free_line("Restart failed: the mesh files of this snapshot disagree between processes"));
      log_all(found_in(name));
    }
    clean_stop(STOP_ERROR);
  }
  return false;
}

// Bit pattern of a value, so that equal values compare equal whatever they
// hold (NaN included).
std::int64_t bits(double x) { return std::bit_cast<std::int64_t>(x); }

// FNV-1a over the bytes of a table.
std::int64_t table_hash(const std::vector<double>& v) {
  std::uint64_t h = 14695981039346656037ull;
  for (const double x : v) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    for (int b = 0; b < 8; ++b) {
      h ^= (u >> (8 * b)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  return static_cast<std::int64_t>(h);
}

// The run state that every process must hold alike: each process read it
// from its own file, and files of one snapshot agree. Files of different
// snapshots or a damaged file would otherwise let the processes step apart
// until their exchanges no longer match. On a difference every process
// learns it, the files that differ from the majority are named, and the run
// stops.
void agree_between_processes(const std::vector<SharedValue>& v, const std::string& name) {
  const auto& a = amr_commons;
  const int n = static_cast<int>(v.size());
  std::vector<std::int64_t> mine(v.size()), lo(v.size()), hi(v.size());
  for (int i = 0; i < n; ++i) mine[i] = v[i].bits;
  MPI_Allreduce(mine.data(), lo.data(), n, MPI_INT64_T, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(mine.data(), hi.data(), n, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
  if (lo == hi) return;

  // Which process holds what, for the message.
  std::vector<std::int64_t> all(static_cast<std::size_t>(n) * a.ncpu);
  MPI_Allgather(mine.data(), n, MPI_INT64_T, all.data(), n, MPI_INT64_T, MPI_COMM_WORLD);
  for (int i = 0; i < n; ++i) {
    if (lo[i] == hi[i]) continue;
    log(free_line(std::string("Restart failed: the mesh files of this snapshot hold different values of ") +
                  v[i].name));
    // A value held by more than half of the processes is taken as right.
    std::vector<std::int64_t> col(static_cast<std::size_t>(a.ncpu));
    for (int q = 0; q < a.ncpu; ++q) col[q] = all[static_cast<std::size_t>(q) * n + i];
    std::vector<std::int64_t> sorted = col;
    std::sort(sorted.begin(), sorted.end());
    const std::int64_t major = sorted[sorted.size() / 2];
    const bool has_major = 2 * std::count(col.begin(), col.end(), major) > a.ncpu;
    if (!has_major || mine[i] != major)
      log_all(free_line(std::string("File ") + name + " of process " + std::to_string(a.myid) + " holds " +
                        v[i].name + " = " + v[i].shown));
  }
  clean_stop(STOP_ERROR);
}

// The grids of this process's own lists against the level statistics of
// the snapshot: between the smallest and largest count of any process,
// and together making up each level. Files of two processes exchanged
// hold another process's grids as their own, each list a consistent tree.
void check_level_counts(const std::string& name, std::int32_t nlev_s) {
  const auto& a = amr_commons;
  std::vector<std::int32_t> own(static_cast<std::size_t>(nlev_s)), total(own.size());
  for (std::int32_t l = 1; l <= nlev_s; ++l) own[static_cast<std::size_t>(l - 1)] = a.numbl(a.myid, l);
  MPI_Allreduce(own.data(), total.data(), nlev_s, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  std::int32_t bad_level = 0;
  for (std::int32_t l = nlev_s; l >= 1; --l) {
    const std::int32_t m = own[static_cast<std::size_t>(l - 1)];
    if (m < a.numbtot(2, l) || m > a.numbtot(3, l) || total[static_cast<std::size_t>(l - 1)] != a.numbtot(1, l))
      bad_level = l;
  }
  if (allreduce_or(bad_level > 0)) {
    if (bad_level > 0) {
      const std::int32_t l = bad_level;
      log_all(free_line("Restart failed: file " + name + " holds " + std::to_string(own[l - 1]) +
                        " grids of its own on level " + std::to_string(l) + "; the snapshot has " +
                        std::to_string(a.numbtot(1, l)) + " in all, " + std::to_string(a.numbtot(2, l)) + " to " +
                        std::to_string(a.numbtot(3, l)) + " per process, and the files " +
                        std::to_string(total[l - 1]) + " in all"));
      log_all(found_in(name));
    }
    clean_stop(STOP_ERROR);
  }
}

// Every son names a grid whose father is that cell.
void check_sons(const RecordReader& in) {
  const auto& a = amr_commons;
  auto son_ok = [&](std::int32_t c) { return a.son(c) == 0 || a.father(a.son(c)) == c; };
  for (std::int32_t c = 1; c <= a.ncoarse; ++c)
    if (!son_ok(c)) damaged(in, "son of coarse cell " + std::to_string(c) + " has another father");
  for (std::int32_t g = 1; g <= a.ngrid_current; ++g)
    for (int ind = 1; ind <= twotondim; ++ind)
      if (!son_ok(iskip(ind) + g))
        damaged(in, "son of cell " + std::to_string(ind) + " of grid " + std::to_string(g) + " has another father");
}

std::vector<std::string> mismatch_reasons(std::int32_t ndim_s, const std::int32_t (&nxyz_s)[3], std::int32_t nlev_s,
                                          std::int32_t noutput_s, std::int32_t ngrid_s, std::int32_t nbound_s) {
  const auto& p = amr_parameters;
  const auto& bp = boundary_parameters;
  std::vector<std::string> out;
  const auto count = [](std::int32_t n) { return std::to_string(n); };
  if (ndim_s != ndim) out.push_back("The snapshot has " + count(ndim_s) + " dimensions, not " + count(ndim));
  const std::int32_t nxyz[3] = {p.nx, p.ny, p.nz};
  for (int d = 0; d < 3; ++d)
    if (nxyz_s[d] != nxyz[d])
      out.push_back(std::string("n") + "xyz"[d] + " = " + count(nxyz[d]) + " differs from the snapshot's " +
                    count(nxyz_s[d]) + ": the coarse cells must be the ones it holds");
  if (nbound_s != bp.nboundary)
    out.push_back("nboundary = " + count(bp.nboundary) + " differs from the snapshot's " + count(nbound_s) +
                  ": the boundary regions must be the ones it holds");
  if (nlev_s > p.nlevelmax)
    out.push_back("levelmax gives nlevelmax = " + count(p.nlevelmax) + ", below the snapshot's " + count(nlev_s) +
                  " levels");
  if (noutput_s > p.noutput)
    out.push_back("The run is shorter than the snapshot's: noutput = " + count(p.noutput) + " is below its " +
                  count(noutput_s) + " output times; give tout or aout (or tend/delta_tout, aend/delta_aout) at least " +
                  count(noutput_s) + " entries");
  if (ngrid_s > p.ngridmax)
    out.push_back("The snapshot holds " + count(ngrid_s) + " grids on this process, more than ngridmax = " +
                  count(p.ngridmax) + "; give a larger ngridtot or ngridmax");
  return out;
}

std::string replaced_output_times(const std::vector<double>& tout_s, const std::vector<double>& aout_s) {
  const auto& p = amr_parameters;
  for (std::size_t k = 0; k < tout_s.size(); ++k) {
    const std::int32_t i = static_cast<std::int32_t>(k) + 1;
    for (const auto& [key, stored, table] : {std::tuple{"tout", &tout_s, &p.tout}, std::tuple{"aout", &aout_s, &p.aout}}) {
      if (bits((*stored)[k]) == bits((*table)(i))) continue;
      return "The snapshot's " + std::to_string(tout_s.size()) + " output times stand for entries 1 to " +
             std::to_string(tout_s.size()) + " of this run's: the parameter file's " + key + "(" + std::to_string(i) + ") = " +
             exact_text((*table)(i)) + " is the snapshot's " + exact_text((*stored)[k]) + ", the first that differs";
    }
  }
  return {};
}

}  // namespace korvel::restart_checks
