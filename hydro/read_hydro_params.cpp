#include "hydro/read_hydro_params.hpp"

#include "hydro/hydro_commons.hpp"
#include "hydro/riemann.hpp"
#include "hydro/unsplit.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/init_parameters.hpp"
#include "amr/read_physics_params.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/timer.hpp"
#include "hydro/hydro_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

namespace {

// Texts are read wider than their fields so that a value that does not fit
// is reported instead of being cut to a different name or path.
constexpr std::size_t kTextReadWidth = 4096;

// Marks the bound_type entries the file leaves unset while it is read.
constexpr std::int32_t kUnsetBoundType = std::numeric_limits<std::int32_t>::min();

void namelist_error(const std::string& line, bool& nml_ok) {
  log(free_line("Error in the namelist"));
  log(line);
  nml_ok = false;
}

void check_text(std::string& value, std::size_t width, const std::string& name, bool& nml_ok) {
  if (value.size() <= width) return;
  namelist_error(free_line("Check length of " + name + ": at most " + std::to_string(width) +
                           " characters"),
                 nml_ok);
  value.resize(width);
}

void check_texts(bool& nml_ok) {
  auto& h = hydro_parameters;
  check_text(init_parameters.filetype, filetype_len, "filetype", nml_ok);
  // Directory names are kept whole: initfile has no width to check.
  for (int i = 1; i <= MAXREGION; ++i)
    check_text(h.region_type(i), region_type_len, "region_type(" + std::to_string(i) + ")",
               nml_ok);
  check_text(h.scheme, scheme_len, "scheme", nml_ok);
  check_text(h.riemann, riemann_len, "riemann", nml_ok);
}

// The kernel's solver, tracing scheme and slope limiter must exist; once
// they do, they are resolved here for the whole run.
void check_kernel_choices(bool& nml_ok) {
  const auto& h = hydro_parameters;
  Riemann r;
  Scheme sc;
  // Over-long values are reported by the length check alone.
  const bool riemann_fits = h.riemann.size() <= riemann_len, scheme_fits = h.scheme.size() <= scheme_len;
  const bool riemann_ok = riemann_fits && riemann_from_name(h.riemann, r);
  const bool scheme_ok = scheme_fits && scheme_from_name(h.scheme, sc);
  const bool slope_ok = slope_type_valid(h.slope_type);
  if (riemann_fits && !riemann_ok)
    namelist_error(free_line("Check riemann: acoustic, exact, llf, hll or hllc"), nml_ok);
  if (scheme_fits && !scheme_ok) namelist_error(free_line("Check scheme: muscl or plmde"), nml_ok);
  if (!slope_ok) namelist_error(free_line("Check slope_type: 0, 1, 2, 3, 7 or 8"), nml_ok);
  if (riemann_ok && scheme_ok && slope_ok) resolve_kernel_choice();
}

// -1 for the lower face, +1 for the upper face, 0 when the extent pair does
// not name a face along this axis.
int face_of(std::int32_t lo, std::int32_t hi) {
  if (lo == -1 && hi == -1) return -1;
  if (lo == 1 && hi == 1) return 1;
  return 0;
}

struct EntryFaces {
  int axis = 0;  // first axis (1 x, 2 y, 3 z) along which the entry is a face, 0 none
  int side = 0;  // -1 lower, +1 upper face along that axis
  int nfaces = 0;
};

EntryFaces entry_faces(int ib) {
  const auto& bp = boundary_parameters;
  EntryFaces e;
  if (bp.bound_type(ib) <= 0) return e;
  const int f[3] = {face_of(bp.ibound_min(ib), bp.ibound_max(ib)),
                    face_of(bp.jbound_min(ib), bp.jbound_max(ib)),
                    face_of(bp.kbound_min(ib), bp.kbound_max(ib))};
  for (int d = 0; d < 3; ++d) {
    if (f[d] == 0) continue;
    ++e.nfaces;
    if (e.axis == 0) {
      e.axis = d + 1;
      e.side = f[d];
    }
  }
  return e;
}

void read_groups(const nml::NamelistFile& file) {
  auto& a = amr_parameters;
  auto& c = amr_commons;
  auto& h = hydro_parameters;
  auto& ip = init_parameters;
  auto& rp = refine_parameters;
  auto& bp = boundary_parameters;

  // 1. Initial conditions (required).
  nml::Group init("init_params");
  init.bind_text("filetype", ip.filetype, kTextReadWidth)
      .bind_text_array("initfile", ip.initfile.data(), 1, MAXLEVEL, kTextReadWidth)
      .bind("multiple", ip.multiple)
      .bind("nregion", h.nregion)
      .bind_text_array("region_type", h.region_type.data(), 1, MAXREGION, kTextReadWidth)
      .bind_array("x_center", h.x_center.data(), 1, MAXREGION)
      .bind_array("y_center", h.y_center.data(), 1, MAXREGION)
      .bind_array("z_center", h.z_center.data(), 1, MAXREGION)
      .bind("aexp_ini", c.aexp_ini)
      .bind_array("length_x", h.length_x.data(), 1, MAXREGION)
      .bind_array("length_y", h.length_y.data(), 1, MAXREGION)
      .bind_array("length_z", h.length_z.data(), 1, MAXREGION)
      .bind_array("exp_region", h.exp_region.data(), 1, MAXREGION)
      .bind_array("d_region", h.d_region.data(), 1, MAXREGION)
      .bind_array("u_region", h.u_region.data(), 1, MAXREGION)
      .bind_array("v_region", h.v_region.data(), 1, MAXREGION)
      .bind_array("w_region", h.w_region.data(), 1, MAXREGION)
      .bind_array("p_region", h.p_region.data(), 1, MAXREGION);
  if (!file.read(init)) {
    log_all(free_line("You need to set up namelist &INIT_PARAMS in parameter file"));
    clean_stop(STOP_ERROR);
  }

  // 2. Refinement criteria, needed only when finer levels may exist.
  if (a.levelmin < a.nlevelmax) {
    nml::Group refine("refine_params");
    refine.bind_array("x_refine", rp.x_refine.data(), 1, MAXLEVEL)
        .bind_array("y_refine", rp.y_refine.data(), 1, MAXLEVEL)
        .bind_array("z_refine", rp.z_refine.data(), 1, MAXLEVEL)
        .bind_array("r_refine", rp.r_refine.data(), 1, MAXLEVEL)
        .bind_array("a_refine", rp.a_refine.data(), 1, MAXLEVEL)
        .bind_array("b_refine", rp.b_refine.data(), 1, MAXLEVEL)
        .bind_array("exp_refine", rp.exp_refine.data(), 1, MAXLEVEL)
        .bind_array("jeans_refine", h.jeans_refine.data(), 1, MAXLEVEL)
        .bind("mass_cut_refine", rp.mass_cut_refine)
        .bind_array("m_refine", rp.m_refine.data(), 1, MAXLEVEL)
        .bind("mass_sph", rp.mass_sph)
        .bind("err_grad_d", h.err_grad_d)
        .bind("err_grad_p", h.err_grad_p)
        .bind("err_grad_u", h.err_grad_u)
        .bind("floor_d", h.floor_d)
        .bind("floor_u", h.floor_u)
        .bind("floor_p", h.floor_p)
        .bind("ivar_refine", rp.ivar_refine)
        .bind("var_cut_refine", rp.var_cut_refine)
        .bind("interpol_var", h.interpol_var)
        .bind("interpol_type", h.interpol_type)
        .bind("sink_refine", h.sink_refine);
    file.read_required(refine);
  }

  // 3. Gas solver, needed only with gas.
  if (a.hydro) {
    nml::Group gas("hydro_params");
    gas.bind("gamma", h.gamma)
        .bind("courant_factor", h.courant_factor)
        .bind("smallr", h.smallr)
        .bind("smallc", h.smallc)
        .bind("niter_riemann", h.niter_riemann)
        .bind("slope_type", h.slope_type)
        .bind("difmag", h.difmag)
        .bind("pressure_fix", h.pressure_fix)
        .bind("beta_fix", h.beta_fix)
        .bind_text("scheme", h.scheme, kTextReadWidth)
        .bind_text("riemann", h.riemann, kTextReadWidth);
    file.read_required(gas);
  }

  // 4. Physical boundaries (optional; their presence switches them on).
  bp.bound_type.fill(kUnsetBoundType);
  nml::Group bound("boundary_params");
  bound.bind("nboundary", bp.nboundary)
      .bind_array("bound_type", bp.bound_type.data(), 1, MAXBOUND)
      .bind_array("ibound_min", bp.ibound_min.data(), 1, MAXBOUND)
      .bind_array("ibound_max", bp.ibound_max.data(), 1, MAXBOUND)
      .bind_array("jbound_min", bp.jbound_min.data(), 1, MAXBOUND)
      .bind_array("jbound_max", bp.jbound_max.data(), 1, MAXBOUND)
      .bind_array("kbound_min", bp.kbound_min.data(), 1, MAXBOUND)
      .bind_array("kbound_max", bp.kbound_max.data(), 1, MAXBOUND)
      .bind_array("d_bound", h.d_bound.data(), 1, MAXBOUND)
      .bind_array("u_bound", h.u_bound.data(), 1, MAXBOUND)
      .bind_array("v_bound", h.v_bound.data(), 1, MAXBOUND)
      .bind_array("w_bound", h.w_bound.data(), 1, MAXBOUND)
      .bind_array("p_bound", h.p_bound.data(), 1, MAXBOUND)
      .bind("no_inflow", h.no_inflow);
  bp.simple_boundary = file.read(bound);
  if (bp.nboundary > MAXBOUND) {
    log_all(free_line("Error: nboundary>MAXBOUND"));
    clean_stop(STOP_ERROR);
  }
  // An entry without a kind is not kept; say so, since it was probably meant.
  for (int ib = 1; ib <= MAXBOUND; ++ib) {
    if (bp.bound_type(ib) != kUnsetBoundType) continue;
    bp.bound_type(ib) = 0;
    if (bp.simple_boundary && ib <= bp.nboundary)
      log(free_line("Warning: bound_type not given, boundary entry ignored:", ib));
  }

  // 5. Physics switches (optional).
  read_physics_params(file);
}


// The physics checks come first and their range checks last, around those
// of the gas solver.
void physics_switches(bool& nml_ok) {
  const auto& h = hydro_parameters;
  derive_physics_params(nml_ok);
  // The time step is at most boxlen / smallc and courant_factor times the
  // free-fall and Courant times: either at or below 0 gives steps that never
  // advance the run.
  if (!(h.smallc > 0.0)) namelist_error(free_line("smallc should be above 0"), nml_ok);
  if (!(h.courant_factor > 0.0)) namelist_error(free_line("courant_factor should be above 0"), nml_ok);
  // Pressure and energy are tied by gamma - 1: at or below 0 the gas state
  // is NaN or its pressure negative.
  if (!(h.gamma > 1.0)) namelist_error(free_line("gamma should be above 1, got " + real_text(h.gamma)), nml_ok);
  check_physics_ranges(nml_ok);
}

// Turns the boundary entries into regions of the coarse grid, which grows by
// one layer of cells per region on its face.
void boundary_regions(bool& nml_ok) {
  auto& a = amr_parameters;
  auto& h = hydro_parameters;
  auto& bp = boundary_parameters;
  if (!bp.simple_boundary || bp.nboundary <= 0) {
    bp.simple_boundary = false;
    bp.nboundary = 0;
    return;
  }
  const int ngiven = bp.nboundary;
  // Faces as given, before the extents become coarse-cell indices.
  EntryFaces faces[MAXBOUND + 1];
  for (int ib = 1; ib <= ngiven; ++ib) faces[ib] = entry_faces(ib);

  // An entry must lie on exactly one face, and be of a known kind.
  for (int ib = 1; ib <= ngiven; ++ib) {
    if (bp.bound_type(ib) <= 0) continue;
    if (faces[ib].nfaces != 1)
      namelist_error(free_line("Check boundary conditions: entry not on exactly one face", ib),
                     nml_ok);
    if (bp.bound_type(ib) > 3) namelist_error(free_line("Check bound_type", ib), nml_ok);
  }

  // Coarse grid: one layer per face entry; lower faces move the box up.
  int count = 0;
  for (int axis = 1; axis <= 3; ++axis) {
    std::int32_t& n = axis == 1 ? a.nx : axis == 2 ? a.ny : a.nz;
    std::int32_t& cmin = axis == 1 ? a.icoarse_min : axis == 2 ? a.jcoarse_min : a.kcoarse_min;
    std::int32_t& cmax = axis == 1 ? a.icoarse_max : axis == 2 ? a.jcoarse_max : a.kcoarse_max;
    for (int ib = 1; ib <= ngiven; ++ib) {
      const EntryFaces& e = faces[ib];
      if (e.axis != axis) continue;
      ++n;
      ++count;
      if (e.side < 0) {
        ++cmin;
        ++cmax;
      }
    }
  }

  // Coarse-cell indices: the face itself is the layer next to the box; the
  // extents across it are offsets from the box's own range.
  for (int ib = 1; ib <= ngiven; ++ib) {
    const EntryFaces& e = faces[ib];
    if (e.axis == 0) continue;
    int side = 0;
    if (e.axis == 1) {
      bp.ibound_min(ib) = bp.ibound_max(ib) = e.side < 0 ? a.icoarse_min - 1 : a.icoarse_max + 1;
      side = e.side < 0 ? 1 : 2;
    } else {
      bp.ibound_min(ib) += a.icoarse_min;
      bp.ibound_max(ib) += a.icoarse_max;
    }
    if (e.axis == 2) {
      bp.jbound_min(ib) = bp.jbound_max(ib) = e.side < 0 ? a.jcoarse_min - 1 : a.jcoarse_max + 1;
      side = e.side < 0 ? 3 : 4;
    } else {
      bp.jbound_min(ib) += a.jcoarse_min;
      bp.jbound_max(ib) += a.jcoarse_max;
    }
    if (e.axis == 3) {
      bp.kbound_min(ib) = bp.kbound_max(ib) = e.side < 0 ? a.kcoarse_min - 1 : a.kcoarse_max + 1;
      side = e.side < 0 ? 5 : 6;
    } else {
      bp.kbound_min(ib) += a.kcoarse_min;
      bp.kbound_max(ib) += a.kcoarse_max;
    }
    if (bp.bound_type(ib) <= 3) bp.boundary_type(ib) = side + 10 * (bp.bound_type(ib) - 1);
  }

  for (int ib = 1; ib <= ngiven; ++ib) {
    if (bp.bound_type(ib) <= 0) continue;
    if (bp.ibound_min(ib) < 0 || bp.ibound_max(ib) >= a.nx)
      namelist_error(free_line("Check boundary conditions along X direction", ib), nml_ok);
    if (bp.jbound_min(ib) < 0 || bp.jbound_max(ib) >= a.ny)
      namelist_error(free_line("Check boundary conditions along Y direction", ib), nml_ok);
    if (bp.kbound_min(ib) < 0 || bp.kbound_max(ib) >= a.nz)
      namelist_error(free_line("Check boundary conditions along Z direction", ib), nml_ok);
  }

  // Regions 1..nboundary are the kept entries in their given order, so an
  // entry that is not kept never leaves a kept one out of the list.
  int kept = 0;
  for (int ib = 1; ib <= ngiven; ++ib) {
    if (faces[ib].axis == 0) continue;
    ++kept;
    if (kept == ib) continue;
    bp.bound_type(kept) = bp.bound_type(ib);
    bp.ibound_min(kept) = bp.ibound_min(ib);
    bp.ibound_max(kept) = bp.ibound_max(ib);
    bp.jbound_min(kept) = bp.jbound_min(ib);
    bp.jbound_max(kept) = bp.jbound_max(ib);
    bp.kbound_min(kept) = bp.kbound_min(ib);
    bp.kbound_max(kept) = bp.kbound_max(ib);
    h.d_bound(kept) = h.d_bound(ib);
    h.u_bound(kept) = h.u_bound(ib);
    h.v_bound(kept) = h.v_bound(ib);
    h.w_bound(kept) = h.w_bound(ib);
    h.p_bound(kept) = h.p_bound(ib);
    bp.boundary_type(kept) = bp.boundary_type(ib);
  }
  for (int ib = kept + 1; ib <= ngiven; ++ib) {
    bp.bound_type(ib) = 0;
    bp.ibound_min(ib) = bp.ibound_max(ib) = 0;
    bp.jbound_min(ib) = bp.jbound_max(ib) = 0;
    bp.kbound_min(ib) = bp.kbound_max(ib) = 0;
    h.d_bound(ib) = h.u_bound(ib) = h.v_bound(ib) = h.w_bound(ib) = h.p_bound(ib) = 0.0;
    bp.boundary_type(ib) = 0;
  }

  bp.nboundary = count;
  if (bp.nboundary == 0) bp.simple_boundary = false;
}

// Conserved state of each region from its density, velocity and pressure.
void boundary_states() {
  auto& h = hydro_parameters;
  for (int ib = 1; ib <= boundary_parameters.nboundary; ++ib) {
    const double d = std::max(h.d_bound(ib), h.smallr);
    const double mx = h.d_bound(ib) * h.u_bound(ib);
    const double my = h.d_bound(ib) * h.v_bound(ib);
    const double mz = h.d_bound(ib) * h.w_bound(ib);
    h.boundary_var(ib, 1) = d;
    h.boundary_var(ib, 2) = mx;
    h.boundary_var(ib, 3) = my;
    h.boundary_var(ib, 4) = mz;
    double ek = 0.0;
    ek += 0.5 * mx * mx / d;
    ek += 0.5 * my * my / d;
    ek += 0.5 * mz * mz / d;
    h.boundary_var(ib, 5) = ek + h.p_bound(ib) / (h.gamma - 1.0);
  }
}

// The user's first Jeans entry belongs to levelmin; coarser levels have none.
// Never touches entries past the list even before nlevelmax is checked.
void shift_jeans_refine() {
  const auto& a = amr_parameters;
  auto& jr = hydro_parameters.jeans_refine;
  const int levelmin = a.levelmin;
  for (int i = std::min(a.nlevelmax, MAXLEVEL); i >= levelmin; --i) jr(i) = jr(i - levelmin + 1);
  for (int i = 1; i <= std::min(levelmin - 1, MAXLEVEL); ++i) jr(i) = -1.0;
}


}  // namespace

