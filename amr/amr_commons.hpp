// Run state shared by every subsystem: process numbers, time, expansion
// factor, cosmology and the Friedmann tables.
#pragma once

#include <mpi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

// The two colours of a red-black sweep: the child positions whose offsets
// ind - 1 have an even (red) and an odd (black) bit sum. A half sweep
// changes the cells of one colour only.
inline constexpr int red_children[4] = {1, 4, 6, 7};
inline constexpr int black_children[4] = {2, 3, 5, 8};
inline const int* colour_children(bool red) { return red ? red_children : black_children; }

// One list of grids of one level and the buffers of its exchanges.
struct Communicator {
  std::int32_t ngrid = 0;
  std::int32_t npart = 0;
  Array1<std::int32_t> igrid;  // local grid numbers
  // Exchange lists of the buffer rows (the 8 cells of the listed grids child
  // position by child position, built with the lists; the grids in the order
  // of the ghost holder's numbers, which both sides share and which need
  // not be the list order): where consecutive rows
  // mostly hold consecutive cells, `runs` holds (first cell - 1, length)
  // pairs of nrun runs and `cells` is empty; else `cells` holds cell - 1 of
  // every row and nrun is 0.
  Array1<std::int32_t> cells;
  Array1<std::int32_t> runs;
  std::int32_t nrun = 0;
  // Ghost lists whose rows are a few long runs: MPI types that describe the
  // rows in place (relative to cell 1 of a per-cell array), so that messages
  // go straight between the ghost cells and MPI with no buffer copy; else
  // null.
  MPI_Datatype rows_dp = MPI_DATATYPE_NULL;
  MPI_Datatype rows_int = MPI_DATATYPE_NULL;
  // Runs never span two child positions: those of child position ind are
  // runs ind_run[ind - 1] .. ind_run[ind] - 1 (0-based). With rows_dp, the
  // in-place types of the rows of each colour of a red-black sweep (red
  // first), for the exchanges after a half sweep.
  std::int32_t ind_run[twotondim + 1] = {};
  MPI_Datatype colour_dp[2] = {MPI_DATATYPE_NULL, MPI_DATATYPE_NULL};
  // Per colour (red first), cell - 1 of the rows whose ghost cell a cell of
  // the holder's own grids reads across a face: the ghosts a seven-point
  // stencil reads. Both sides list the same rows in row order (the holder
  // picks them; see build_comm).
  std::vector<std::int32_t> face_cells[2];
  Array2<std::int32_t> f;      // integer buffer, one row per cell of the listed grids
  Array2<double> u;            // real buffer
  Array2<std::int32_t> fp;     // particle buffers
  Array2<double> up;
};

// Synchronous exchange sends: in a build with KORVEL_SYNC_SENDS, or when the
// environment variable KORVEL_SYNC_SENDS is set (the test runs that check
// that no exchange relies on MPI buffering).
inline bool synchronous_sends_default() {
#ifdef KORVEL_SYNC_SENDS
  return true;
#else
  return std::getenv("KORVEL_SYNC_SENDS") != nullptr;
#endif
}

// Borrowers of flag2 (see AmrCommons::flag2).
enum class Flag2Owner : std::uint8_t { None, Refine, FlagSmooth, CommBuild, Balance, Defrag, ClumpLabels, StarCounts };

