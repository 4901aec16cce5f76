// Projection kernels of the movie frames: every leaf cell down to the
// frame's finest level is splatted into the pixels its footprint covers (a
// square, a disc or the outline of the projected cube, sized by the cell and
// scaled by the perspective), every particle into the one pixel it falls on;
// the camera turns the box by two angles before the projection.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "movies/frame_maps.hpp"
#include "movies/movie.hpp"
#include "particles/pm_commons.hpp"
#include "util/constants.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

using namespace frame_maps;

enum class Shader { Square, Sphere, Cube, None };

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
            // 8.3 Weight and values of the pixel.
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
    // A birth time marks a star; without star formation, birth times kept
    // from a snapshot mark its stars (positive identities), while sink
    // clouds carry their sink's birth time and a negative identity.
    const bool born = !q.tp.empty() && q.tp(ip) != 0.0 && (ph.star || q.idp(ip) > 0);
    if (idx[k_dm] != 0 && !born && !(cut && mp >= rp.mass_cut_refine)) data(ii, jj, idx[k_dm]) += mp;
    if (born && idx[k_stars] != 0) data(ii, jj, idx[k_stars]) += mp;
    if (born && idx[k_lum] != 0) {
      const double age = a.texp - q.tp(ip);
      // A birth time ahead of the clock has no population age: no light.
      if (age >= 0.0) data(ii, jj, idx[k_lum]) += mp / msol * luminosity_factor(std::log10(age / yr)) * lumsol;
    }
  }
}

}  // namespace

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

}  // namespace korvel
