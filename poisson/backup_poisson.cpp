/*
 * Writes this process's gravity snapshot. The header holds the process count, a records-per-child
 * count, nlevelmax and the boundary count. Then, for each cell list, it writes the list's level
 * and size. For a non-empty list it writes, per child position, phi and three columns of f, plus
 * the relativistic potentials, rho and four gr_mat2 columns when gr is set. Any writer error goes
 * to abort_on_file_error.
 */
#include "poisson/backup_poisson.hpp"

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_file.hpp"
#include "amr/units.hpp"
#include "poisson/gr_commons.hpp"
#include "poisson/gr_potentials.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

namespace korvel {

void backup_poisson(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& pc = poisson_commons;
  const auto& g = gr_commons;
  if (p.verbose) log(free_line("Entering backup_poisson"));

  const std::string name = process_file_name(filename);

  try {
    RecordWriter out(name);
    const std::int32_t nboundary = boundary_parameters.nboundary;
    out.record(std::int32_t{a.ncpu});
    out.record(std::int32_t{grav_records_newtonian});
    out.record(std::int32_t{p.nlevelmax});
    out.record(nboundary);

    for_cell_file_lists(p.nlevelmax, [&](CellFileList& list) {
      out.record(list.ilevel);
      out.record(list.ncache());
      // An empty list writes only its level and size.
      if (list.ncache() == 0) return;
      // Columns are grouped by child position: every field of child 1 comes before child 2.
      for (int ind = 1; ind <= twotondim; ++ind) {
        list.write_column(out, pc.phi, 1, ind);
        for (int col = 1; col <= 3; ++col) list.write_column(out, pc.f, col, ind);
        if (p.gr) {
          for (int col = grpot::psi; col <= grpot::w; ++col) list.write_column(out, g.gr_pot, col, ind);
          list.write_column(out, pc.rho, 1, ind);
          for (int col = 1; col <= 4; ++col) list.write_column(out, g.gr_mat2, col, ind);
        }
      }
    });
    out.commit();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e);
  }
}

}  // namespace korvel
