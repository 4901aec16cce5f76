/*
 * Writes one process's mesh file as a sequence of records: sizes and run state first, then the
 * level list heads, tails and counts, the ordering with its decomposition data, the coarse cells,
 * and finally the grids of every level and list. Grid and cell numbers go through FileNumbers
 * before writing, so the file holds the file's numbering and not the store's. Any RecordFileError
 * raised between opening and commit ends the run through abort_on_file_error.
 */
#include "amr/backup_amr.hpp"

#include <span>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_file.hpp"
#include "amr/defrag.hpp"
#include "amr/run_state.hpp"
#include "amr/units.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

namespace korvel {

// A 9-character ordering becomes those 9 characters followed by 119 blanks; a longer one keeps
// only its first ordering_length characters.
std::string ordering_record(const std::string& ordering) {
  std::string s = ordering.substr(0, ordering_length);
  s.resize(ordering_length, ' ');
  return s;
}

namespace {

// Rows 1..nrow of every column of a (rows, nlevelmax) table, first index fastest.
std::vector<std::int32_t> leading_rows(const Array2<std::int32_t>& x, std::int32_t nrow, std::int32_t ncol) {
  std::vector<std::int32_t> v;
  v.reserve(static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol));
  // For nrow 2 and ncol 3 the order is x(1,1), x(2,1), x(1,2), x(2,2), x(1,3), x(2,3).
  for (std::int32_t j = 1; j <= ncol; ++j)
    for (std::int32_t i = 1; i <= nrow; ++i) v.push_back(x(i, j));
  return v;
}

}  // namespace

