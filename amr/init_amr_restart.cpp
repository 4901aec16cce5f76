#include <mpi.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/bisection.hpp"
#include "amr/build_comm.hpp"
#include "amr/restart_amr.hpp"
#include "amr/run_state.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

namespace korvel {

std::string amr_restart_file_name() {
  const std::string nchar = title(amr_parameters.nrestart);
  return "output_" + nchar + "/amr_" + nchar + ".out" + title(amr_commons.myid);
}

namespace {

// A value of the file that no run writes: the file is damaged.
[[noreturn]] void damaged(const RecordReader& in, const std::string& what) {
  throw RecordFileError("Error reading file " + in.path() + ", record " + std::to_string(in.records_read()) + ": " +
                        what);
}

// Whether every process found the problem, so that all of them stop
// together. The files of one snapshot agree on what is checked here; when
// they do not (files of different runs mixed), the processes that found the
// problem end the run by an abort instead of waiting for the others.
bool found_by_all(bool bad) {
  const std::int32_t n = allreduce<std::int32_t>(bad ? 1 : 0, MPI_SUM);
  if (n == amr_commons.ncpu) return true;
  if (bad) {
    log_all(free_line("Restart failed: the mesh files of this snapshot disagree between processes"));
    abort_run();
  }
  return false;
}

template <class T>
std::span<T> first(Array1<T>& x, long from, std::int64_t n) {
  return std::span<T>(&x(from), static_cast<std::size_t>(n));
}

// Reads the mesh file; the collective end (barrier, exchange lists) is the
// caller's.
void read_mesh_file(const std::string& name) {
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& r = run_state;
  const auto& h = hydro_parameters;

  RecordReader in(name);
  if (p.debug) log_all(free_line("amr.tmp opened for processor ", a.myid));

  // Header, stored sizes as local copies.
  std::int32_t ncpu_s = 0, ndim_s = 0, nx_s = 0, ny_s = 0, nz_s = 0, nlev_s = 0, ngm_s = 0, nbound_s = 0;
  in.record(ncpu_s);
  in.record(ndim_s);
  in.record(nx_s, ny_s, nz_s);
  in.record(nlev_s);
  in.record(ngm_s);
  in.record(nbound_s);
  in.record(a.ngrid_current);
  in.record(p.boxlen);
  // The coarse-cell side follows the box size of the file.
  a.scale = p.boxlen / double(p.icoarse_max - p.icoarse_min + 1);
  a.bisec_res = a.bisec_nres > 0 ? a.scale / a.bisec_nres : 0.0;

  const bool bad_ncpu = ncpu_s != a.ncpu;
  if (bad_ncpu) {
    log(free_line("Number of processes not compatible"));
    log(free_line("ncpu should be set equal to", ncpu_s));
  }
  if (found_by_all(bad_ncpu)) clean_stop(STOP_ERROR);

  std::int32_t noutput_s = 0, iout_s = 0, ifout_s = 0;
  in.record(noutput_s, iout_s, ifout_s);
  const bool bad_noutput = noutput_s > MAXOUT;
  if (bad_noutput) log_all(free_line("Error: noutput>MAXOUT"));
  if (found_by_all(bad_noutput)) clean_stop(STOP_ERROR);
  if (noutput_s < 0) damaged(in, "negative noutput " + std::to_string(noutput_s));
  std::vector<double> tout_s(static_cast<std::size_t>(noutput_s)), aout_s(tout_s.size());
  in.record(tout_s);
  in.record(aout_s);

  const bool bad_mesh = ndim_s != ndim || nx_s != p.nx || ny_s != p.ny || nz_s != p.nz ||
                        nbound_s != h.nboundary || nlev_s > p.nlevelmax || noutput_s > p.noutput;
  const bool bad_grids = a.ngrid_current > p.ngridmax;
  if (bad_mesh || bad_grids) {
    log_all(free_line("File amr.tmp is not compatible with namelist"));
    log_all(free_line("         ndim   nx   ny   nz nlevelmax noutput   ngridmax nboundary"));
    log_all(fformat("(\"amr.tmp  =\",4(I4,1x),5x,I4,4x,I4,3x,I8)", ndim_s, nx_s, ny_s, nz_s, nlev_s, noutput_s,
                    a.ngrid_current, nbound_s));
    log_all(fformat("(\"namelist =\",4(I4,1x),5x,I4,4x,I4,3x,I8)", ndim, p.nx, p.ny, p.nz, p.nlevelmax, p.noutput,
                    p.ngridmax, h.nboundary));
  }
  if (found_by_all(bad_mesh)) {
    log(free_line("Restart failed"));
    clean_stop(STOP_ERROR);
  }
  if (bad_grids) {
    // Only the grid count: other processes may fit, so this one ends the run.
    log_all(free_line("Restart failed"));
    abort_run();
  }
  // Sizes that no run writes; everything below is indexed by them.
  if (nlev_s < 1) damaged(in, "nlevelmax " + std::to_string(nlev_s) + " out of range");
  if (ngm_s < 1) damaged(in, "ngridmax " + std::to_string(ngm_s) + " out of range");
  if (a.ngrid_current < 0 || a.ngrid_current > ngm_s)
    damaged(in, "ngrid_current " + std::to_string(a.ngrid_current) + " out of range");
  if (iout_s < 1 || iout_s > MAXOUT + 1) damaged(in, "iout " + std::to_string(iout_s) + " out of range");
  if (ifout_s < 1) damaged(in, "ifout " + std::to_string(ifout_s) + " out of range");

  // Output schedule: the file's entries, the parameter file's beyond them.
  std::copy(tout_s.begin(), tout_s.end(), &p.tout(1));
  std::copy(aout_s.begin(), aout_s.end(), &p.aout(1));
  r.iout = iout_s;
  r.ifout = std::min(ifout_s, p.nrestart + 1);

  // Run state; levels finer than the file's keep time steps 0.
  in.record(a.t);
  auto dtold = first(a.dtold, 1, nlev_s), dtnew = first(a.dtnew, 1, nlev_s);
  in.record(dtold);
  in.record(dtnew);
  in.record(a.nstep, a.nstep_coarse);
  a.nstep_coarse_old = a.nstep_coarse;
  in.record(r.einit, r.mass_tot_0, r.rho_tot);
  in.record(a.omega_m, a.omega_l, a.omega_k, a.omega_b, a.h0, a.aexp_ini, a.boxlen_ini);
  in.record(a.aexp, a.hexp, a.aexp_old, r.epot_tot_int, r.epot_tot_old);
  double mass_sph = 0.0;
  in.record(mass_sph);
  if (p.cosmo) hydro_parameters.mass_sph = mass_sph;

  log(free_line("Restarting at t=", a.t, " nstep_coarse=", a.nstep_coarse));

  // Movie frame to continue from.
  a.trestart = a.t;
  if (p.imovout > 0) {
    if (p.imovout > 1) {
      const bool by_aexp = p.aendmov > 0;
      const double key = by_aexp ? a.aexp : a.t;
      const Array1<double>& table = by_aexp ? p.amovout : p.tmovout;
      for (std::int32_t i = 2; i <= p.imovout; ++i)
        if (table(i - 1) < key && key < table(i)) p.imov = i;
    }
    // A frame number outside the tables (set so in the parameter file) has
    // no time to show.
    if (p.imov >= 0 && p.imov <= p.imovout) {
      if (p.aendmov > 0)
        log(free_line("Frame number, aexp ", p.imov, p.amovout(p.imov)));
      else
        log(free_line("Frame number, t ", p.imov, p.tmovout(p.imov)));
    }
  }

  // Grid lists of the stored levels; finer levels stay empty.
  const std::int64_t nlists = std::int64_t{a.ncpu} * nlev_s;
  auto headl = std::span<std::int32_t>(a.headl.data(), static_cast<std::size_t>(nlists));
  auto taill = std::span<std::int32_t>(a.taill.data(), static_cast<std::size_t>(nlists));
  auto numbl = std::span<std::int32_t>(a.numbl.data(), static_cast<std::size_t>(nlists));
  auto numbtot = std::span<std::int32_t>(a.numbtot.data(), static_cast<std::size_t>(10 * nlev_s));
  in.record(headl);
  in.record(taill);
  in.record(numbl);
  in.record(numbtot);
  if (h.simple_boundary) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(nbound_s) * static_cast<std::size_t>(nlev_s));
    for (Array2<std::int32_t>* x : {&a.headb, &a.tailb, &a.numbb}) {
      in.record(v);
      std::size_t k = 0;
      for (std::int32_t l = 1; l <= nlev_s; ++l)
        for (std::int32_t b = 1; b <= nbound_s; ++b) (*x)(b, l) = v[k++];
    }
  }

