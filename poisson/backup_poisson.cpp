#include "poisson/backup_poisson.hpp"

#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

namespace korvel {

void gravity_file_list(int ilevel, int ibound, std::int32_t& head, std::int32_t& count) {
  const auto& a = amr_commons;
  if (ibound <= a.ncpu) {
    head = a.headl(ibound, ilevel);
    count = a.numbl(ibound, ilevel);
  } else {
    head = a.headb(ibound - a.ncpu, ilevel);
    count = a.numbb(ibound - a.ncpu, ilevel);
  }
}

namespace {

// Writes one record of the values of column col of field x at child ind of
// the listed grids.
void write_column(RecordWriter& out, std::vector<double>& buf, const std::vector<std::int32_t>& grids,
                  const Array2<double>& x, int col, int ind) {
  const std::int32_t off = iskip(ind);
  for (std::size_t i = 0; i < grids.size(); ++i) buf[i] = x(off + grids[i], col);
  out.record(buf);
}

}  // namespace

void backup_poisson(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& pc = poisson_commons;
  const auto& g = gr_commons;
  if (p.verbose) log(free_line("Entering backup_poisson"));

  const std::string name = process_file_name(filename);

  try {
    RecordWriter out(name);
    const std::int32_t nboundary = hydro_parameters.nboundary;
    out.record(std::int32_t{a.ncpu});
    out.record(std::int32_t{grav_records_newtonian});
    out.record(std::int32_t{p.nlevelmax});
    out.record(nboundary);

    std::vector<std::int32_t> grids;
    std::vector<double> buf;
    for (std::int32_t ilevel = 1; ilevel <= p.nlevelmax; ++ilevel) {
      for (int ibound = 1; ibound <= a.ncpu + nboundary; ++ibound) {
        std::int32_t head = 0, ncache = 0;
        gravity_file_list(ilevel, ibound, head, ncache);
        out.record(ilevel);
        out.record(ncache);
        if (ncache <= 0) continue;
        grids.resize(static_cast<std::size_t>(ncache));
        buf.resize(static_cast<std::size_t>(ncache));
        std::int32_t igrid = head;
        for (auto& gi : grids) {
          gi = igrid;
          igrid = a.next(igrid);
        }
        for (int ind = 1; ind <= twotondim; ++ind) {
          write_column(out, buf, grids, pc.phi, 1, ind);
          for (int col = 1; col <= 3; ++col) write_column(out, buf, grids, pc.f, col, ind);
          if (p.gr) {
            for (int col = 5; col <= 10; ++col) write_column(out, buf, grids, g.gr_pot, col, ind);
            write_column(out, buf, grids, pc.rho, 1, ind);
            for (int col = 1; col <= 4; ++col) write_column(out, buf, grids, g.gr_mat2, col, ind);
          }
        }
      }
    }
    out.commit();
  } catch (const RecordFileError& e) {
    log_all(e.what());
    abort_run();
  }
}

}  // namespace korvel
