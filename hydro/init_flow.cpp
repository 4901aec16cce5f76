#include "hydro/init_flow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <mpi.h>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/grid_blocks.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "amr/virtual_boundaries.hpp"
#include "hydro/condinit.hpp"
#include "hydro/hydro_boundary.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/interpol_hydro.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/regular_file.hpp"

namespace korvel {

namespace {

// File of variable ivar of a level's cubes.
std::string ic_file(int l, int ivar) {
  static constexpr const char* plain[5] = {"d", "u", "v", "w", "p"};
  static constexpr const char* cosmo[5] = {"deltab", "velcx", "velcy", "velcz", "tempb"};
  const auto& ip = init_parameters;
  if (amr_parameters.cosmo) return grafic_file_name(ip.initfile(l), cosmo[ivar - 1], ip.multiple, amr_commons.myid);
  return grafic_file_name(ip.initfile(l), plain[ivar - 1], false, 0);
}

// Calls visit(cell, centre) for every own cell of the level, with the cell
// centre in mesh units.
template <class F>
void for_own_cells(int ilevel, F&& visit) {
  const auto& a = amr_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  const Communicator& own = a.active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind) {
    const std::int32_t off = iskip(ind);
    double xc[3];
    for (int d = 0; d < 3; ++d) xc[d] = (double(((ind - 1) >> d) & 1) - 0.5) * dx;
    for (std::int32_t k = 1; k <= own.ngrid; ++k) {
      const std::int32_t g = own.igrid(k);
      const std::array<double, 3> x = {a.xg(g, 1) + xc[0], a.xg(g, 2) + xc[1], a.xg(g, 3) + xc[2]};
      visit(off + g, x);
    }
  }
}

// Own cells of a level from the regions of the parameter file.
void init_from_regions(int ilevel, Array2<double>& uold) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const double dx = std::ldexp(1.0, -ilevel);
  const double dx_loc = dx * a.scale;
  const double skip_loc[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  for_grid_blocks(a.active(ilevel), [&](const VecInt& grids, int ng) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      VecPos x;
      for (int d = 1; d <= ndim; ++d) {
        const double xc = (double(((ind - 1) >> (d - 1)) & 1) - 0.5) * dx;
        for (int i = 1; i <= ng; ++i) x(i, d) = (a.xg(grids(i), d) + xc - skip_loc[d - 1]) * a.scale;
      }
      VecVar u;
      condinit(x, u, dx_loc, ng);
      const std::int32_t off = iskip(ind);
      for (int v = 1; v <= nvar; ++v)
        for (int i = 1; i <= ng; ++i) uold(off + grids(i), v) = u(i, v);
    }
  });
}

[[noreturn]] void outside_cube(int ilevel, const std::array<std::int32_t, 3>& lo,
                               const std::array<std::int32_t, 3>& hi, std::int32_t n1, std::int32_t n2,
                               std::int32_t n3) {
  log_all(free_line("Some grid are outside initial conditions sub-volume"));
  log_all(free_line("for ilevel=", ilevel));
  for (int d = 0; d < 3; ++d) log_all(free_line(lo[d], hi[d]));
  log_all(free_line(n1, n2, n3));
  abort_run();
}

// First value of a cube variable that gives no gas state, told as a line
// naming the file and the cell; empty when every value is usable.
std::string first_bad_value(const Array3<double>& init_array, const std::array<std::int32_t, 3>& lo,
                            const std::array<std::int32_t, 3>& hi, const std::string& name, int ivar) {
  const auto& p = amr_parameters;
  for (std::int32_t k = lo[2]; k <= hi[2]; ++k)
    for (std::int32_t j = lo[1]; j <= hi[1]; ++j)
      for (std::int32_t i = lo[0]; i <= hi[0]; ++i) {
        const double v = init_array(i, j, k);
        const bool bad = !std::isfinite(v) || (p.cosmo && ivar == 1 && !(v > -1.0));
        if (!bad) continue;
        return "File " + name + ": cell (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) +
               ") holds " + (p.cosmo && ivar == 1 ? "a density contrast " : "the value ") +
               fformat("(ES13.5)", v).substr(1) + (p.cosmo && ivar == 1 ? ", which should be finite and above -1" : "");
      }
  return {};
}