// Work buffers of mesh routines, kept between calls so that a call allocates
// nothing once they have grown to the run's sizes. Apart from the level
// neighbours of the flagging, no call reads what an earlier one left in them.
struct MeshWork {
  // sort_keys and cost_crossings (amr/sort.cpp).
  struct Sort {
    std::vector<std::uint64_t> k, k2, img;
    std::vector<std::int32_t> o, o2, cand;
    std::vector<double> sorted;
    std::vector<std::size_t> count;
  } sort;
  // Ghost exchanges (amr/virtual_boundaries.cpp): the requests of a level
  // exchange, the coarse-cell sums of make_virtual_coarse_int.
  struct Exchange {
    std::vector<MPI_Request> recv_req, send_req;
    std::vector<std::int32_t> loc, sum;
    // Ghost exchanges of cell columns this process took part in, forward and
    // reverse, on mesh and multigrid levels (counted for the benchmarks):
    // in all, and per level (entry l - 1 for level l, grown on first use).
    std::int64_t rounds = 0;
    std::vector<std::int64_t> rounds_of_level;
  } exchange;
  // Communicator builds (amr/build_comm.cpp).
  struct CommBuild {
    std::vector<int> len, disp;            // runs of an in-place row type
    std::vector<std::int32_t> pos, rows;   // a ghost list in holder order
    std::vector<std::int32_t> row_cell;    // cell - 1 of each exchange row of a list
    std::vector<int> sendcount, recvcount;
    std::vector<MPI_Request> rrec, rsnd;
  } comm;
  // Face neighbours of the level being flagged (amr/flag_utils.cpp, where
  // the layout is described), read by every smoothing pass of one flag_fine.
  struct LevelNbors {
    std::vector<std::int32_t> outer;     // three outer neighbours per own cell
    std::vector<std::int32_t> far_cell;  // cell of entry 8n+1+e
    std::vector<std::int32_t> grid_pos;  // own grid -> k, held ghost grid -> -1
    std::vector<std::int32_t> flags;     // the compact flags of one pass
  } level_nbors;
};

struct AmrCommons {
  std::int32_t myid = 1;  // process number, MPI rank + 1
  std::int32_t ncpu = 1;
  std::string namelist_file;  // parameter file as given on the command line

  // Time and expansion.
  double t = 0.0;
  double aexp = 1.0, hexp = 0.0, texp = 0.0;
  double aexp_old = 1.0;
  double trestart = 0.0;
  // Initial T/mu (K) of the gas, set at start-up of a cosmological run.
  double t2_start = 0.0;
  // Next movie frame: imov of movie_params, or the frame a restart is at.
  std::int32_t imov = 1;

  // Cosmology (values of a run without cosmo).
  double h0 = 1.0;
  double omega_m = 1.0, omega_l = 0.0, omega_k = 0.0, omega_b = 0.0;
  double boxlen_ini = 1.0;
  double aexp_ini = 10.0;

  // Gas mass unit of the mass refinement criterion: mass_sph of the
  // settings, replaced in cosmological runs by the one of the initial
  // conditions or of the restart file.
  double mass_sph = 0.0;

  // Unit scales of runs without cosmo (physics_params).
  double units_density = 1.0;
  double units_time = 1.0;
  double units_length = 1.0;

  // Friedmann tables, indices 0..n_frw, created only with cosmo.
  std::int32_t n_frw = 1000;
  Array1<double> aexp_frw, hexp_frw, tau_frw, t_frw;

  // Build revision record (set on process 1 at start-up).
  std::string builddate, patchdir, gitrepo, gitbranch, githash;

  // Steps and level time steps.
  std::int32_t nstep = 0;
  std::int32_t nstep_coarse = -1;  // -1 until the first coarse step of a fresh run ends
  std::int32_t nstep_coarse_old = 0;
  Array1<double> dtold{MAXLEVEL, 1, 0.0};
  Array1<double> dtnew{MAXLEVEL, 1, 0.0};
  // Time t, proper time texp and expansion factor aexp at the start of each
  // level's current (or last) step: a level's step covers [start, t) once
  // it has ended.
  Array1<double> t_step_start{MAXLEVEL, 1, 0.0};
  Array1<double> texp_step_start{MAXLEVEL, 1, 0.0};
  Array1<double> aexp_step_start{MAXLEVEL, 1, 1.0};

  // ---- Mesh store ----
  std::int32_t ncoarse = 1;
  double scale = 1.0;  // side of a coarse cell in user units

