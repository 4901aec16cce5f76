#include "amr/init_amr_restart.hpp"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/backup_amr.hpp"
#include "amr/bisection.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/build_comm.hpp"
#include "amr/cell_file.hpp"
#include "amr/output_schedule.hpp"
#include "amr/restart_checks.hpp"
#include "amr/run_state.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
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

using namespace restart_checks;

template <class T>
std::span<T> first(Array1<T>& x, long from, std::int64_t n) {
  return std::span<T>(&x(from), static_cast<std::size_t>(n));
}

// What the header tells of the stored mesh: the sizes every later record
// group is read by, and the output schedule.
struct MeshFileHeader {
  std::int32_t nlev_s = 0, ngm_s = 0, nbound_s = 0;
  std::int32_t noutput_s = 0, iout_s = 0, ifout_s = 0;
  std::vector<double> tout_s, aout_s;
};

// Header: the stored sizes (as local copies), the box size and the output
// schedule, checked against the run's settings.
MeshFileHeader read_header(RecordReader& in, const std::string& name) {
  auto& a = amr_commons;
  auto& p = amr_parameters;
  auto& r = run_state;
  const auto& bp = boundary_parameters;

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
    log(found_in(name));
  }
  if (found_by_all(bad_ncpu, name)) clean_stop(STOP_ERROR);

  std::int32_t noutput_s = 0, iout_s = 0, ifout_s = 0;
  in.record(noutput_s, iout_s, ifout_s);
  const bool bad_noutput = noutput_s > MAXOUT;
  if (bad_noutput) {
    log_all(free_line("Error: noutput>MAXOUT"));
    log_all(found_in(name));
  }
  if (found_by_all(bad_noutput, name)) clean_stop(STOP_ERROR);
  if (noutput_s < 0) damaged(in, "negative noutput " + std::to_string(noutput_s));
  std::vector<double> tout_s(static_cast<std::size_t>(noutput_s)), aout_s(tout_s.size());
  in.record(tout_s);
  in.record(aout_s);

  const bool bad_mesh = ndim_s != ndim || nx_s != p.nx || ny_s != p.ny || nz_s != p.nz ||
                        nbound_s != bp.nboundary || nlev_s > p.nlevelmax || noutput_s > p.noutput;
  const bool bad_grids = a.ngrid_current > p.ngridmax;
  if (bad_mesh || bad_grids) {
    log_all(free_line("File amr.tmp is not compatible with namelist"));
    log_all(free_line("         ndim   nx   ny   nz nlevelmax noutput   ngridmax nboundary"));
    log_all(fformat("(\"amr.tmp  =\",4(I4,1x),5x,I4,4x,I4,3x,I8)", ndim_s, nx_s, ny_s, nz_s, nlev_s, noutput_s,
                    a.ngrid_current, nbound_s));
    log_all(fformat("(\"namelist =\",4(I4,1x),5x,I4,4x,I4,3x,I8)", ndim, p.nx, p.ny, p.nz, p.nlevelmax, p.noutput,
                    p.ngridmax, bp.nboundary));
    for (const std::string& why : mismatch_reasons(ndim_s, {nx_s, ny_s, nz_s}, nlev_s, noutput_s, a.ngrid_current, nbound_s))
      log_all(free_line(why));
  }
  if (found_by_all(bad_mesh, name)) {
    log(free_line("Restart failed"));
    log_all(found_in(name));
    clean_stop(STOP_ERROR);
  }
  // Only the grid count: other processes may fit, and the reduction tells
  // them that one does not.
  if (allreduce_or(bad_grids)) {
    if (bad_grids) {
      log_all(free_line("Restart failed"));
      log_all(found_in(name));
    }
    clean_stop(STOP_ERROR);
  }
  // Sizes that no run writes; everything below is indexed by them.
  if (nlev_s < 1) damaged(in, "nlevelmax " + std::to_string(nlev_s) + " out of range");
  if (ngm_s < 1) damaged(in, "ngridmax " + std::to_string(ngm_s) + " out of range");
  if (a.ngrid_current < 0 || a.ngrid_current > ngm_s)
    damaged(in, "ngrid_current " + std::to_string(a.ngrid_current) + " out of range");
  if (iout_s < 1 || iout_s > MAXOUT + 1) damaged(in, "iout " + std::to_string(iout_s) + " out of range");
  if (ifout_s < 1) damaged(in, "ifout " + std::to_string(ifout_s) + " out of range");
  if (!(std::isfinite(p.boxlen) && p.boxlen > 0.0)) damaged(in, "boxlen " + real_text(p.boxlen) + " out of range");

  // Output schedule: the file's entries, the parameter file's beyond them.
  const std::string replaced = replaced_output_times(tout_s, aout_s);
  if (!replaced.empty()) log(free_line(replaced));
  std::copy(tout_s.begin(), tout_s.end(), &p.tout(1));
  std::copy(aout_s.begin(), aout_s.end(), &p.aout(1));
  r.iout = iout_s;
  r.ifout = std::min(ifout_s, p.nrestart + 1);
  return {nlev_s, ngm_s, nbound_s, noutput_s, iout_s, ifout_s, std::move(tout_s), std::move(aout_s)};
}

