/*
 * Reads the optional lightcone_params and movie_params groups into amr_parameters, then derives
 * the movie state from them. read_movie_params binds each group's keys through
 * bind_lightcone_params and bind_movie_params, reads both groups, and copies imov into
 * amr_commons. set_movie_times builds the frame-time tables and can switch movie off.
 * set_movie_vars marks the map kinds named in text and stops the run when movie_params_ok finds a
 * fault. lightcone_params_faults instead returns its faults as texts for the caller to report.
 */
#include "movies/read_movie_params.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

// Upper index of the per-projection arrays: the centre arrays are bound to 4 * nmov entries and
// the extent arrays to 2 * nmov, two per projection (deltax_frame(2i-1) and deltax_frame(2i)).
constexpr int nmov = AmrParameters::nmov;

// Names of the map kinds 0..8, blank-padded to five characters.
constexpr std::string_view movie_var_names[AmrParameters::nmovie_vars] = {
    "temp ", "dens ", "vx   ", "vy   ", "vz   ", "pres ", "dm   ", "stars", "lum  "};

// Linear search by exact string equality, so a name that still carries blank padding never
// matches; an empty list gives false.
bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (s == e) return true;
  return false;
}


}  // namespace

void bind_lightcone_params(nml::Group& g) {
  auto& p = amr_parameters;
  g.bind("thetay_cone", p.thetay_cone)
      .bind("thetaz_cone", p.thetaz_cone)
      .bind("zmax_cone", p.zmax_cone);
}

// Every per-projection array is bound from index 1, while movie_vars and movie_vars_txt are bound
// from 0 so they line up with movie_var_names. zoom_only_frame and perspective_camera are bound
// from element 1 instead of element 0.
void bind_movie_params(nml::Group& g) {
  auto& p = amr_parameters;
  g.bind("levelmax_frame", p.levelmax_frame)
      .bind("nw_frame", p.nw_frame)
      .bind("nh_frame", p.nh_frame)
      .bind_array("ivar_frame", p.ivar_frame.data(), 1, nmov)
      .bind_array("xcentre_frame", p.xcentre_frame.data(), 1, 4 * nmov)
      .bind_array("ycentre_frame", p.ycentre_frame.data(), 1, 4 * nmov)
      .bind_array("zcentre_frame", p.zcentre_frame.data(), 1, 4 * nmov)
      .bind_array("movie_vars", p.movie_vars.data(), 0, AmrParameters::nmovie_vars - 1)
      .bind_array("deltax_frame", p.deltax_frame.data(), 1, 2 * nmov)
      .bind_array("deltay_frame", p.deltay_frame.data(), 1, 2 * nmov)
      .bind_array("deltaz_frame", p.deltaz_frame.data(), 1, 2 * nmov)
      .bind("movie", p.movie)
      .bind_array("zoom_only_frame", &p.zoom_only_frame[1], 1, nmov)
      .bind("imovout", p.imovout)
      .bind("imov", p.imov)
      .bind("tstartmov", p.tstartmov)
      .bind("astartmov", p.astartmov)
      .bind("tendmov", p.tendmov)
      .bind("aendmov", p.aendmov)
      .bind_text("proj_axis", p.proj_axis, 5)
      .bind_text_array("movie_vars_txt", p.movie_vars_txt.data(), 0, AmrParameters::nmovie_vars - 1, 5)
      .bind_array("theta_camera", p.theta_camera.data(), 1, nmov)
      .bind_array("phi_camera", p.phi_camera.data(), 1, nmov)
      .bind_array("dtheta_camera", p.dtheta_camera.data(), 1, nmov)
      .bind_array("dphi_camera", p.dphi_camera.data(), 1, nmov)
      .bind_array("focal_camera", p.focal_camera.data(), 1, nmov)
      .bind_array("dist_camera", p.dist_camera.data(), 1, nmov)
      .bind_array("ddist_camera", p.ddist_camera.data(), 1, nmov)
      .bind_array("perspective_camera", &p.perspective_camera[1], 1, nmov)
      .bind_array("smooth_frame", p.smooth_frame.data(), 1, nmov)
      .bind_text_array("shader_frame", p.shader_frame.data(), 1, nmov, 6)
      .bind_array("tstart_theta_camera", p.tstart_theta_camera.data(), 1, nmov)
      .bind_array("tstart_phi_camera", p.tstart_phi_camera.data(), 1, nmov)
      .bind_array("tend_theta_camera", p.tend_theta_camera.data(), 1, nmov)
      .bind_array("tend_phi_camera", p.tend_phi_camera.data(), 1, nmov)
      .bind_text_array("method_frame", p.method_frame.data(), 1, nmov, 10)
      .bind_array("varmin_frame", p.varmin_frame.data(), 1, nmov)
      .bind_array("varmax_frame", p.varmax_frame.data(), 1, nmov);
}

