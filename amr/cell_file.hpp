// The walk of the per-cell snapshot files (the gas and gravity files; the
// mesh file and defragmentation follow the same list order): every list of
// every level in file order, and the cells of a list one child position and
// one column at a time, one record each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/boundary_parameters.hpp"
#include "util/farray.hpp"
#include "util/record_file.hpp"

namespace korvel {

// Head and grid count of list ibound of level ilevel in the order of the
// snapshot files and of defragmentation: lists 1..ncpu are the level lists of
// the processes as held here, lists ncpu+1..ncpu+nboundary the
// physical-boundary regions.
void mesh_file_list(std::int32_t ilevel, std::int32_t ibound, std::int32_t& head, std::int32_t& count);

// The grids of one list of a per-cell file, in list order.
struct CellFileList {
  std::int32_t ilevel = 0;
  std::int32_t ibound = 0;  // 1..ncpu: that process's level list as held here; above: a boundary region
  std::vector<std::int32_t> grids;

  std::int32_t ncache() const { return static_cast<std::int32_t>(grids.size()); }
  // Reads the list's level and grid-count records. A count other than this
  // list's means the file was written for another mesh: the run ends with
  // the counts found and expected, the file's temporary name (e.g.
  // "hydro.tmp") and the line found that names the file and the process.
  void read_head(RecordReader& in, const std::string& tmp_name, const std::string& found) const;
  // One record: column col of x at child position ind of the grids.
  void write_column(RecordWriter& out, const Array2<double>& x, int col, int ind);
  // Reads one record of ncache values (framing and size checked) into
  // column col of x at child position ind of the grids.
  void read_column(RecordReader& in, Array2<double>& x, int col, int ind);
  // Reads past one such record (its size checked).
  void skip_column(RecordReader& in);

 private:
  std::vector<double> buf_;
};

// Calls visit(list) for every list of levels 1..nlevel in file order: on
// each level the level lists of processes 1..ncpu, then the physical-boundary
// regions 1..nboundary (the order of mesh_file_list). Empty lists are
// visited too.
template <class F>
void for_cell_file_lists(std::int32_t nlevel, F&& visit) {
  const auto& a = amr_commons;
  const std::int32_t nlist = a.ncpu + boundary_parameters.nboundary;
  CellFileList list;
  for (std::int32_t ilevel = 1; ilevel <= nlevel; ++ilevel) {
    for (std::int32_t ibound = 1; ibound <= nlist; ++ibound) {
      std::int32_t head = 0, count = 0;
      mesh_file_list(ilevel, ibound, head, count);
      list.ilevel = ilevel;
      list.ibound = ibound;
      list.grids.resize(static_cast<std::size_t>(count > 0 ? count : 0));
      std::int32_t igrid = head;
      for (auto& g : list.grids) {
        g = igrid;
        igrid = a.next(igrid);
      }
      visit(list);
    }
  }
}

// Size in bytes of a per-cell file of header_bytes of header records whose
// lists hold the run's grid counts on levels 1..nlevel: each list a record of
// its level and one of its count, and nrec records of one value per grid for
// each child position of a non-empty list.
std::uintmax_t cell_file_size(std::int32_t nlevel, std::uintmax_t header_bytes, int nrec);

// Cell ind of grid igrid of level ilevel by its level and centre (user
// units), for a message about a damaged value: "Cell 3 of a grid of level 2
// centred at (...)".
std::string cell_text(std::int32_t ilevel, std::int32_t igrid, int ind);

// After every list of a cell file matched: whether the file named name holds
// more than the expected size (records read as the wrong fields); if so it
// prints "File <name> holds data past its last grid list" on this process.
bool cell_file_overruns(const std::string& name, std::uintmax_t expected);

}  // namespace korvel
