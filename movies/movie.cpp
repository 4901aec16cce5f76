#include "movies/movie.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/run_info.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "sinks/sink_services.hpp"
#include "util/constants.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/make_dir.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

constexpr double pi = double(3.14159274f);
constexpr double huge_map = double(3.4028234e35f);  // the largest 4-byte real / 1000
constexpr int nkinds = AmrParameters::nmovie_vars;
constexpr const char* kind_stems[nkinds] = {"temp_", "dens_", "vx_", "vy_", "vz_", "pres_", "dm_", "stars_", "lum_"};
enum Kind { k_temp = 0, k_dens, k_vx, k_vy, k_vz, k_pres, k_dm, k_stars, k_lum };
bool is_particle_kind(int kind) { return kind >= k_dm; }

enum class Method { MeanMass, MeanDens, MeanVol, Sum, Min, Max };
enum class Shader { Square, Sphere, Cube, None };

Method method_of(int i) {
  const auto m = trim_right(amr_parameters.method_frame(i));
  if (m == "mean_mass") return Method::MeanMass;
  if (m == "mean_dens") return Method::MeanDens;
  if (m == "mean_vol") return Method::MeanVol;
  if (m == "sum") return Method::Sum;
  if (m == "min") return Method::Min;
  return Method::Max;  // the settings reader lets no other text through
}
bool is_mean(Method m) { return m == Method::MeanMass || m == Method::MeanDens || m == Method::MeanVol; }

Shader shader_of(int i) {
  const auto s = trim_right(amr_parameters.shader_frame(i));
  if (s == "square") return Shader::Square;
  if (s == "sphere") return Shader::Sphere;
  if (s == "cube") return Shader::Cube;
  return Shader::None;
}

// Coefficients of the luminosity polynomial in the decimal logarithm of the
// age in years (4-byte values).
constexpr float lum_poly[46] = {
    -568015.5f,      599466.3f,      -237312.55f,    38560.18f,      -568.08026f,    -411.94897f,
    -5.445668f,      4.4307466f,     0.42381242f,    -0.010831619f,  -0.0062879957f, -0.00064348255f,
    -8.786843e-06f,  6.6149287e-06f, 1.0739841e-06f, 8.151639e-08f,  -4.976743e-10f, -1.086996e-09f,
    -1.7184493e-10f, -1.5168405e-11f, -4.3154483e-13f, 1.1515161e-13f, 2.5427592e-14f, 3.024069e-15f,
    2.1644678e-16f,  5.451644e-19f,  -2.6382407e-18f, -4.838884e-19f, -5.431081e-20f, -3.719659e-21f,
    1.645222e-23f,   5.0868992e-23f, 9.0947245e-24f, 1.0014439e-24f, 6.3725564e-26f, -1.612292e-27f,
    -1.1379164e-27f, -1.8221652e-28f, -1.6791574e-29f, -4.065527e-31f, 1.6771769e-31f, 3.3366387e-32f,
    2.6122102e-33f,  -1.7749944e-34f, -6.6026967e-35f, 3.972118e-36f};

// Cube corners (half size 1) and the two pairs of opposite edges of each face.
constexpr int cube_face[6][4][2] = {
    {{1, 2}, {3, 4}, {1, 3}, {2, 4}}, {{5, 6}, {7, 8}, {5, 7}, {6, 8}}, {{1, 5}, {2, 6}, {1, 2}, {5, 6}},
    {{3, 7}, {4, 8}, {3, 4}, {7, 8}}, {{1, 3}, {5, 7}, {1, 5}, {3, 7}}, {{2, 4}, {6, 8}, {2, 6}, {4, 8}}};
void cube_corner(int n, double h, double c[3]) {
  c[0] = n <= 4 ? -h : h;
  c[1] = (n == 1 || n == 2 || n == 5 || n == 6) ? -h : h;
  c[2] = n % 2 == 1 ? -h : h;
}

