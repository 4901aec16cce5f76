#include "amr/cell_file.hpp"

namespace korvel {

void CellFileList::write_column(RecordWriter& out, const Array2<double>& x, int col, int ind) {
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

}  // namespace korvel
