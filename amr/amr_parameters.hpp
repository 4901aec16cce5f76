// Run settings of the run-control groups (run_params, output_params,
// amr_params), filled from the parameter file at start-up and read everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "util/farray.hpp"

namespace korvel {

inline constexpr int MAXLEVEL = 100;   // levels
inline constexpr int MAXOUT = 1000;    // output times
inline constexpr int MAXREGION = 100;  // refinement and boundary regions
inline constexpr int MAXBOUND = 100;
inline constexpr int ndim = 3;
inline constexpr int twotondim = 8;
inline constexpr int twondim = 6;
inline constexpr int nvector = 32;

// The orderings of the domain decomposition, resolved once from the text
// setting so that no loop compares strings.
enum class Ordering { Hilbert, Planar, Angular, Bisection };

struct AmrParameters {
  // run_params
  bool clumpfind = false;
  bool cosmo = false;
  bool pic = false;
  bool sink = false;
  bool lightcone = false;
  bool poisson = false;
  bool gr = false;
  bool gr_newtonian = false;
  bool hydro = false;
  bool rt = false;
  bool verbose = false;
  // verbose as the parameter file sets it, before it is switched off on the
  // processes other than 1: the same on every process, for collective reports.
  bool verbose_file = false;
  bool debug = false;
  std::int32_t nrestart = 0;
  std::int32_t ncontrol = 1;
  std::int32_t nstepmax = 1000000;
  Array1<std::int32_t> nsubcycle{MAXLEVEL, 1, 2};
  std::int32_t nremap = 0;
  std::string ordering = "hilbert";  // 128 characters at most
  Ordering ordering_kind = Ordering::Hilbert;  // ordering resolved by set_ordering
  double bisec_tol = 0.05;
  bool static_ = false;  // key "static"
  std::int32_t geom = 1;
  std::int32_t overload = 1;
  bool cost_weighting = true;
  bool aton = false;
  std::int32_t nrestart_quad = 0;
  bool restart_remap = false;
  bool static_dm = false;
  bool static_gas = false;
  bool static_stars = false;
  bool convert_birth_times = false;
  bool use_proper_time = false;

  // output_params
  std::int32_t noutput = 1;
  std::int32_t foutput = 1000000;
  std::int32_t fbackup = 1000000;
  // One entry past MAXOUT holds the defaults, so a read at iout = noutput + 1
  // after the last output never leaves the table.
  Array1<double> aout{MAXOUT + 1, 1, double(1.1f)};
  Array1<double> tout{MAXOUT + 1, 1, 0.0};
  bool gadget_output = false;
  double walltime_hrs = -1.0;
  double minutes_dump = 1.0;

  // amr_params
  std::int32_t levelmin = 1;
  std::int32_t nlevelmax = 1;
  std::int32_t ngridmax = 0;
  Array1<std::int32_t> nexpand{MAXLEVEL, 1, 1};
  double boxlen = 1.0;
  std::int32_t nlevel_collapse = 3;

  // Coarse grid (derived by the gas reader from the boundary settings).
  std::int32_t nx = 1, ny = 1, nz = 1;
  std::int32_t icoarse_min = 0, icoarse_max = 0;
  std::int32_t jcoarse_min = 0, jcoarse_max = 0;
  std::int32_t kcoarse_min = 0, kcoarse_max = 0;

  // ---- Movie and light-cone settings (lightcone_params, movie_params) ----
  static constexpr int nmov = 5;         // projections of a movie frame
  static constexpr int nmovie_vars = 9;  // map kinds 0..8 of a movie frame

  // lightcone_params: half opening angles in degrees and the deepest redshift.
  double thetay_cone = 12.5;
  double thetaz_cone = 12.5;
  double zmax_cone = 2.0;

  // movie_params. Per-projection lists have nmov entries; the centre paths
  // hold four polynomial coefficients and the extents two per projection.
  std::int32_t levelmax_frame = 0;
  std::int32_t nw_frame = 512;
  std::int32_t nh_frame = 512;
  Array1<std::int32_t> ivar_frame{nmov, 1, 0};
  Array1<double> xcentre_frame{4 * nmov, 1, 0.0};
  Array1<double> ycentre_frame{4 * nmov, 1, 0.0};
  Array1<double> zcentre_frame{4 * nmov, 1, 0.0};
  Array1<std::int32_t> movie_vars{nmovie_vars, 0, 0};  // entries 0..8
  Array1<double> deltax_frame{2 * nmov, 1, 0.0};
  Array1<double> deltay_frame{2 * nmov, 1, 0.0};
  Array1<double> deltaz_frame{2 * nmov, 1, 0.0};
  bool movie = false;
  // Entries 1..nmov (entry 0 unused): logical lists must hand the reader a
  // bool*, which an Array1<bool> (a std::vector<bool>) cannot.
  bool zoom_only_frame[nmov + 1] = {};
  std::int32_t imovout = 0;
  std::int32_t imov = 1;
  double tstartmov = 0.0;
  double astartmov = 0.0;
  double tendmov = 0.0;
  double aendmov = 0.0;
  std::string proj_axis = "z";                             // 5 characters
  Array1<std::string> movie_vars_txt{nmovie_vars, 0, ""};  // 5 characters each, 0..8
  Array1<double> theta_camera{nmov, 1, 0.0};
  Array1<double> phi_camera{nmov, 1, 0.0};
  Array1<double> dtheta_camera{nmov, 1, 0.0};
  Array1<double> dphi_camera{nmov, 1, 0.0};
  Array1<double> focal_camera{nmov, 1, 0.0};
  Array1<double> dist_camera{nmov, 1, 0.0};
  Array1<double> ddist_camera{nmov, 1, 0.0};
  bool perspective_camera[nmov + 1] = {};  // entries 1..nmov
  Array1<double> smooth_frame{nmov, 1, 1.0};
  Array1<std::string> shader_frame{nmov, 1, "square"};     // 6 characters each
  Array1<double> tstart_theta_camera{nmov, 1, 0.0};
  Array1<double> tstart_phi_camera{nmov, 1, 0.0};
  Array1<double> tend_theta_camera{nmov, 1, 0.0};
  Array1<double> tend_phi_camera{nmov, 1, 0.0};
  Array1<std::string> method_frame{nmov, 1, "mean_mass"};  // 10 characters each
  Array1<double> varmin_frame{nmov, 1, -1e60};
  Array1<double> varmax_frame{nmov, 1, 1e60};

  // Frame times and expansion factors of frames 0..imovout; they exist only
  // when imovout >= 1 (set_movie_times).
  Array1<double> tmovout;
  Array1<double> amovout;
  // ---- end of movie and light-cone settings ----
};

inline AmrParameters amr_parameters;

// Sets the ordering setting and its resolved kind; for a name that is not an
// ordering the kind is left as it was and the result is false.
inline bool set_ordering(const std::string& name) {
  auto& p = amr_parameters;
  p.ordering = name;
  if (name == "hilbert") p.ordering_kind = Ordering::Hilbert;
  else if (name == "planar") p.ordering_kind = Ordering::Planar;
  else if (name == "angular") p.ordering_kind = Ordering::Angular;
  else if (name == "bisection") p.ordering_kind = Ordering::Bisection;
  else return false;
  return true;
}

}  // namespace korvel