// Steps 2 to 4 of the camera: rotations and the frame's axis order.
void camera_rotate(const FrameView& f, const double d[3], double& h, double& v, double& q) {
  double c = std::cos(f.theta_cam), s = std::sin(f.theta_cam);
  const double u1 = c * d[0] + s * d[1];
  const double w = c * d[1] - s * d[0];
  c = std::cos(f.phi_cam);
  s = std::sin(f.phi_cam);
  const double u2 = c * w + s * d[2];
  const double u3 = c * d[2] - s * w;
  if (f.axis == 'x') {
    h = u2, v = u3, q = u1;
  } else if (f.axis == 'y') {
    h = u1, v = u3, q = u2;
  } else {
    h = u1, v = u2, q = u3;
  }
}

// Side value of point (px, py) to the edge from corner a to corner b.
double edge_side(const double* xc, const double* yc, int a, int b, double px, double py) {
  const double xa = xc[a - 1], ya = yc[a - 1], xb = xc[b - 1], yb = yc[b - 1];
  return ((yb - ya) * px - (xb - xa) * py + ya * xb - yb * xa) / ((xb - xa) * (xb - xa) + (yb - ya) * (yb - ya));
}
double fsign(double a, double b) { return b >= 0.0 ? std::abs(a) : -std::abs(a); }

// Whether (px, py) lies inside the outline of a face of the projected cube.
// Faces seen edge-on (an edge of zero length) are passed over.
bool inside_cube(const double* xc, const double* yc, double px, double py) {
  for (const auto& face : cube_face) {
    bool degenerate = false;
    for (const auto& e : face)
      if (xc[e[0] - 1] == xc[e[1] - 1] && yc[e[0] - 1] == yc[e[1] - 1]) degenerate = true;
    if (degenerate) continue;
    const double sa = edge_side(xc, yc, face[0][0], face[0][1], px, py);
    const double sb = edge_side(xc, yc, face[1][0], face[1][1], px, py);
    const double sc = edge_side(xc, yc, face[2][0], face[2][1], px, py);
    const double sd = edge_side(xc, yc, face[3][0], face[3][1], px, py);
    if (sa == -fsign(sa, sb) && sc != fsign(sc, sd)) return true;
  }
  return false;
}

struct UnitFactors {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
};

// Index of each switched-on kind in data_frame (0 when off) and their number.
int map_indices(int idx[nkinds]) {
  int n = 0;
  for (int k = 0; k < nkinds; ++k) idx[k] = amr_parameters.movie_vars(k) == 1 ? ++n : 0;
  return n;
}

// Value of the selection variable ivar (1..5) in a cell: density in H/cc,
// a velocity component in km/s, or temperature.
double selection_value(int ivar, std::int32_t cell, double rho, const UnitFactors& u) {
  const auto& h = hydro_parameters;
  const auto& uold = hydro_commons.uold;
  if (ivar == 1) return rho * u.scale_nH;
  if (ivar <= 4) return uold(cell, ivar) / rho * u.scale_v / 1e5;
  const double mx = uold(cell, imomx), my = uold(cell, imomy), mz = uold(cell, imomz);
  return (uold(cell, iener) - 0.5 * (mx * mx + my * my + mz * mz) / rho) * (h.gamma - 1.0) * u.scale_T2 / rho;
}

// The projected quantities of a cell, indexed by kind.
void cell_values(std::int32_t cell, double rho, const UnitFactors& u, double value[6]) {
  const auto& h = hydro_parameters;
  const auto& uold = hydro_commons.uold;
  const double mx = uold(cell, imomx), my = uold(cell, imomy), mz = uold(cell, imomz);
  const double e = uold(cell, iener);
  const double rho_f = std::max(rho, h.smallr);
  value[k_temp] = (e - (0.5 * mx * mx / rho_f + 0.5 * my * my / rho_f + 0.5 * mz * mz / rho_f)) *
                  (h.gamma - 1.0) / rho * u.scale_T2;
  value[k_dens] = rho;
  value[k_vx] = mx / rho_f;
  value[k_vy] = my / rho_f;
  value[k_vz] = mz / rho_f;
  value[k_pres] = e / rho_f;
}