// Run state; levels finer than the file's keep time steps 0. Every process
// must have read the same.
void read_run_state(RecordReader& in, const std::string& name, const MeshFileHeader& s) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& r = run_state;

  in.record(a.t);
  auto dtold = first(a.dtold, 1, s.nlev_s), dtnew = first(a.dtnew, 1, s.nlev_s);
  in.record(dtold);
  in.record(dtnew);
  in.record(a.nstep, a.nstep_coarse);
  a.nstep_coarse_old = a.nstep_coarse;
  r.resume_diagnostics = a.nstep_coarse >= 0;
  in.record(r.einit, r.mass_tot_0, r.rho_tot);
  in.record(a.omega_m, a.omega_l, a.omega_k, a.omega_b, a.h0, a.aexp_ini, a.boxlen_ini);
  in.record(a.aexp, a.hexp, a.aexp_old, r.epot_tot_int, r.epot_tot_old);
  double mass_sph = 0.0;
  in.record(mass_sph);
  if (p.cosmo) amr_commons.mass_sph = mass_sph;
  if (!std::isfinite(a.t)) damaged(in, "t " + real_text(a.t) + " is not a number");
  for (const double dt : dtold)
    if (!(std::isfinite(dt) && dt >= 0.0)) damaged(in, "time step dtold " + real_text(dt) + " out of range");
  for (const double dt : dtnew)
    if (!(std::isfinite(dt) && dt >= 0.0)) damaged(in, "time step dtnew " + real_text(dt) + " out of range");
  if (!(std::isfinite(a.aexp) && a.aexp > 0.0)) damaged(in, "aexp " + real_text(a.aexp) + " out of range");
  agree_between_processes({{"boxlen", bits(p.boxlen), exact_text(p.boxlen)},
                           {"noutput", s.noutput_s, std::to_string(s.noutput_s)},
                           {"iout", s.iout_s, std::to_string(s.iout_s)},
                           {"ifout", s.ifout_s, std::to_string(s.ifout_s)},
                           {"tout", table_hash(s.tout_s), "a different table"},
                           {"aout", table_hash(s.aout_s), "a different table"},
                           {"t", bits(a.t), exact_text(a.t)},
                           {"nstep", a.nstep, std::to_string(a.nstep)},
                           {"nstep_coarse", a.nstep_coarse, std::to_string(a.nstep_coarse)},
                           {"aexp", bits(a.aexp), exact_text(a.aexp)}},
                          name);
  // A run made longer goes on with the first output time of its own tables
  // that the snapshot has not reached.
  r.iout = resumed_output_index(s.iout_s);

  log(free_line("Restarting at t=", a.t, " nstep_coarse=", a.nstep_coarse));
}