// Own cells of a level from its cubes.
void init_from_cubes(int ilevel, Array2<double>& uold) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& h = hydro_parameters;
  const auto& ip = init_parameters;
  const auto& ph = physics_parameters;
  const auto& ic = init_commons;
  const int l = ilevel;
  const double dx = std::ldexp(1.0, -ilevel);
  const bool broadcast = !ip.multiple;
  const std::int32_t ncache = a.active(ilevel).ngrid;
  const std::int32_t n1 = ic.n1(l), n2 = ic.n2(l), n3 = ic.n3(l);

  // Sizes that cannot describe a cube are refused before any buffer exists;
  // the sizes of a cube read for every process are the same on all of them.
  const std::string first = ic_file(l, 1);
  if (n1 < 1 || n2 < 1 || n3 < 1 || n1 > std::numeric_limits<std::int32_t>::max() / 4 / n2) {
    const std::string fault = "File " + first + ": a cube of " + std::to_string(n1) + " x " + std::to_string(n2) +
                              " x " + std::to_string(n3) + " cells cannot be read plane by plane";
    if (broadcast) {
      log(free_line(fault));
      clean_stop(STOP_ERROR);
    }
    log_all(free_line(fault));
    abort_run();
  }

  const double cmin[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  const double xoff[3] = {ic.xoff1(l), ic.xoff2(l), ic.xoff3(l)};
  auto index_of = [&](const std::array<double, 3>& x, int d) {
    return ic_cell_index(x[d], static_cast<std::int32_t>(cmin[d]), ic.dxini(l), dx, xoff[d]);
  };

  // 1. Bounding box of this process's cells in cube cells.
  std::array<std::int32_t, 3> lo = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::max()};
  std::array<std::int32_t, 3> hi = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::min()};
  Array3<double> init_array;
  if (ncache > 0) {
    for_own_cells(ilevel, [&](std::int32_t, const std::array<double, 3>& x) {
      for (int d = 0; d < 3; ++d) {
        const std::int32_t i = index_of(x, d);
        lo[d] = std::min(lo[d], i);
        hi[d] = std::max(hi[d], i);
      }
    });
    if (lo[0] < 1 || lo[1] < 1 || lo[2] < 1 || hi[0] > n1 || hi[1] > n2 || hi[2] > n3)
      outside_cube(ilevel, lo, hi, n1, n2, n3);
    init_array.resize(hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1, lo[0], lo[1], lo[2]);
  }

  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);

  Array2<float> plane;
  for (int ivar = 1; ivar <= nvar; ++ivar) {
    const std::string name = ic_file(l, ivar);
    // With one file for all, process 1's view decides, so that every process
    // joins the same broadcasts.
    std::int32_t exists = input_present(name) ? 1 : 0;
    if (broadcast) MPI_Bcast(&exists, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);

    if (!exists) {
      log(free_line("File " + name + " not found"));
      log(free_line("Initialize corresponding variable to default value"));
      if (ncache > 0) init_array.fill(0.0);
    } else {
      log(free_line("Reading file " + name));
      // The reader checks the file's header against the cube's sizes before
      // the first plane is read.
      GraficPlanes planes(name, n1, n2, n3, broadcast, ilevel);
      if (plane.empty()) plane.resize(n1, n2);
      for (std::int32_t k = 1; k <= n3; ++k) {
        planes.read(plane);
        if (ncache == 0 || k < lo[2] || k > hi[2]) continue;
        for (std::int32_t j = lo[1]; j <= hi[1]; ++j)
          for (std::int32_t i = lo[0]; i <= hi[0]; ++i) init_array(i, j, k) = plane(i, j);
      }
    }
    // The initial temperature of an uncooled cosmological run is set on
    // every process alike, whether or not it holds cells of the level.
    if (p.cosmo && !ph.cooling) amr_commons.t2_start = 0.01356 / (a.aexp * a.aexp);

    // Values that give no gas state: not finite, or a stored density
    // contrast at or below -1 (no density at the cube's own epoch; a
    // contrast grown past -1 by dfact meets the density floor below).
    std::string bad_cell;
    if (exists && ncache > 0) bad_cell = first_bad_value(init_array, lo, hi, name, ivar);
    // A cube read for every process: the processes that hold the cell say
    // so, and the reduction tells all of them to stop.
    const bool stop = broadcast ? allreduce_or(!bad_cell.empty()) : !bad_cell.empty();
    if (stop) {
      if (!bad_cell.empty()) {
        log_all(free_line(bad_cell));
        log_all(free_line("Found in file " + name + " by process " + std::to_string(a.myid)));
      }
      if (broadcast) clean_stop(STOP_ERROR);
      abort_run();
    }
    if (ncache == 0) continue;

    // 2. Cosmological cubes hold contrasts and km/s.
    if (p.cosmo) {
      IcConversion c;
      c.dfact = ic.dfact(l);
      c.vfact_start = ic.vfact_start;
      c.vfact = ic.vfact(l);
      c.dx_loc = dx * a.scale;
      c.dxini = ic.dxini(l);
      c.omega_b = a.omega_b;
      c.omega_m = a.omega_m;
      c.t2_start = a.t2_start;
      c.scale_T2 = scale_T2;
      double* v = init_array.data();
      for (long n = 0; n < init_array.size(); ++n) v[n] = cosmo_ic_value(ivar, v[n], c);
    }

    // 3. Into the gas state, column ivar.
    for_own_cells(ilevel, [&](std::int32_t cell, const std::array<double, 3>& x) {
      uold(cell, ivar) = init_array(index_of(x, 0), index_of(x, 1), index_of(x, 2));
    });
  }
  init_array.clear();
  plane.clear();
  if (ncache == 0) return;

  // 4. Temperature to pressure, with a floor on the density contrast.
  if (p.cosmo) {
    const double dmin = double(0.1f) * a.omega_b / a.omega_m;
    for_own_cells(ilevel, [&](std::int32_t cell, const std::array<double, 3>&) {
      uold(cell, idens) = std::max(uold(cell, idens), dmin);
      uold(cell, iener) = uold(cell, iener) * uold(cell, idens);
    });
  }

  // 5. Primitive to conserved.
  const double gamma = h.gamma;
  for_own_cells(ilevel, [&](std::int32_t cell, const std::array<double, 3>&) {
    const double rho = uold(cell, idens);
    const double vx = uold(cell, imomx), vy = uold(cell, imomx + 1), vz = uold(cell, imomx + 2);
    uold(cell, iener) = 0.5 * (vx * vx + vy * vy + vz * vz) * rho + uold(cell, iener) / (gamma - 1.0);
    uold(cell, imomx) = rho * vx;
    uold(cell, imomx + 1) = rho * vy;
    uold(cell, imomx + 2) = rho * vz;
  });
}

}  // namespace

void init_flow_fine(int ilevel) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering init_flow_fine for level ',I2)", ilevel));

  Array2<double>& uold = hydro_commons.uold;
  const bool has_cubes = input_present(grafic_file_name(ip.initfile(ilevel), "d", false, 0)) ||
                         input_present(grafic_file_name(ip.initfile(ilevel), "deltab", ip.multiple, 1));
  if (has_cubes)
    init_from_cubes(ilevel, uold);
  else
    init_from_regions(ilevel, uold);
}

void init_flow() {
  const auto& p = amr_parameters;
  const auto& bp = boundary_parameters;
  if (p.verbose) log(free_line("Entering init_flow"));
  Array2<double>& uold = hydro_commons.uold;
  for (int ilevel = p.nlevelmax; ilevel >= 1; --ilevel) {
    if (ilevel >= p.levelmin) init_flow_fine(ilevel);
    upload_fine(ilevel);
    for (int ivar = 1; ivar <= nvar; ++ivar) make_virtual_fine_dp(uold, ivar, ilevel);
    if (bp.simple_boundary) make_boundary_hydro(ilevel);
  }
  if (p.verbose) log(free_line("Complete init_flow"));
}

}  // namespace korvel