void read_hydro_params(const nml::NamelistFile& file, bool& nml_ok) {
  read_groups(file);
  check_kernel_choices(nml_ok);
  check_texts(nml_ok);
  physics_switches(nml_ok);
  boundary_regions(nml_ok);
  boundary_states();
  shift_jeans_refine();
  // The run's gas mass unit starts from the setting (cosmological initial
  // conditions and restarts replace it).
  amr_commons.mass_sph = refine_parameters.mass_sph;
}

void shift_hydro_level_params(int levelmin, int nlevelmax) {
  auto& rp = refine_parameters;
  auto& ip = init_parameters;
  for (int i = std::min(nlevelmax, MAXLEVEL); i >= levelmin; --i) {
    const int j = i - levelmin + 1;
    rp.r_refine(i) = rp.r_refine(j);
    rp.a_refine(i) = rp.a_refine(j);
    rp.b_refine(i) = rp.b_refine(j);
    rp.x_refine(i) = rp.x_refine(j);
    rp.y_refine(i) = rp.y_refine(j);
    rp.z_refine(i) = rp.z_refine(j);
    rp.m_refine(i) = rp.m_refine(j);
    rp.exp_refine(i) = rp.exp_refine(j);
    ip.initfile(i) = ip.initfile(j);
  }
  for (int i = 1; i <= std::min(levelmin - 1, MAXLEVEL); ++i) {
    rp.r_refine(i) = -1.0;
    rp.a_refine(i) = 1.0;
    rp.b_refine(i) = 1.0;
    rp.x_refine(i) = 0.0;
    rp.y_refine(i) = 0.0;
    rp.z_refine(i) = 0.0;
    rp.m_refine(i) = -1.0;
    rp.exp_refine(i) = 2.0;
    ip.initfile(i).clear();
  }
}

}  // namespace korvel