// Grid lists of the stored levels; finer levels stay empty.
void read_level_lists(RecordReader& in, const MeshFileHeader& s) {
  auto& a = amr_commons;
  const auto& bp = boundary_parameters;
  const std::int32_t nlev_s = s.nlev_s, nbound_s = s.nbound_s;

  const std::int64_t nlists = std::int64_t{a.ncpu} * nlev_s;
  auto headl = std::span<std::int32_t>(a.headl.data(), static_cast<std::size_t>(nlists));
  auto taill = std::span<std::int32_t>(a.taill.data(), static_cast<std::size_t>(nlists));
  auto numbl = std::span<std::int32_t>(a.numbl.data(), static_cast<std::size_t>(nlists));
  auto numbtot = std::span<std::int32_t>(a.numbtot.data(), static_cast<std::size_t>(10 * nlev_s));
  in.record(headl);
  in.record(taill);
  in.record(numbl);
  in.record(numbtot);
  if (bp.simple_boundary) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(nbound_s) * static_cast<std::size_t>(nlev_s));
    for (Array2<std::int32_t>* x : {&a.headb, &a.tailb, &a.numbb}) {
      in.record(v);
      std::size_t k = 0;
      for (std::int32_t l = 1; l <= nlev_s; ++l)
        for (std::int32_t b = 1; b <= nbound_s; ++b) (*x)(b, l) = v[k++];
    }
  }
}

// Free list: the grids after the compact used ones, linked as the fresh
// store left them; a store filled completely has none.
void read_free_list(RecordReader& in) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;

  std::int32_t headf_s = 0, tailf_s = 0, numbf_s = 0;
  in.record(headf_s, tailf_s, numbf_s, a.used_mem, a.used_mem_tot);
  const std::int32_t n = a.ngrid_current;
  a.grid_high = n;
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
}

// Domain decomposition: the ordering, then its bisection tree or the domain
// bounds of its keys.
void read_domains(RecordReader& in, const std::string& name, std::int32_t nlev_s) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;

  std::string ordering(ordering_length, ' ');
  in.record(ordering);
  const bool bad_ordering = ordering != ordering_record(p.ordering);
  if (bad_ordering) {
    log(free_line("Ordering is uncompatible"));
    log(found_in(name));
  }
  if (found_by_all(bad_ordering, name)) clean_stop(STOP_ERROR);
  if (p.ordering_kind == Ordering::Bisection) {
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
    // Hilbert keys live on a lattice of 2^(nlevelmax+1) points per coarse
    // cell. Each level added below the stored one splits every lattice cell
    // into 8 whose keys continue the parent's key by one octant digit, so the
    // stored domain bounds scale by 8 per level (exactly: a power of two).
    if (p.ordering_kind == Ordering::Hilbert && nlev_s < p.nlevelmax)
      for (double& k : bound_key) k = std::ldexp(k, 3 * (p.nlevelmax - nlev_s));
    // Owners are looked up by bisection over the bounds, which needs them
    // in order.
    for (std::int32_t d = 1; d <= a.ndomain; ++d)
      if (!(a.bound_key(d - 1) <= a.bound_key(d))) damaged(in, "domain bounds out of order at " + std::to_string(d));
  }
}

// Coarse cells.
void read_coarse_cells(RecordReader& in) {
  auto& a = amr_commons;
  const std::int32_t n = a.ngrid_current;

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
}

// The grid blocks of one level list after another: the values of the list's
// grids, scattered through their grid numbers.
//
// The tree is checked as it is read, at a cost linear in the grids: a grid
// is its father cell's son and sits at that cell's centre, its father and
// neighbours are cells of the level above, the grids of a process's list
// refine cells that process owns, and a grid of this process's own lists
// has all six neighbours (grid creation never makes one without them).
struct GridBlockReader {
  RecordReader& in;
  std::int32_t ngm_s;                  // ngridmax of the file
  std::int32_t n;                      // grids in use (ngrid_current)
  std::vector<std::int32_t> level_of;  // level of each grid read so far, 0 before
  std::vector<std::int32_t> grids, ibuf;
  std::vector<double> rbuf;

  GridBlockReader(RecordReader& reader, std::int32_t ngm)
      : in(reader), ngm_s(ngm), n(amr_commons.ngrid_current), level_of(static_cast<std::size_t>(n) + 1, 0) {}