  // Free list: the grids after the compact used ones, linked as the fresh
  // store left them; a store filled completely has none.
  std::int32_t headf_s = 0, tailf_s = 0, numbf_s = 0;
  in.record(headf_s, tailf_s, numbf_s, a.used_mem, a.used_mem_tot);
  const std::int32_t n = a.ngrid_current;
  if (n < p.ngridmax) {
    a.headf = n + 1;
    a.tailf = p.ngridmax;
    a.numbf = p.ngridmax - n;
    a.prev(a.headf) = 0;
    a.next(a.tailf) = 0;
  } else {
    a.headf = a.tailf = 0;
    a.numbf = 0;
  }

  std::string ordering(ordering_length, ' ');
  in.record(ordering);
  const bool bad_ordering = ordering != ordering_record(p.ordering);
  if (bad_ordering) log(free_line("Ordering is uncompatible"));
  if (found_by_all(bad_ordering)) clean_stop(STOP_ERROR);
  if (p.ordering == "bisection") {
    auto& b = bisection;
    in.record(b.bisec_wall);
    in.record(b.bisec_next);
    in.record(b.bisec_indx);
    if (!bisection_tree_is_valid()) damaged(in, "bisection tree not that of " + std::to_string(a.ncpu) + " processes");
    in.record(b.bisec_cpubox_min);
    in.record(b.bisec_cpubox_max);
    b.bisec_root = 1;
  } else {
    auto bound_key = first(a.bound_key, 0, std::int64_t{a.ndomain} + 1);
    in.record(bound_key);
  }

