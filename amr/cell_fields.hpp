// Registry of the per-cell fields of the physics subsystems, filled at
// start-up (control/connect_subsystems.cpp). Mesh code (grid creation and
// destruction, load balancing, defragmentation, ghost refreshes) loops over
// this list and never names a physics array itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/farray.hpp"

namespace korvel {

struct CellField {
  std::string name;
  Array2<double>* data = nullptr;  // (cells, columns), rows numbered as cells
  std::int32_t ncol = 1;

  // New cells of a refined cell (outside the initial build and load balancing).
  enum class Create {
    Zero,        // left at zero
    CopyFather,  // every column copied from the father cell
    Custom       // filled by create_hook after the grids exist
  } create = Create::Zero;
  bool zero_on_kill = true;  // destroyed grids' cells are zeroed
  bool balance = true;       // sent to the new copies by load balancing
  bool defrag = true;        // moved with its grid by defragmentation
  bool refresh = true;       // ghost copies refreshed around each coarse step
  // Ghost copies also refreshed before each finer level is refined in the
  // level step (output-only copies can skip it).
  bool refresh_before_refine = true;

  // Fills the cells of new grids: igrid(1..n) the new grids, icellf(1..n) the
  // cells they refine; called with at most nvector grids.
  void (*create_hook)(const std::int32_t* igrid, const std::int32_t* icellf, int n) = nullptr;

  // Fills the field in the physical-boundary grids of level ilevel from the
  // interior next to them; run by refresh_fields after the exchanges when
  // the run has physical boundaries. Local.
  void (*boundary_hook)(int ilevel) = nullptr;
  // Whether the hook also runs after the refresh of a load balance.
  bool boundary_on_balance = false;
};

// A per-grid integer field of another subsystem (e.g. particle-list heads):
// zeroed when its grid is destroyed, moved with it by defragmentation.
struct GridField {
  std::string name;
  Array1<std::int32_t>* data = nullptr;  // 1..ngridmax
};

// The registry: state of the run, emptied by reset_records().
struct CellFieldCommons {
  std::vector<CellField> cell_fields;  // in registration order
  std::vector<GridField> grid_fields;
};

inline CellFieldCommons cell_field_commons;

std::vector<GridField>& grid_fields();
void register_grid_field(const GridField& field);

// The fields of this run, in registration order.
std::vector<CellField>& cell_fields();
// The field of that name, or nullptr.
CellField* find_cell_field(const std::string& name);
// Adds a field (its array already sized to the cell count, with at least one
// column); names are unique.
void register_cell_field(const CellField& field);
// Forgets every field (tests, and the end of a run).
void clear_cell_fields();

// Forward exchange of every column of one field on level ilevel: the ghost
// copies take their owner's values. Collective.
void refresh_field(CellField& field, int ilevel);
// Its reverse twin: the ghost copies are added into their owner. Collective.
void reverse_field(CellField& field, int ilevel);

// When the mesh refreshes the ghost copies of the registered fields; each
// occasion refreshes the fields whose entry asks for it.
enum class Refresh {
  CoarseStep,    // around each coarse step (entry flag refresh)
  BeforeRefine,  // before a finer level is refined (refresh_before_refine)
  Balance        // to the new copies of a load balance (balance)
};
// Refreshes, in registration order, every field that asks for it on that
// occasion, on level ilevel; then, with physical boundaries, runs the
// boundary hooks of the refreshed fields in registration order (on a load
// balance only those with boundary_on_balance). Collective.
void refresh_fields(int ilevel, Refresh when);
// Forward exchange of every field refreshed around each coarse step (with
// their boundary hooks).
void make_virtual_fine_fields(std::int32_t ilevel);

}  // namespace korvel