void project_cells(const FrameView& f, const UnitFactors& u, Array3<double>& data, Array2<double>& weights) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& rp = refine_parameters;
  const auto& uold = hydro_commons.uold;
  const int i = f.iproj;
  const Method method = method_of(i);
  const Shader shader = shader_of(i);
  int idx[nkinds];
  map_indices(idx);
  const int nw = p.nw_frame, nh = p.nh_frame;
  const int nlevelmax_frame = p.levelmax_frame == 0 ? p.nlevelmax : std::min(p.levelmax_frame, p.nlevelmax);
  const double scale = p.boxlen / double(p.icoarse_max - p.icoarse_min + 1);
  const double skip[3] = {double(p.icoarse_min), double(p.jcoarse_min), double(p.kcoarse_min)};
  const int ivar = p.ivar_frame(i);
  const double nudge = double(0.01f) * f.dx_frame, tol = 0.01 * f.dx_frame;

  for (int ilevel = p.levelmin; ilevel <= nlevelmax_frame; ++ilevel) {
    // 1. Cell and footprint sizes.
    const double dx = std::pow(0.5, ilevel);
    const double dx_loc = scale * dx;
    double dx_proj = 0.5 * dx_loc * p.smooth_frame(i);
    // 2. Footprint of the parallel camera's cube, once per level.
    double xcube[8], ycube[8], zcube[8];
    double minx = -dx_proj, maxx = dx_proj, miny = -dx_proj, maxy = dx_proj, minz = -dx_proj, maxz = dx_proj;
    auto cube_extents = [&]() {
      minx = *std::min_element(xcube, xcube + 8), maxx = *std::max_element(xcube, xcube + 8);
      miny = *std::min_element(ycube, ycube + 8), maxy = *std::max_element(ycube, ycube + 8);
      minz = *std::min_element(zcube, zcube + 8), maxz = *std::max_element(zcube, zcube + 8);
    };
    if (shader == Shader::Cube && !f.perspective) {
      for (int n = 1; n <= 8; ++n) {
        double c[3];
        cube_corner(n, dx_proj, c);
        camera_rotate(f, c, xcube[n - 1], ycube[n - 1], zcube[n - 1]);
      }
      cube_extents();
    }
    const auto& act = a.active(ilevel);
    // 3. The level's own grids, child by child.
    for (std::int32_t k = 1; k <= act.ngrid; ++k) {
      const std::int32_t igrid = act.igrid(k);
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t cell = cell_index(ind, igrid);
        // 4. Leaf cells (or the finest projected level) that pass the selections.
        if (!(a.son(cell) == 0 || ilevel == nlevelmax_frame)) continue;
        const double rho = uold(cell, idens);
        if (p.zoom_only_frame[i] && rp.ivar_refine >= 1 && !(uold(cell, rp.ivar_refine) / rho > rp.var_cut_refine))
          continue;
        if (ivar >= 1 && ivar <= 5) {
          const double value = selection_value(ivar, cell, rho, u);
          if (!(p.varmin_frame(i) <= value && value <= p.varmax_frame(i))) continue;
        }
        const int ix = (ind - 1) % 2, iy = ((ind - 1) / 2) % 2, iz = (ind - 1) / 4;
        const int io[3] = {ix, iy, iz};
        double xc[3];
        for (int d = 0; d < 3; ++d) xc[d] = ((a.xg(igrid, d + 1) + (io[d] - 0.5) * dx) - skip[d]) * scale;
        // 5. Through the camera.
        CameraPoint cp;
        if (!camera_transform(f, xc, cp)) continue;
        double alpha = 0.0, beta = 0.0;
        if (f.perspective) {
          alpha = std::atan(cp.h / cp.dep);
          beta = std::atan(cp.v / cp.dep);
          if (std::abs(alpha) / 2.0 > f.fov || std::abs(beta) / 2.0 > f.fov) continue;
          dx_proj = f.focal / cp.dep * 0.5 * dx_loc * p.smooth_frame(i);
          // 6. Perspective cube: corners turned towards the line of sight and scaled.
          if (shader == Shader::Cube) {
            for (int n = 1; n <= 8; ++n) {
              double c[3], x, y, q;
              cube_corner(n, dx_proj, c);
              camera_rotate(f, c, x, y, q);
              const double x1 = x * std::cos(alpha) + q * std::sin(alpha);
              const double q1 = q * std::cos(alpha) - x * std::sin(alpha);
              const double y1 = q1 * std::sin(beta) + y * std::cos(beta);
              const double q2 = q1 * std::cos(beta) - y * std::sin(beta);
              const double fac = cp.z / (cp.z - q2);
              xcube[n - 1] = x1 * fac;
              ycube[n - 1] = y1 * fac;
              zcube[n - 1] = q2;
            }
            cube_extents();
          } else {
            minx = miny = minz = -dx_proj;
            maxx = maxy = maxz = dx_proj;
          }
        }
        // 7. Footprint box against the window.
        const double xl = cp.x + minx, xr = cp.x + maxx;
        const double yl = cp.y + miny, yr = cp.y + maxy;
        const double zl = cp.z + minz, zr = cp.z + maxz;
        if (f.xleft > xr || xl >= f.xright || f.yleft > yr || yl >= f.yright || f.zleft > zr || zl >= f.zright)
          continue;
        // 8. Pixels of the footprint's bounding box.
        const int imin = xl > f.xleft ? std::min(nw, int((xl - f.xleft) / f.dx_frame) + 1) : 1;
        const int imax = std::min(nw, int((xr - f.xleft) / f.dx_frame) + 1);
        const int jmin = yl > f.yleft ? std::min(nh, int((yl - f.yleft) / f.dy_frame) + 1) : 1;
        const int jmax = std::min(nh, int((yr - f.yleft) / f.dy_frame) + 1);
        double value[6];
        cell_values(cell, rho, u, value);
        const double dvol = (f.dx_frame / dx_proj) * (f.dx_frame / dx_proj);
        double weight = 1.0;
        if (method == Method::MeanMass) weight = dvol * rho * dx_loc * dx_loc * dx_loc;
        if (method == Method::MeanDens) weight = dvol * rho;
        if (method == Method::MeanVol) weight = dvol * dx_loc * dx_loc * dx_loc;
        for (int ii = imin; ii <= imax; ++ii) {
          for (int jj = jmin; jj <= jmax; ++jj) {
            // 8.1 Pixel centre relative to the cell, nudged off the footprint's edges.
            const double px0 = f.xleft + (ii - 1) * f.dx_frame + f.dx_frame / 2.0;
            const double py0 = f.yleft + (jj - 1) * f.dy_frame + f.dy_frame / 2.0;
            double px = px0 - cp.x, py = py0 - cp.y;
            if (std::abs(px0 - xl) < tol) px -= nudge;
            if (std::abs(py0 - yl) < tol) py -= nudge;
            if (std::abs(px0 - xr) < tol) px -= nudge;
            if (std::abs(py0 - yr) < tol) py -= nudge;
            // 8.2 Coverage.
            bool covered = false;
            if (shader == Shader::Square) {
              covered = dx_proj > std::abs(px) && dx_proj > std::abs(py);
            } else if (shader == Shader::Sphere) {
              covered = std::sqrt(px * px + py * py) <= dx_proj;
            } else if (shader == Shader::Cube) {
              covered = std::sqrt(px * px + py * py) <= double(1.7320508f) * dx_proj &&
                        inside_cube(xcube, ycube, px, py);
            }
            if (!covered) continue;
            // 8.3, 8.4
            if (is_mean(method)) weights(ii, jj) += weight;
            for (int kk = 0; kk <= k_pres; ++kk) {
              if (idx[kk] == 0) continue;
              double& pix = data(ii, jj, idx[kk]);
              if (method == Method::Min) {
                pix = std::min(pix, value[kk]);
              } else if (method == Method::Max) {
                pix = std::max(pix, value[kk]);
              } else {
                pix += value[kk] * weight;
              }
            }
          }
        }
      }
    }
  }
}