  // Coarse cells.
  auto son_c = first(a.son, 1, a.ncoarse), flag1_c = first(a.flag1, 1, a.ncoarse),
       cpu_c = first(a.cpu_map, 1, a.ncoarse);
  in.record(son_c);
  in.record(flag1_c);
  in.record(cpu_c);
  for (std::int32_t c = 1; c <= a.ncoarse; ++c) {
    if (a.son(c) < 0 || a.son(c) > n) damaged(in, "son of coarse cell " + std::to_string(c) + " out of range");
    if (a.cpu_map(c) < 0 || a.cpu_map(c) > a.ncpu)
      damaged(in, "owner of coarse cell " + std::to_string(c) + " out of range");
  }

  // Cell references of the stored layout: a fine cell names a used grid.
  const bool relayout = ngm_s != p.ngridmax;
  auto cell_ok = [&](std::int32_t v, bool fine) {
    if (v >= 1 && v <= a.ncoarse) return !fine;
    if (v <= a.ncoarse) return false;
    const std::int64_t pos = (std::int64_t{v} - a.ncoarse - 1) / ngm_s;
    const std::int64_t grid = std::int64_t{v} - a.ncoarse - pos * ngm_s;
    return pos < twotondim && grid <= n;
  };
  auto renumber = [&](std::int32_t v) {
    if (!relayout || v <= a.ncoarse) return v;
    const std::int64_t pos = (std::int64_t{v} - a.ncoarse - 1) / ngm_s;
    const std::int64_t grid = std::int64_t{v} - a.ncoarse - pos * ngm_s;
    return static_cast<std::int32_t>(a.ncoarse + pos * p.ngridmax + grid);
  };