// With lightcone off the list is empty, whatever the angles hold.
std::vector<std::string> lightcone_params_faults() {
  const auto& p = amr_parameters;
  std::vector<std::string> faults;
  if (!p.lightcone) return faults;
  // The negated test also reports a NaN angle; for example, 90 fails because it is not strictly
  // below 90.
  for (auto [key, angle] : {std::pair{"thetay_cone", p.thetay_cone}, std::pair{"thetaz_cone", p.thetaz_cone}})
    if (!(angle > 0.0 && angle < 90.0))
      faults.push_back(std::string(key) + " should lie strictly between 0 and 90 (degrees), got " + real_text(angle));
  return faults;
}

// lightcone_params is read before movie_params, and any read error leaves the remaining group
// unread.
void read_movie_params(const nml::NamelistFile& file) {
  nml::Group lightcone("lightcone_params");
  bind_lightcone_params(lightcone);
  file.read(lightcone);
  nml::Group movie("movie_params");
  bind_movie_params(movie);
  file.read(movie);
  amr_commons.imov = amr_parameters.imov;  // the run's frame counter starts there
}

// Linear spacing with entry n equal to end; for example, i = 2, start 0, end 1 and n = 4 give 0.5.
// Callers must keep n >= 1.
double movie_frame_time(long i, double start, double end, std::int32_t n) {
  return start + double(i) * (end - start) / n;
}

// Both tables are emptied first, so an imovout below 1 leaves no tables at all.
void set_movie_times() {
  auto& p = amr_parameters;
  p.tmovout.clear();
  p.amovout.clear();
  if (p.imovout < 1) return;
  // A table that is not enabled holds 1e100, so its frame test never fires.
  p.tmovout = Array1<double>(long(p.imovout) + 1, 0, 1e100);
  p.amovout = Array1<double>(long(p.imovout) + 1, 0, 1e100);
  // Only a positive end enables a table; each filled table covers entries 0..imovout.
  if (p.tendmov > 0.0)
    for (long i = 0; i <= p.imovout; ++i)
      p.tmovout(i) = movie_frame_time(i, p.tstartmov, p.tendmov, p.imovout);
  if (p.aendmov > 0.0)
    for (long i = 0; i <= p.imovout; ++i)
      p.amovout(i) = movie_frame_time(i, p.astartmov, p.aendmov, p.imovout);
  // With neither end set, both tables keep 1e100 and movie_params_ok later returns true without
  // any checks.
  if (p.tendmov == 0.0 && p.aendmov == 0.0) p.movie = false;
}