  // Per cell: son, cpu_map, cpu_map2 over 1..ncell; flag1, flag2 over 0..ncell
  // (element 0 is the sink of lookups of a missing cell and must read 0).
  // flag2 has no meaning of its own: it is lent to one borrower at a time,
  // each marking its span with a Flag2Borrow guard (amr/flag2_borrow.hpp):
  //   the mesh: the refinement authorisation from authorize_* to the end of
  //   refine_coarse/refine_fine; neighbour counts of the smoothing passes of
  //   flag_fine; child numbers while build_comm builds a level's lists; the
  //   sort order of the leaf keys while a load balance cuts the key axis; the
  //   new grid numbers and moved columns of a defragmentation;
  //   the clump finder: clump labels from the clump search until sink
  //   formation has read them (no mesh pass that borrows flag2 in between);
  //   star formation: the stars formed per cell during its call (left there
  //   until the next flagging overwrites them).
  // Destroying a grid zeroes flag2 of its cells whoever holds it.
  Array1<std::int32_t> son, flag1, flag2, cpu_map, cpu_map2;
  Flag2Owner flag2_owner = Flag2Owner::None;  // current borrower of flag2
  Array1<double> hilbert_key;

  // Per grid, 1..ngridmax.
  Array2<double> xg;             // (ngridmax, 3) centre in coarse-cell units
  Array1<std::int32_t> father;   // cell refined by the grid, 0 when free
  Array2<std::int32_t> nbor;     // (ngridmax, 6) father's face neighbours
  Array1<std::int32_t> next, prev;
  Array1<std::int32_t> lookup_mg;  // with poisson: multigrid index of a grid

  // Grid lists: per process and level, per boundary region and level, free.
  Array2<std::int32_t> headl, taill, numbl;  // (ncpu, nlevelmax)
  Array2<std::int32_t> headb, tailb, numbb;  // (MAXBOUND, nlevelmax)
  std::int32_t headf = 0, tailf = 0, numbf = 0;
  // Highest grid number taken from the free list since the store was last
  // laid out (start-up, restart, defragmentation). The grids above it still
  // hold the fresh layout: free-list links next(g) = g + 1 and
  // prev(g) = g - 1 (except next(ngridmax), which a grid returned behind it
  // overwrites) and cpu_map2 = 0 in all their cells. Passes that would
  // otherwise reset the whole store stop at this mark.
  std::int32_t grid_high = 0;
  Array2<std::int32_t> numbtot;  // (10, nlevelmax)
  std::int32_t used_mem = 0, used_mem_tot = 0;
  std::int32_t ngrid_current = 0;

  // Grids created, destroyed or moved between lists so far, and the count
  // at the end of the last defragmentation: equal counts mean the store is
  // still in defragmented order.
  std::int64_t mesh_changes = 0;
  std::int64_t mesh_changes_defrag = -1;

  // Mesh mode switches, each on only for the span of a MeshMode guard:
  // init     during the initial build (init_refine): refinement follows the
  //          initial conditions and the refinement map;
  // balance  during a load balance: flags reproduce the existing refinement
  //          and grids are built for the union of the old and new domains;
  // shrink   at the end of a load balance: only grids no process needs any
  //          more are removed, none created.
  bool init = false, balance = false, shrink = false;

  // Cells flagged on this process by the current flagging of one level (log only).
  std::int32_t nflag = 0;
  // Steps that level l takes per coarse step (1 at levelmin, 0 below), the
  // weight of its leaf cells. Recomputed by every load balance. Eight bytes:
  // deep sub-cycling takes four-byte weights past 2^31; products saturate at
  // 2^53 (they stay exact in the 8-byte real sums of the balance).
  FArray1<std::int64_t, MAXLEVEL> niter_cost{};

  // Sends of the ghost exchanges and communicator builds complete only once
  // the matching receive has started (tests: shows that no exchange relies on
  // MPI buffering).
  bool synchronous_sends = synchronous_sends_default();