void project_particles(const FrameView& f, const UnitFactors& u, Array3<double>& data) {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& rp = refine_parameters;
  const auto& ph = physics_parameters;
  const auto& q = pm_commons;
  const int i = f.iproj;
  int idx[nkinds];
  map_indices(idx);
  if (idx[k_dm] == 0 && idx[k_stars] == 0 && idx[k_lum] == 0) return;
  const double msol = constants::solar_mass / (u.scale_l * u.scale_l * u.scale_l * u.scale_d);
  const double lumsol = u.scale_t / std::pow(constants::speed_of_light * u.scale_v, 2) * constants::solar_luminosity;
  double yr = constants::year_365 / u.scale_t;
  if (p.cosmo) yr *= a.aexp * a.aexp;
  const bool cut = rp.mass_cut_refine > 0.0 && p.zoom_only_frame[i];
  const long nslots = q.xp.size(1);
  for (long ip = 1; ip <= nslots; ++ip) {
    const double x[3] = {q.xp(ip, 1), q.xp(ip, 2), q.xp(ip, 3)};
    CameraPoint cp;
    if (!camera_transform(f, x, cp)) continue;
    if (!(f.xleft <= cp.x && cp.x < f.xright && f.yleft <= cp.y && cp.y < f.yright && f.zleft <= cp.z &&
          cp.z < f.zright))
      continue;
    const int ii = std::min(p.nw_frame, int((cp.x - f.xleft) / f.dx_frame) + 1);
    const int jj = std::min(p.nh_frame, int((cp.y - f.yleft) / f.dy_frame) + 1);
    const double mp = q.mp(ip);
    const bool born = ph.star && q.tp(ip) != 0.0;
    if (idx[k_dm] != 0 && !born && !(cut && mp >= rp.mass_cut_refine)) data(ii, jj, idx[k_dm]) += mp;
    if (born && idx[k_stars] != 0) data(ii, jj, idx[k_stars]) += mp;
    if (born && idx[k_lum] != 0) {
      const double age = a.texp - q.tp(ip);
      // A birth time ahead of the clock has no population age: no light.
      if (age >= 0.0) data(ii, jj, idx[k_lum]) += mp / msol * luminosity_factor(std::log10(age / yr)) * lumsol;
    }
  }
}

