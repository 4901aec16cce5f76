/*
 * Maps the list numbers of the per-cell files onto the level and boundary lists, predicts a file's
 * size, and reads and writes one column record of a list at a time. Each list adds two 12-byte
 * records, for the level and the count. A non-empty list also adds twotondim * nrec records of one
 * double per grid, each with 8 bytes of framing. CellFileList reuses one buffer across records,
 * and read_head aborts the run on a count mismatch. cell_text formats a cell centre for messages,
 * and cell_file_overruns compares the real file size with the one cell_file_size predicts.
 */
#include "amr/cell_file.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "amr/amr_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"

namespace korvel {

void mesh_file_list(std::int32_t ilevel, std::int32_t ibound, std::int32_t& head, std::int32_t& count) {
  const auto& a = amr_commons;
  // Numbers above ncpu are shifted into the boundary arrays: with ncpu 4, ibound 6 reads boundary
  // region 2.
  if (ibound <= a.ncpu) {
    head = a.headl(ibound, ilevel);
    count = a.numbl(ibound, ilevel);
  } else {
    head = a.headb(ibound - a.ncpu, ilevel);
    count = a.numbb(ibound - a.ncpu, ilevel);
  }
}

std::uintmax_t cell_file_size(std::int32_t nlevel, std::uintmax_t header_bytes, int nrec) {
  const std::int32_t nlist = amr_commons.ncpu + boundary_parameters.nboundary;
  std::uintmax_t bytes = header_bytes;
  for (std::int32_t ilevel = 1; ilevel <= nlevel; ++ilevel)
    for (std::int32_t ibound = 1; ibound <= nlist; ++ibound) {
      std::int32_t head = 0, n = 0;
      mesh_file_list(ilevel, ibound, head, n);
      bytes += 2 * 12;  // level and count, 4 bytes each between two 4-byte lengths
      // Example: twotondim 8, nrec 5 and 10 grids give 8 * 5 * (80 + 8) = 3520 bytes; the 8 covers
      // two 4-byte length markers.
      if (n > 0) bytes += std::uintmax_t(twotondim) * std::uintmax_t(nrec) * (8 * std::uintmax_t(n) + 8);
    }
  return bytes;
}

void CellFileList::read_head(RecordReader& in, const std::string& tmp_name, const std::string& found) const {
  std::int32_t ilevel2 = 0, ncache2 = 0;
  in.record(ilevel2);
  in.record(ncache2);
  // Only the count is checked; the level read is printed but never compared.
  if (ncache2 != ncache()) {
    log_all(free_line("File " + tmp_name + " is not compatible"));
    log_all(free_line("Found   =", ncache2, " for level ", ilevel2));
    log_all(free_line("Expected=", ncache(), " for level ", ilevel));
    log_all(found);
    abort_run();
  }
}

void CellFileList::write_column(RecordWriter& out, const Array2<double>& x, int col, int ind) {
  // The buffer takes the size of this list on every call, and that size is the record length the
  // reader expects.
  buf_.resize(grids.size());
  for (std::size_t i = 0; i < grids.size(); ++i) buf_[i] = x(cell_index(ind, grids[i]), col);
  out.record(buf_);
}

void CellFileList::read_column(RecordReader& in, Array2<double>& x, int col, int ind) {
  buf_.resize(grids.size());
  in.record(buf_);
  for (std::size_t i = 0; i < grids.size(); ++i) x(cell_index(ind, grids[i]), col) = buf_[i];
}

void CellFileList::skip_column(RecordReader& in) {
  buf_.resize(grids.size());
  in.record(buf_);
}

std::string cell_text(std::int32_t ilevel, std::int32_t igrid, int ind) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  // Cell size on this level: ldexp gives 2^-ilevel, 0.25 on level 2.
  const double dx = std::ldexp(1.0, -ilevel);
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  std::string t = "Cell " + std::to_string(ind) + " of a grid of level " + std::to_string(ilevel) + " centred at";
  for (int d = 1; d <= 3; ++d) {
    // Bit d-1 of ind-1 picks the half along axis d: ind 3 gives bits 0,1,0, so the centre is xg -
    // dx/2, xg + dx/2, xg - dx/2, then shifted by the coarse minimum and scaled.
    const int o = ((ind - 1) >> (d - 1)) & 1;
    const std::string x = fformat("(ES12.5)", ((a.xg(igrid, d) + (o - 0.5) * dx) - skip[d - 1]) * a.scale);
    // Strips the leading blanks of the fixed-width ES12.5 field.
    t += (d == 1 ? " (" : ", ") + x.substr(x.find_first_not_of(' '));
  }
  return t + ")";
}

bool cell_file_overruns(const std::string& name, std::uintmax_t expected) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  // A size that cannot be read is not reported; any readable size other than expected, larger or
  // smaller, returns true.
  if (ec || size == expected) return false;
  log_all(free_line("File " + name + " holds data past its last grid list"));
  return true;
}

}  // namespace korvel