  // Exchange tables.
  Array1<Communicator> active;        // (nlevelmax)
  Array2<Communicator> emission;      // (ncpu, nlevelmax)
  Array2<Communicator> reception;     // (ncpu, nlevelmax)
  // Per level (index l - 1), the processes in increasing order whose
  // emission, and whose reception, list here is not empty: rebuilt with the
  // lists, so that an exchange visits its partners and not every process.
  std::vector<std::vector<std::int32_t>> emission_peers, reception_peers;
  Array2<Communicator> boundary;      // (MAXBOUND, nlevelmax)

  // Domains (orderings other than bisection).
  std::int32_t ndomain = 0;
  Array1<double> bound_key, bound_key2;  // 0..ndomain
  double order_all_min = 0.0, order_all_max = 0.0;

  // Bisection tree sizes (every run).
  std::int32_t nbilevelmax = 0, nbinodes = 1, nbileafnodes = 1, bisec_nres = 2;
  double bisec_res = 0.0;

  MeshWork work;
};

inline AmrCommons amr_commons;

// Cell number of child ind (1..8) of grid igrid.
inline std::int32_t cell_index(std::int32_t ind, std::int32_t igrid) {
  return amr_commons.ncoarse + (ind - 1) * amr_parameters.ngridmax + igrid;
}
// Child position (1..8) of a cell of a grid (cell > ncoarse).
inline std::int32_t cell_child(std::int32_t icell) {
  return (icell - amr_commons.ncoarse - 1) / amr_parameters.ngridmax + 1;
}
// Grid holding a cell of a grid (cell > ncoarse): cell_index(cell_child(c), cell_grid(c)) == c.
inline std::int32_t cell_grid(std::int32_t icell) {
  return icell - amr_commons.ncoarse - (cell_child(icell) - 1) * amr_parameters.ngridmax;
}
// Offset of the cells of child position ind: cell = iskip(ind) + igrid.
inline std::int32_t iskip(std::int32_t ind) { return amr_commons.ncoarse + (ind - 1) * amr_parameters.ngridmax; }
// Coarse cell of 0-based coarse indices (i, j, k).
inline std::int32_t coarse_index(std::int32_t i, std::int32_t j, std::int32_t k) {
  const auto& p = amr_parameters;
  return 1 + i + j * p.nx + k * p.nx * p.ny;
}
// Number of cells of every per-cell array.
inline std::int32_t ncell() { return amr_commons.ncoarse + twotondim * amr_parameters.ngridmax; }

// Snapshot requests from the signal handler and the wall-clock test, counted
// rather than flagged: a signal that reaches the processes at slightly
// different times is still one request (the snapshot test compares the
// largest count over processes with the requests already served). The
// counter is atomic for the signal handler; assigning copies the values, so
// `snapshot_requests = {}` restores the defaults.
struct SnapshotRequests {
  std::atomic<std::int32_t> output_now{0};
  std::int32_t output_requests_served = 0;

  SnapshotRequests() = default;
  SnapshotRequests(const SnapshotRequests& o)
      : output_now(o.output_now.load()), output_requests_served(o.output_requests_served) {}
  SnapshotRequests& operator=(const SnapshotRequests& o) {
    output_now.store(o.output_now.load());
    output_requests_served = o.output_requests_served;
    return *this;
  }
};

inline SnapshotRequests snapshot_requests;

// Sets a mesh mode switch of amr_commons (init, balance, shrink) for the
// lifetime of the guard and restores its previous value at the end of it.
class MeshMode {
 public:
  explicit MeshMode(bool& mode) : mode_(mode), before_(mode) { mode_ = true; }
  ~MeshMode() { mode_ = before_; }
  MeshMode(const MeshMode&) = delete;
  MeshMode& operator=(const MeshMode&) = delete;

 private:
  bool& mode_;
  bool before_;
};

}  // namespace korvel