// Reduces one map over the processes onto process 1.
void reduce_map(double* v, long n, MPI_Op op, std::vector<double>& all, const char* message) {
  const int rc = MPI_Reduce(v, all.data(), static_cast<int>(n), MPI_DOUBLE, op, 0, MPI_COMM_WORLD);
  if (rc != MPI_SUCCESS) {
    log(free_line(message));
    abort_run();
  }
  if (amr_commons.myid == 1) std::copy(all.begin(), all.begin() + n, v);
}

}  // namespace

FrameView frame_setup(int i) {
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  FrameView f;
  f.iproj = i;
  const char letter = i <= static_cast<int>(p.proj_axis.size()) ? p.proj_axis[i - 1] : 'z';
  f.axis = (letter == 'x' || letter == 'y') ? letter : 'z';
  const double clock = p.cosmo ? a.aexp : a.t;
  const double len = p.cosmo ? p.aendmov - p.astartmov : p.tendmov - p.tstartmov;
  // 1. Centre path; a zero constant term means the box centre.
  auto path = [&](const Array1<double>& c) {
    const double c1 = c(4 * i - 3) == 0.0 ? p.boxlen / 2.0 : c(4 * i - 3);
    return c1 + c(4 * i - 2) * clock + c(4 * i - 1) * clock * clock + c(4 * i) * clock * clock * clock;
  };
  f.px = path(p.xcentre_frame);
  f.py = path(p.ycentre_frame);
  f.pz = path(p.zcentre_frame);
  // 2. Extents; one of width and height follows from the other and the map's
  // aspect ratio, the depth defaults to the box.
  double dx1 = p.deltax_frame(2 * i - 1), dy1 = p.deltay_frame(2 * i - 1), dz1 = p.deltaz_frame(2 * i - 1);
  const double nw = double(float(p.nw_frame)), nh = double(float(p.nh_frame));
  if (dx1 == 0.0 && dy1 > 0.0) {
    dx1 = nw * dy1 / nh;
  } else if (dy1 == 0.0 && dx1 > 0.0) {
    dy1 = nh * dx1 / nw;
  }
  if (dz1 == 0.0) dz1 = p.boxlen;
  f.delx = dx1 + p.deltax_frame(2 * i) / a.aexp;
  f.dely = dy1 + p.deltay_frame(2 * i) / a.aexp;
  f.delz = dz1 + p.deltaz_frame(2 * i) / a.aexp;
  // 3. Camera distance and rotation ends.
  const double dist_camera = p.dist_camera(i) <= 0.0 ? p.boxlen : p.dist_camera(i);
  const double tend_default = p.cosmo ? p.aendmov : p.tendmov;
  const double tend_theta = p.tend_theta_camera(i) <= 0.0 ? tend_default : p.tend_theta_camera(i);
  const double tend_phi = p.tend_phi_camera(i) <= 0.0 ? tend_default : p.tend_phi_camera(i);
  // 4. Camera angles and distance at this time; a movie interval of
  // length 0 turns nothing.
  const double t_theta = std::min(tend_theta, std::max(clock - p.tstart_theta_camera(i), 0.0));
  const double s = p.cosmo ? p.tstart_theta_camera(i) : p.tstart_phi_camera(i);
  const double t_phi = std::min(tend_phi, std::max(clock - s, 0.0));
  const double frac_theta = len != 0.0 ? t_theta / len : 0.0;
  const double frac_phi = len != 0.0 ? t_phi / len : 0.0;
  f.theta_cam = p.dtheta_camera(i) * frac_theta * pi / 180.0 + p.theta_camera(i) * pi / 180.0;
  f.phi_cam = p.dphi_camera(i) * frac_phi * pi / 180.0 + p.phi_camera(i) * pi / 180.0;
  f.dist_cam = dist_camera + p.ddist_camera(i) * frac_theta;
  // 5. Focal length: kept from frame to frame once set.
  auto& focal = movie_commons.focal_frame;
  if (focal.empty()) {
    focal.resize(AmrParameters::nmov);
    for (int k = 1; k <= AmrParameters::nmov; ++k) focal(k) = p.focal_camera(k);
  }
  if (focal(i) <= 0.0 || focal(i) > dist_camera) focal(i) = f.dist_cam;
  f.focal = focal(i);
  f.fov = std::atan(0.5 * f.delx / f.focal);
  f.perspective = p.perspective_camera[i];
  // 6. Centre in frame axes, window and pixels.
  if (f.axis == 'x') {
    f.xcen = f.py, f.ycen = f.pz, f.zcen = f.px;
  } else if (f.axis == 'y') {
    f.xcen = f.px, f.ycen = f.pz, f.zcen = f.py;
  } else {
    f.xcen = f.px, f.ycen = f.py, f.zcen = f.pz;
  }
  f.xleft = f.xcen - f.delx / 2.0;
  f.xright = f.xcen + f.delx / 2.0;
  f.yleft = f.ycen - f.dely / 2.0;
  f.yright = f.ycen + f.dely / 2.0;
  f.zleft = f.zcen - f.delz / 2.0;
  f.zright = f.zcen + f.delz / 2.0;
  f.dx_frame = f.delx / p.nw_frame;
  f.dy_frame = f.dely / p.nh_frame;
  return f;
}

