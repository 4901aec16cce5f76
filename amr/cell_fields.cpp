/*
 * Keeps the registry of per-cell and per-grid fields in the global cell_field_commons and runs the
 * ghost exchanges over it. Registration refuses duplicate names and arrays whose second dimension
 * differs from ncol, and lookups scan by name. refresh_fields picks the fields whose flag matches
 * the occasion and exchanges each column, then, with simple_boundary set, runs the boundary hooks
 * in a second pass, so every exchange has finished before any hook runs.
 */
#include "amr/cell_fields.hpp"

#include <stdexcept>

#include "amr/boundary_parameters.hpp"
#include "amr/virtual_boundaries.hpp"

namespace korvel {

std::vector<CellField>& cell_fields() { return cell_field_commons.cell_fields; }

CellField* find_cell_field(const std::string& name) {
  for (auto& f : cell_fields())
    if (f.name == name) return &f;
  return nullptr;
}

void register_cell_field(const CellField& field) {
  for (const auto& f : cell_fields())
    if (f.name == field.name) throw std::logic_error("cell field registered twice: " + field.name);
  // A null array, zero columns or a mismatched column count is refused before storing, so the
  // later loops over columns 1..ncol stay inside the array.
  if (!field.data || field.ncol < 1 || field.data->size(2) != field.ncol)
    throw std::logic_error("cell field " + field.name + " is not sized to its columns");
  cell_fields().push_back(field);
}

// Empties the grid-field list too, since both lists live in the same object.
void clear_cell_fields() { cell_field_commons = {}; }

std::vector<GridField>& grid_fields() { return cell_field_commons.grid_fields; }

void register_grid_field(const GridField& field) {
  for (const auto& f : grid_fields())
    if (f.name == field.name) throw std::logic_error("grid field registered twice: " + field.name);
  grid_fields().push_back(field);
}

void refresh_field(CellField& field, int ilevel) {
  // One collective exchange per column: a field with ncol 3 costs three exchanges.
  for (int col = 1; col <= field.ncol; ++col) make_virtual_fine_dp(*field.data, col, ilevel);
}

void reverse_field(CellField& field, int ilevel) {
  for (int col = 1; col <= field.ncol; ++col) make_virtual_reverse_dp(*field.data, col, ilevel);
}

namespace {

// Balance reads only the balance flag, so a field with refresh false can still be sent to the new
// copies of a load balance.
bool refreshed(const CellField& field, Refresh when) {
  return when == Refresh::CoarseStep     ? field.refresh
         : when == Refresh::BeforeRefine ? field.refresh && field.refresh_before_refine
                                         : field.balance;
}

}  // namespace

void refresh_fields(int ilevel, Refresh when) {
  for (auto& field : cell_fields())
    if (refreshed(field, when)) refresh_field(field, ilevel);
  // The boundary fillers follow every exchange, in registration order (the
  // gas before the force).
  if (!boundary_parameters.simple_boundary) return;
  // A hook runs only for a field refreshed on this occasion; on a balance it also needs
  // boundary_on_balance.
  for (auto& field : cell_fields())
    if (field.boundary_hook && refreshed(field, when) && (when != Refresh::Balance || field.boundary_on_balance))
      field.boundary_hook(ilevel);
}

void make_virtual_fine_fields(std::int32_t ilevel) { refresh_fields(ilevel, Refresh::CoarseStep); }

}  // namespace korvel