bool movie_params_ok() {
  const auto& p = amr_parameters;
  // Without frame times no frame is ever drawn, so nothing here matters.
  if (!p.movie || p.imovout < 1) return true;
  bool ok = true;
  auto fault = [&ok](const std::string& what) {
    log(free_line("Error in movie_params: " + what));
    ok = false;
  };
  // The else-if runs the size test only for positive sizes, and the product is formed as long. For
  // example, 50000 x 50000 = 2500000000 exceeds max_frame_pixels = 536870911.
  if (p.nw_frame <= 0 || p.nh_frame <= 0)
    fault("nw_frame and nh_frame must be positive, got " + std::to_string(p.nw_frame) + " and " +
          std::to_string(p.nh_frame));
  else if (long(p.nw_frame) * p.nh_frame > max_frame_pixels)
    fault("nw_frame x nh_frame = " + std::to_string(p.nw_frame) + " x " + std::to_string(p.nh_frame) +
          " pixels, more than the " + std::to_string(max_frame_pixels) + " of a map file");
  // A movie interval that runs backwards draws its first frame and skips
  // all others.
  if (p.tendmov > 0.0 && p.tstartmov > p.tendmov)
    fault("tstartmov = " + real_text(p.tstartmov) + " is after tendmov = " + real_text(p.tendmov));
  if (p.aendmov > 0.0 && p.astartmov > p.aendmov)
    fault("astartmov = " + real_text(p.astartmov) + " is after aendmov = " + real_text(p.aendmov));
  if (p.levelmax_frame < 0)
    fault("levelmax_frame must not be negative, got " + std::to_string(p.levelmax_frame));
  // Each non-blank character of proj_axis counts as one projection, so "xyz" checks projections
  // 1..3; trailing blanks do not count.
  const auto nproj = static_cast<int>(trim_right(p.proj_axis).size());
  for (int i = 1; i <= nproj; ++i) {
    const std::string n = std::to_string(i);
    const auto method = trim_right(p.method_frame(i));
    if (!one_of(method, {"mean_mass", "mean_dens", "mean_vol", "sum", "min", "max"}))
      fault("method_frame(" + n + ") = \"" + std::string(method) +
            "\" is not mean_mass, mean_dens, mean_vol, sum, min or max");
    const auto shader = trim_right(p.shader_frame(i));
    if (!one_of(shader, {"square", "sphere", "cube"}))
      fault("shader_frame(" + n + ") = \"" + std::string(shader) + "\" is not square, sphere or cube");
    // A first coefficient of one extent fills in the other from the map's
    // aspect ratio; with neither given a frame has no width and no pixels.
    const bool no_width = p.deltax_frame(2 * i - 1) == 0.0 && p.deltax_frame(2 * i) == 0.0 &&
                          !(p.deltay_frame(2 * i - 1) > 0.0);
    const bool no_height = p.deltay_frame(2 * i - 1) == 0.0 && p.deltay_frame(2 * i) == 0.0 &&
                           !(p.deltax_frame(2 * i - 1) > 0.0);
    if (no_width || no_height)
      fault("projection " + n + " has a zero frame extent: set deltax_frame or deltay_frame");
    // A selection range that holds no value draws empty maps.
    if (p.ivar_frame(i) >= 1 && p.ivar_frame(i) <= 5 && p.varmin_frame(i) > p.varmax_frame(i))
      fault("varmin_frame(" + n + ") = " + real_text(p.varmin_frame(i)) + " is above varmax_frame(" + n +
            ") = " + real_text(p.varmax_frame(i)));
  }
  return ok;
}

// Every padded text is compared with every name, so a kind can be named in any slot and duplicates
// do no harm. movie_vars entries are only ever set to 1, never cleared, so values bound from the
// file stay on.
void set_movie_vars() {
  auto& p = amr_parameters;
  for (int k = 0; k < AmrParameters::nmovie_vars; ++k)
    for (int j = 0; j < AmrParameters::nmovie_vars; ++j)
      if (pad(p.movie_vars_txt(j), 5) == movie_var_names[k]) p.movie_vars(k) = 1;
  // movie_params_ok logs every fault before returning, so one stop reports them all.
  if (!movie_params_ok()) {
    log(free_line("Aborting..."));
    clean_stop(STOP_ERROR);
  }
}

}  // namespace korvel