  // Cell references of the stored layout: a fine cell names a used grid.
  bool cell_ok(std::int32_t v, bool fine) const {
    const auto& a = amr_commons;
    if (v >= 1 && v <= a.ncoarse) return !fine;
    if (v <= a.ncoarse) return false;
    const std::int64_t pos = (std::int64_t{v} - a.ncoarse - 1) / ngm_s;
    const std::int64_t grid = std::int64_t{v} - a.ncoarse - pos * ngm_s;
    return pos < twotondim && grid <= n;
  }
  // The same cell in the run's layout, when ngridmax differs from the file's.
  std::int32_t renumber(std::int32_t v) const {
    const auto& a = amr_commons;
    const auto& p = amr_parameters;
    const bool relayout = ngm_s != p.ngridmax;
    if (!relayout || v <= a.ncoarse) return v;
    const std::int64_t pos = (std::int64_t{v} - a.ncoarse - 1) / ngm_s;
    const std::int64_t grid = std::int64_t{v} - a.ncoarse - pos * ngm_s;
    return static_cast<std::int32_t>(a.ncoarse + pos * p.ngridmax + grid);
  }

  std::int32_t grid_of(std::int32_t c) const {
    return (c - amr_commons.ncoarse - 1) % amr_parameters.ngridmax + 1;
  }
  bool cell_of_level(std::int32_t c, std::int32_t l) const {
    const auto& a = amr_commons;
    if (l == 0) return c >= 1 && c <= a.ncoarse;
    return c > a.ncoarse && level_of[static_cast<std::size_t>(grid_of(c))] == l;
  }
  // Centre of cell c of level l along axis d, in coarse-cell units.
  double cell_centre(std::int32_t c, std::int32_t l, int d) const {
    const auto& a = amr_commons;
    const auto& p = amr_parameters;
    if (l == 0) {
      const std::int32_t nxy = p.nx * p.ny;
      const std::int32_t k = c - 1;
      const std::int32_t i3[3] = {k % p.nx, (k % nxy) / p.nx, k / nxy};
      return i3[d - 1] + 0.5;
    }
    const std::int32_t ind = (c - a.ncoarse - 1) / p.ngridmax + 1;
    const int bit = ((ind - 1) >> (d - 1)) & 1;
    return a.xg(grid_of(c), d) + (bit - 0.5) * std::ldexp(1.0, -l);
  }
  // Whether cell w of level l is the neighbour of cell f in direction j
  // (-x, +x, -y, +y, -z, +z): one cell width away along that axis, across
  // the periodic coarse lattice, and level with it along the others.
  bool is_neighbour(std::int32_t w, std::int32_t f, std::int32_t l, int j) const {
    const auto& p = amr_parameters;
    const std::int32_t nside[3] = {p.nx, p.ny, p.nz};
    const int axis = (j + 1) / 2;
    const double dx = std::ldexp(1.0, -l);
    for (int d = 1; d <= ndim; ++d) {
      const double cw = cell_centre(w, l, d), cf = cell_centre(f, l, d);
      if (d != axis) {
        if (cw != cf) return false;
        continue;
      }
      double want = j % 2 == 1 ? cf - dx : cf + dx;
      if (want < 0.0) want += nside[d - 1];
      if (want > nside[d - 1]) want -= nside[d - 1];
      if (cw != want) return false;
    }
    return true;
  }

  // The block of list ibound of level ilevel, m >= 1 grids from head to tail.
  void read_list(std::int32_t ilevel, std::int32_t ibound, std::int32_t head, std::int32_t tail, std::int32_t m,
                 const std::string& list) {
    auto& a = amr_commons;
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
    read_fathers(ilevel, ibound, list);
    read_neighbours(ilevel, ibound, list);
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
  }

  // Father cells of the list's grids.
  void read_fathers(std::int32_t ilevel, std::int32_t ibound, const std::string& list) {
    auto& a = amr_commons;
    in.record(ibuf);
    for (std::size_t i = 0; i < grids.size(); ++i) {
      const std::int32_t g = grids[i];
      if (!cell_ok(ibuf[i], ilevel > 1)) damaged(in, "father of grid " + std::to_string(g) + " out of range");
      if (a.father(g) != 0) damaged(in, "grid " + std::to_string(g) + " listed twice");
      const std::int32_t f = renumber(ibuf[i]);
      a.father(g) = f;
      level_of[static_cast<std::size_t>(g)] = ilevel;
      const std::string grid = "grid " + std::to_string(g) + " of " + list;
      if (!cell_of_level(f, ilevel - 1))
        damaged(in, "father of " + grid + " is not a cell of level " + std::to_string(ilevel - 1));
      if (a.son(f) != g) damaged(in, "father cell of " + grid + " does not hold it as its son");
      for (int d = 1; d <= ndim; ++d)
        if (a.xg(g, d) != cell_centre(f, ilevel - 1, d))
          damaged(in, grid + " is not at the centre of its father cell");
      if (ibound <= a.ncpu && a.cpu_map(f) != ibound)
        damaged(in, grid + " refines a cell of process " + std::to_string(a.cpu_map(f)));
    }
  }