bool camera_transform(const FrameView& f, const double X[3], CameraPoint& out) {
  const double d[3] = {X[0] - f.px, X[1] - f.py, X[2] - f.pz};
  double h, v, q;
  camera_rotate(f, d, h, v, q);
  out.dep = f.dist_cam - q;
  if (out.dep < 0.0) return false;
  out.h = h;
  out.v = v;
  if (f.perspective) {
    const double pers_corr = f.focal / out.dep;
    h *= pers_corr;
    v *= pers_corr;
  }
  out.x = h + f.xcen;
  out.y = v + f.ycen;
  out.z = q + f.zcen;
  return true;
}

double luminosity_factor(double la) {
  if (la < 6.0) return 1584.893192461114;  // 10^3.2
  if (la > 9.0) return std::pow(10.0, -0.979362 * la + 9.08855);
  double sum = 0.0;
  for (int n = 0; n < 46; ++n) sum += double(lum_poly[n]) * std::pow(la, n);
  return std::pow(10.0, sum);
}

void project_frame(const FrameView& f, Array3<double>& data_frame, Array2<double>& weights) {
  UnitFactors u;
  units(u.scale_l, u.scale_t, u.scale_d, u.scale_v, u.scale_nH, u.scale_T2);
  if (amr_parameters.hydro) project_cells(f, u, data_frame, weights);
  project_particles(f, u, data_frame);
}