  // Grid blocks: values scattered through the grid numbers of each list.
  std::vector<std::int32_t> grids, ibuf;
  std::vector<double> rbuf;
  std::int64_t nread = 0;
  for (std::int32_t ilevel = 1; ilevel <= nlev_s; ++ilevel) {
    for (std::int32_t ibound = 1; ibound <= a.ncpu + nbound_s; ++ibound) {
      std::int32_t head = 0, m = 0;
      mesh_file_list(ilevel, ibound, head, m);
      const std::int32_t tail = ibound <= a.ncpu ? a.taill(ibound, ilevel) : a.tailb(ibound - a.ncpu, ilevel);
      const std::string list = "list " + std::to_string(ibound) + " of level " + std::to_string(ilevel);
      if (m < 0 || m > n - nread) damaged(in, "grid count of " + list + " out of range");
      if (m == 0) {
        if (head != 0 || tail != 0) damaged(in, "empty " + list + " with a head or tail");
        continue;
      }
      grids.resize(static_cast<std::size_t>(m));
      ibuf.resize(grids.size());
      rbuf.resize(grids.size());
      in.record(grids);
      for (const std::int32_t g : grids)
        if (g < 1 || g > n) damaged(in, "grid number " + std::to_string(g) + " outside 1..ngrid_current");
      if (grids.front() != head || grids.back() != tail) damaged(in, "head or tail of " + list + " differs");

      // Links: the list order of the grid numbers.
      in.record(ibuf);
      for (std::size_t i = 0; i < grids.size(); ++i) {
        if (ibuf[i] != (i + 1 < grids.size() ? grids[i + 1] : 0)) damaged(in, "broken links in " + list);
        a.next(grids[i]) = ibuf[i];
      }
      in.record(ibuf);
      for (std::size_t i = 0; i < grids.size(); ++i) {
        if (ibuf[i] != (i > 0 ? grids[i - 1] : 0)) damaged(in, "broken links in " + list);
        a.prev(grids[i]) = ibuf[i];
      }
      for (int d = 1; d <= ndim; ++d) {
        in.record(rbuf);
        for (std::size_t i = 0; i < grids.size(); ++i) a.xg(grids[i], d) = rbuf[i];
      }
      in.record(ibuf);
      for (std::size_t i = 0; i < grids.size(); ++i) {
        const std::int32_t g = grids[i];
        if (!cell_ok(ibuf[i], ilevel > 1)) damaged(in, "father of grid " + std::to_string(g) + " out of range");
        if (a.father(g) != 0) damaged(in, "grid " + std::to_string(g) + " listed twice");
        a.father(g) = renumber(ibuf[i]);
      }
      for (int j = 1; j <= twondim; ++j) {
        in.record(ibuf);
        for (std::size_t i = 0; i < grids.size(); ++i) {
          const std::int32_t v = ibuf[i];
          if (v != 0 && !cell_ok(v, ilevel > 1))
            damaged(in, "neighbour of grid " + std::to_string(grids[i]) + " out of range");
          a.nbor(grids[i], j) = renumber(v);
        }
      }
      for (int ind = 1; ind <= twotondim; ++ind) {
        in.record(ibuf);
        for (std::size_t i = 0; i < grids.size(); ++i) {
          if (ibuf[i] < 0 || ibuf[i] > n) damaged(in, "son of grid " + std::to_string(grids[i]) + " out of range");
          a.son(iskip(ind) + grids[i]) = ibuf[i];
        }
      }
      for (int ind = 1; ind <= twotondim; ++ind) {
        in.record(ibuf);
        for (std::size_t i = 0; i < grids.size(); ++i) {
          if (ibuf[i] < 0 || ibuf[i] > a.ncpu)
            damaged(in, "owner of a cell of grid " + std::to_string(grids[i]) + " out of range");
          a.cpu_map(iskip(ind) + grids[i]) = ibuf[i];
        }
      }
      for (int ind = 1; ind <= twotondim; ++ind) {
        in.record(ibuf);
        for (std::size_t i = 0; i < grids.size(); ++i) a.flag1(iskip(ind) + grids[i]) = ibuf[i];
      }
      nread += m;
    }
  }
  // The free list starts after ngrid_current: every grid below must be in use.
  if (nread != n)
    damaged(in, "the lists hold " + std::to_string(nread) + " grids, ngrid_current is " + std::to_string(n));
}

}  // namespace

void read_amr_restart() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::string name = amr_restart_file_name();

  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) {
    log_all(free_line("Restart failed:"));
    log_all(free_line("File " + name + " not found"));
    abort_run();
  }
  try {
    read_mesh_file(name);
  } catch (const RecordFileError& e) {
    log_all(free_line("Error - Could not read " + name));
    log_all(e.what());
    abort_run();
  }
  if (p.debug) log_all(free_line("amr.tmp read for processor ", a.myid));
  MPI_Barrier(MPI_COMM_WORLD);
  if (p.verbose) log(free_line("AMR backup files read completed"));

  for (std::int32_t l = 1; l <= p.nlevelmax; ++l) build_comm(l);
}

}  // namespace korvel