  // Neighbour cells of the list's grids, one direction after another.
  void read_neighbours(std::int32_t ilevel, std::int32_t ibound, const std::string& list) {
    auto& a = amr_commons;
    for (int j = 1; j <= twondim; ++j) {
      in.record(ibuf);
      for (std::size_t i = 0; i < grids.size(); ++i) {
        const std::int32_t v = ibuf[i];
        if (v != 0 && !cell_ok(v, ilevel > 1))
          damaged(in, "neighbour of grid " + std::to_string(grids[i]) + " out of range");
        const std::int32_t w = renumber(v);
        if (w != 0 && !cell_of_level(w, ilevel - 1))
          damaged(in, "neighbour of grid " + std::to_string(grids[i]) + " of " + list + " is not a cell of level " +
                          std::to_string(ilevel - 1));
        if (w != 0 && !is_neighbour(w, a.father(grids[i]), ilevel - 1, j))
          damaged(in, "neighbour " + std::to_string(j) + " of grid " + std::to_string(grids[i]) + " of " + list +
                          " does not touch its father cell");
        if (w == 0 && ibound == a.myid)
          damaged(in, "grid " + std::to_string(grids[i]) + " of this process's " + list + " lacks a neighbour");
        a.nbor(grids[i], j) = w;
      }
    }
  }
};

// Grid blocks: values scattered through the grid numbers of each list.
void read_grid_blocks(RecordReader& in, const MeshFileHeader& s) {
  const auto& a = amr_commons;
  const std::int32_t nlev_s = s.nlev_s, nbound_s = s.nbound_s, n = a.ngrid_current;

  GridBlockReader blocks(in, s.ngm_s);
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
      blocks.read_list(ilevel, ibound, head, tail, m, list);
      nread += m;
    }
  }
  // The free list starts after ngrid_current: every grid below must be in use.
  if (nread != n)
    damaged(in, "the lists hold " + std::to_string(nread) + " grids, ngrid_current is " + std::to_string(n));
}

// Reads the mesh file, record group by record group, each checked as it is
// read; the collective end (barrier, exchange lists) is the caller's.
void read_mesh_file(const std::string& name) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;

  RecordReader in(name);
  if (p.debug) log_all(free_line("amr.tmp opened for processor ", a.myid));

  const MeshFileHeader s = read_header(in, name);
  read_run_state(in, name, s);
  amr_commons.trestart = amr_commons.t;
  read_level_lists(in, s);
  read_free_list(in);
  read_domains(in, name, s.nlev_s);
  read_coarse_cells(in);
  read_grid_blocks(in, s);
  check_level_counts(name, s.nlev_s);
  check_sons(in);
}

}  // namespace

void read_amr_restart() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const std::string name = amr_restart_file_name();

  // A snapshot of fewer processes lacks the files of the last ones. Those
  // processes join, as processes that found a fault, the first check of the
  // others (the process count in the header, which process 1 reports), so
  // that all of them stop together.
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) {
    log_all(free_line("Restart failed:"));
    log_all(free_line("File " + name + " not found"));
    allreduce<std::int32_t>(1, MPI_SUM);
    clean_stop(STOP_ERROR);
  }
  try {
    read_mesh_file(name);
  } catch (const RecordFileError& e) {
    log_all(free_line("Error - Could not read " + name));
    log_all(e.what());
    log_all(found_in(name));
    abort_run();
  }
  if (p.debug) log_all(free_line("amr.tmp read for processor ", a.myid));
  MPI_Barrier(MPI_COMM_WORLD);
  if (p.verbose) log(free_line("AMR backup files read completed"));

  for (std::int32_t l = 1; l <= p.nlevelmax; ++l) build_comm(l);
}

}  // namespace korvel