void note_frame_test() {
  auto& m = movie_commons;
  m.tested = true;
  m.tested_aexp = amr_commons.aexp;
  m.tested_t = amr_commons.t;
}

void output_frame() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const int nproj = static_cast<int>(trim_right(p.proj_axis).size());
  const int nw = p.nw_frame, nh = p.nh_frame;
  for (int i = 1; i <= nproj; ++i) {
    // 1. Only frames still to write.
    if (a.imov < 1) a.imov = 1;
    if (a.imov > p.imovout) return;
    // 2. Directory and run information, in place before anyone goes on.
    log(free_line("Computing and dumping movie frame"));
    const std::string nchar = title(a.imov);
    const std::string dir = "movie" + std::to_string(i) + "/";
    if (a.myid == 1) {
      make_dir(dir);  // a failure ends the whole run
      output_info(dir + "info_" + nchar + ".txt");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // 3. The sinks beside the maps of the first projection.
    if (p.sink && i == 1 && a.myid == 1) output_sink_csv(dir + "sink_" + nchar + ".txt");
    // 4. The kinds of map switched on.
    int idx[nkinds];
    const int nframes = map_indices(idx);
    if (nframes == 0) continue;
    // 5. Camera and window of the frame, reported.
    const FrameView f = frame_setup(i);
    const char letter = p.proj_axis[i - 1];
    log_raw(fformat("(5A,F6.1,A,F6.1)", " Writing frame ", nchar, " los=", std::string(1, letter), " theta=",
                    f.theta_cam * 180.0 / pi, " phi=", f.phi_cam * 180.0 / pi));
    if (f.perspective)
      log(fformat("(A,F8.2,A,F6.1)", " d=", f.dist_cam, " fov=", f.fov * 180.0 / pi));
    else
      log(fformat("(A)", ""));
    // 6. Partial maps of this process.
    const Method method = method_of(i);
    Array3<double> data_frame;
    Array2<double> weights;
    std::vector<double> all;
    const long npix = long(nw) * nh;
    try {
      data_frame.resize(nw, nh, nframes);
      weights.resize(nw, nh);
      all.resize(static_cast<std::size_t>(npix));
    } catch (const std::bad_alloc&) {
      log_all(free_line("Error - Movie frame allocation failed"));
      abort_run();
    }
    // The gas maps of "min" and "max" start from the sentinel; particle maps
    // hold the particle mass of each pixel whatever the method, so they
    // start from 0 and add up over the processes.
    const double sentinel = method == Method::Min ? huge_map : method == Method::Max ? -huge_map : 0.0;
    for (int kind = 0; kind < nkinds; ++kind)
      if (idx[kind] != 0 && !is_particle_kind(kind)) std::fill_n(&data_frame(1, 1, idx[kind]), npix, sentinel);
    project_frame(f, data_frame, weights);
    // 7. Combined on process 1.
    const MPI_Op gas_op = method == Method::Min ? MPI_MIN : method == Method::Max ? MPI_MAX : MPI_SUM;
    for (int kind = 0; kind < nkinds; ++kind)
      if (idx[kind] != 0)
        reduce_map(&data_frame(1, 1, idx[kind]), npix, is_particle_kind(kind) ? MPI_SUM : gas_op, all,
                   "MPI error - map reduce failed");
    if (is_mean(method)) reduce_map(weights.data(), npix, MPI_SUM, all, "MPI error - weigths reduce failed");
    if (a.myid != 1) continue;
    // 8. Means divided by their weights; pixels no cell reached read 0.
    for (int k = 1; k <= nframes; ++k)
      for (int jj = 1; jj <= nh; ++jj)
        for (int ii = 1; ii <= nw; ++ii) {
          double& v = data_frame(ii, jj, k);
          if (is_mean(method) && weights(ii, jj) > 0.0) v /= weights(ii, jj);
          if (method == Method::Min && v >= huge_map) v = 0.0;
          if (method == Method::Max && v <= -huge_map) v = 0.0;
        }
    // 9. One file per switched-on kind.
    const double stamp = p.tendmov > 0.0 ? a.t : a.aexp;
    std::vector<float> map(static_cast<std::size_t>(npix));
    for (int kind = 0; kind < nkinds; ++kind) {
      if (idx[kind] == 0) continue;
      const double* src = &data_frame(1, 1, idx[kind]);
      for (long n = 0; n < npix; ++n) map[std::size_t(n)] = static_cast<float>(src[n]);
      const std::string name = dir + kind_stems[kind] + nchar + ".map";
      try {
        RecordWriter out(name);
        out.record(stamp, f.delx, f.dely, f.delz);
        out.record(nw, nh);
        out.record(map);
        out.commit();
      } catch (const RecordFileError& e) {
        abort_on_file_error(e, free_line("Error - Could not open " + name));
      }
    }
  }
  // 10. Next frame: the first of several passed in one step is written late,
  // the others are skipped.
  a.imov += 1;
  while (a.imov < p.imovout && (a.aexp > p.amovout(a.imov) || a.t > p.tmovout(a.imov))) a.imov += 1;
}

