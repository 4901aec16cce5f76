/*
 * Reads the refinement map of zoom initial conditions into cpu_map2 of the own cells, level by
 * level. cube_index maps a child cell's centre to 1-based indices in the level's grafic cube.
 * init_refmap_fine finds the index box spanned by this process's cells and checks it against the
 * cube size. It then reads every plane through GraficPlanes, keeping only the box, and stores the
 * truncated map values. init_refmap walks the levels downward and refreshes the ghost copies of
 * cpu_map2 after each one.
 */
#include "amr/init_refmap.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/timer.hpp"
#include "amr/virtual_boundaries.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

// Cube indices (1-based) of child ind of own grid g on level ilevel.
void cube_index(std::int32_t g, int ind, int ilevel, std::int32_t idx[3]) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ic = init_commons;
  const double dx = std::ldexp(1.0, -ilevel);
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  const double xoff[3] = {ic.xoff1(ilevel), ic.xoff2(ilevel), ic.xoff3(ilevel)};
  const double dxini = ic.dxini(ilevel);
  for (int d = 0; d < 3; ++d) {
    // Bit d of ind-1 picks the low or high half: for ind = 3, x gets -0.5 dx and y gets +0.5 dx.
    const double xc = ((((ind - 1) >> d) & 1) - 0.5) * dx;
    const double pos = a.xg(g, d + 1) + xc - skip[d];
    // Rounded down, not toward zero: a cell left of the cube then gets index
    // 0 or less and is reported, instead of silently taking the first plane.
    idx[d] = static_cast<std::int32_t>(std::floor((pos * dxini / dx - xoff[d]) / dxini)) + 1;
  }
}

}  // namespace

void init_refmap_fine(int ilevel) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  const auto& ic = init_commons;
  // numbtot(1, ilevel) is the global grid count, so every process returns together and none is
  // left alone in the collective read below.
  if (a.numbtot(1, ilevel) == 0) return;
  if (p.verbose) log(fformat("('   Entering init_refmap_fine ',I2)", ilevel));

  const std::string name = grafic_file_name(trim_right(ip.initfile(ilevel)), "refmap", ip.multiple, 1);
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) {
    log(free_line("File " + name + " not found"));
    clean_stop(STOP_ERROR);
  }

  const std::int32_t n1 = ic.n1(ilevel), n2 = ic.n2(ilevel), n3 = ic.n3(ilevel);
  // The box starts inverted so that any cell index narrows it; a process without grids keeps it
  // empty, and has_grids guards every use.
  std::int32_t lo[3] = {n1 + 1, n2 + 1, n3 + 1}, hi[3] = {0, 0, 0};
  const Communicator& own = a.active(ilevel);
  for (std::int32_t i = 1; i <= own.ngrid; ++i) {
    for (int ind = 1; ind <= twotondim; ++ind) {
      std::int32_t idx[3];
      cube_index(own.igrid(i), ind, ilevel, idx);
      for (int d = 0; d < 3; ++d) {
        lo[d] = std::min(lo[d], idx[d]);
        hi[d] = std::max(hi[d], idx[d]);
      }
    }
  }
  const bool has_grids = own.ngrid > 0;
  if (has_grids && (lo[0] < 1 || hi[0] > n1 || lo[1] < 1 || hi[1] > n2 || lo[2] < 1 || hi[2] > n3)) {
    log_all(free_line("Some grid are outside initial conditions sub-volume"));
    log_all(free_line("for ilevel=", ilevel));
    for (int d = 0; d < 3; ++d) log_all(free_line(lo[d], hi[d]));
    log_all(free_line(n1, n2, n3));
    abort_run();
  }

  // Only the sub-cube of this process's cells is kept, next to one plane.
  Array3<double> sub;
  if (has_grids) sub.resize(hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1, lo[0], lo[1], lo[2]);
  Array2<float> plane(n1, n2);
  log(free_line("Reading file " + name));
  // With one shared file the read is collective, so every process reads all n3 planes, even those
  // outside its box or when it has no grids.
  GraficPlanes planes(name, n1, n2, n3, !ip.multiple, ilevel);
  for (std::int32_t k = 1; k <= n3; ++k) {
    planes.read(plane);
    if (!has_grids || k < lo[2] || k > hi[2]) continue;
    for (std::int32_t j = lo[1]; j <= hi[1]; ++j)
      for (std::int32_t i = lo[0]; i <= hi[0]; ++i) sub(i, j, k) = plane(i, j);
  }

  for (std::int32_t i = 1; i <= own.ngrid; ++i) {
    const std::int32_t g = own.igrid(i);
    for (int ind = 1; ind <= twotondim; ++ind) {
      std::int32_t idx[3];
      cube_index(g, ind, ilevel, idx);
      // The stored real is truncated toward zero when it becomes the integer map value.
      a.cpu_map2(cell_index(ind, g)) = static_cast<std::int32_t>(sub(idx[0], idx[1], idx[2]));
    }
  }
}

void init_refmap() {
  const auto& p = amr_parameters;
  if (p.verbose) log(free_line("Entering init_refmap"));
  for (int l = p.nlevelmax; l >= 1; --l) {
    if (l >= p.levelmin) init_refmap_fine(l);
    // The ghost refresh also runs on levels below levelmin, which get no map.
    make_virtual_fine_int(amr_commons.cpu_map2, l);
  }
  if (p.verbose) log(free_line("Complete init_refmap"));
}

}  // namespace korvel