void backup_amr(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& bp = boundary_parameters;
  const auto& r = run_state;
  if (p.verbose) log(free_line("Entering backup_amr"));

  const std::string name = process_file_name(filename);

  const std::int32_t nlev = p.nlevelmax;
  const std::int32_t nbound = bp.nboundary;
  try {
    RecordWriter out(name);
    out.record(std::int32_t{a.ncpu});
    out.record(std::int32_t{ndim});
    out.record(p.nx, p.ny, p.nz);
    out.record(nlev);
    out.record(p.ngridmax);
    out.record(nbound);
    out.record(a.ngrid_current);
    out.record(p.boxlen);
    out.record(p.noutput, r.iout, r.ifout);
    // The time arrays are 1-based, so each span starts at element 1 and covers noutput values.
    out.record(std::span<const double>(&p.tout(1), static_cast<std::size_t>(p.noutput)));
    out.record(std::span<const double>(&p.aout(1), static_cast<std::size_t>(p.noutput)));
    out.record(a.t);
    out.record(std::span<const double>(&a.dtold(1), static_cast<std::size_t>(nlev)));
    out.record(std::span<const double>(&a.dtnew(1), static_cast<std::size_t>(nlev)));
    out.record(a.nstep, a.nstep_coarse);
    out.record(r.einit, r.mass_tot_0, r.rho_tot);
    out.record(a.omega_m, a.omega_l, a.omega_k, a.omega_b, a.h0, a.aexp_ini, a.boxlen_ini);
    out.record(a.aexp, a.hexp, a.aexp_old, r.epot_tot_int, r.epot_tot_old);
    out.record(amr_commons.mass_sph);

    // Grid and cell numbers as the files number them.
    const FileNumbers file;
    auto grids_of = [&](const Array2<std::int32_t>& x, std::int32_t nrow) {
      std::vector<std::int32_t> v = leading_rows(x, nrow, nlev);
      for (auto& g : v) g = file.grid(g);
      return v;
    };
    out.record(grids_of(a.headl, a.ncpu));
    out.record(grids_of(a.taill, a.ncpu));
    out.record(a.numbl);
    out.record(a.numbtot);
    // The boundary heads, tails and counts are written only when physical boundaries exist.
    if (bp.simple_boundary) {
      out.record(grids_of(a.headb, nbound));
      out.record(grids_of(a.tailb, nbound));
      out.record(leading_rows(a.numbb, nbound, nlev));
    }
    out.record(a.headf, a.tailf, a.numbf, a.used_mem, a.used_mem_tot);
    out.record(ordering_record(p.ordering));
    if (p.ordering_kind == Ordering::Bisection) {
      const auto& b = bisection;
      out.record(b.bisec_wall);
      out.record(b.bisec_next);
      out.record(b.bisec_indx);
      out.record(b.bisec_cpubox_min);
      out.record(b.bisec_cpubox_max);
    } else {
      // bound_key is indexed from 0: ndomain domains give ndomain+1 keys, e.g. 4 domains write 5
      // values.
      out.record(std::span<const double>(&a.bound_key(0), static_cast<std::size_t>(a.ndomain + 1)));
    }

    const auto nc = static_cast<std::size_t>(a.ncoarse);
    {
      // Child links of coarse cells are grid numbers and are translated; flag1 and cpu_map are
      // not, so they are written unchanged.
      std::vector<std::int32_t> sons(&a.son(1), &a.son(1) + nc);
      for (auto& g : sons) g = file.grid(g);
      out.record(sons);
    }
    out.record(std::span<const std::int32_t>(&a.flag1(1), nc));
    out.record(std::span<const std::int32_t>(&a.cpu_map(1), nc));

    // Grid blocks: every value is gathered through the list's grid numbers,
    // one record per quantity (and per column or child position).
    std::vector<std::int32_t> grids, ibuf;
    std::vector<double> rbuf;
    // Lists are visited level by level, own process lists first and then boundary lists; an empty
    // list writes no records at all.
    for (std::int32_t ilevel = 1; ilevel <= nlev; ++ilevel) {
      for (std::int32_t ibound = 1; ibound <= a.ncpu + nbound; ++ibound) {
        std::int32_t head = 0, n = 0;
        mesh_file_list(ilevel, ibound, head, n);
        if (n <= 0) continue;
        grids.resize(static_cast<std::size_t>(n));
        ibuf.resize(grids.size());
        rbuf.resize(grids.size());
        // Following next from head collects the list's n grids in list order, which fixes the row
        // order of every record below.
        std::int32_t g = head;
        for (auto& gi : grids) {
          gi = g;
          g = a.next(g);
        }
        // Each call fills ibuf over the list's grids and writes it as one record, so the buffers
        // are resized once per list and reused.
        auto put_int = [&](auto&& value) {
          for (std::size_t i = 0; i < grids.size(); ++i) ibuf[i] = value(grids[i]);
          out.record(ibuf);
        };
        put_int([&](std::int32_t gi) { return file.grid(gi); });
        put_int([&](std::int32_t gi) { return file.grid(a.next(gi)); });
        put_int([&](std::int32_t gi) { return file.grid(a.prev(gi)); });
        for (int d = 1; d <= ndim; ++d) {
          for (std::size_t i = 0; i < grids.size(); ++i) rbuf[i] = a.xg(grids[i], d);
          out.record(rbuf);
        }
        put_int([&](std::int32_t gi) { return file.cell(a.father(gi)); });
        // One record per neighbour direction, each holding the neighbouring father cell in file
        // numbering.
        for (int j = 1; j <= twondim; ++j) put_int([&](std::int32_t gi) { return file.cell(a.nbor(gi, j)); });
        // Per list this gives 3 + ndim + 1 + twondim + 3*twotondim records, which in three
        // dimensions is 3+3+1+6+24 = 37.
        for (int ind = 1; ind <= twotondim; ++ind)
          put_int([&](std::int32_t gi) { return file.grid(a.son(iskip(ind) + gi)); });
        for (int ind = 1; ind <= twotondim; ++ind)
          put_int([&](std::int32_t gi) { return a.cpu_map(iskip(ind) + gi); });
        for (int ind = 1; ind <= twotondim; ++ind)
          put_int([&](std::int32_t gi) { return a.flag1(iskip(ind) + gi); });
      }
    }
    // Reached only when no earlier record threw; an error skips it and goes straight to the
    // handler below.
    out.commit();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e, free_line("Error - Could not write " + name));
  }
}

}  // namespace korvel