std::int32_t frame_number_from_times() {
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  std::int32_t imov = p.imov;
  if (p.imovout < 1) return imov;
  const bool by_aexp = p.aendmov > 0;
  const double key = by_aexp ? a.aexp : a.t;
  const Array1<double>& table = by_aexp ? p.amovout : p.tmovout;
  for (std::int32_t i = 2; i <= p.imovout; ++i)
    if (table(i - 1) < key && key < table(i)) imov = i;
  // A frame whose time equals the snapshot's is drawn after it; one before
  // it may have been drawn before it.
  if (imov <= p.imovout) {
    std::int32_t i = std::max(imov, 1);  // the writer starts from frame 1 at least
    if (table(i) < key) {
      while (i <= p.imovout && table(i) < key) ++i;
      imov = i;
    }
  }
  return imov;
}

void announce_frame_number() {
  const auto& p = amr_parameters;
  const auto& a = amr_commons;
  // A frame number outside the tables (set so in the parameter file, or past
  // the last frame) has no time to show.
  if (p.imovout < 1 || a.imov < 0 || a.imov > p.imovout) return;
  if (p.aendmov > 0)
    log(free_line("Frame number, aexp ", a.imov, p.amovout(a.imov)));
  else
    log(free_line("Frame number, t ", a.imov, p.tmovout(a.imov)));
}

}  // namespace korvel
