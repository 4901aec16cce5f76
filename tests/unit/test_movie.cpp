// Movie frames on one process: frame geometry and camera, the luminosity
// factor, and the frame writer with particles only (map files, their names
// and order, the minimum sentinel, the frame number after a frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/units.hpp"
#include "movies/movie.hpp"
#include "movies/movie_services.hpp"
#include "movies/read_movie_params.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "support/movie_map.hpp"
#include "util/record_file.hpp"
#include "support/scratch_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
constexpr double pi = 3.141592653589793;

class Movie : public testing::Test {
 protected:
  void SetUp() override {
    amr_parameters = {};
    amr_commons = {};
    pm_commons = {};
    pm_parameters = {};
    movie_commons = {};
  }
  testsupport::ScratchDir scratch_;
};

TEST_F(Movie, FrameGeometryAndCamera) {
  auto& p = amr_parameters;
  p.nw_frame = 64;
  p.nh_frame = 32;
  p.deltay_frame(1) = 0.5;  // width from the aspect ratio: 1.0
  p.tendmov = 1.0;
  FrameView f = frame_setup(1);
  EXPECT_EQ(f.axis, 'z');
  EXPECT_EQ(f.px, 0.5);  // centre of the unit box
  EXPECT_DOUBLE_EQ(f.delx, 1.0);
  EXPECT_DOUBLE_EQ(f.dely, 0.5);
  EXPECT_EQ(f.delz, 1.0);  // depth: the box
  EXPECT_DOUBLE_EQ(f.dx_frame, 1.0 / 64);
  EXPECT_DOUBLE_EQ(f.dy_frame, 0.5 / 32);
  EXPECT_EQ(f.dist_cam, 1.0);
  EXPECT_EQ(f.focal, 1.0);
  EXPECT_EQ(f.xleft, 0.0);
  EXPECT_EQ(f.yleft, 0.25);

  // Default camera: a point keeps its own x and y.
  CameraPoint c;
  const double x[3] = {0.3, 0.6, 0.9};
  ASSERT_TRUE(camera_transform(f, x, c));
  EXPECT_DOUBLE_EQ(c.x, 0.3);
  EXPECT_DOUBLE_EQ(c.y, 0.6);
  EXPECT_DOUBLE_EQ(c.z, 0.9);

  // theta 90 degrees: (+d, 0, 0) from the centre lands at (0, -d).
  p.theta_camera(1) = 90.0;
  f = frame_setup(1);
  const double y[3] = {0.7, 0.5, 0.5};
  ASSERT_TRUE(camera_transform(f, y, c));
  EXPECT_NEAR(c.x - f.xcen, 0.0, 1e-7);
  EXPECT_NEAR(c.y - f.ycen, -0.2, 1e-15);

  // Projection "x" about (0.2, 0.5, 0.7): horizontal box y, vertical box z.
  p.theta_camera(1) = 0.0;
  p.proj_axis = "x";
  p.xcentre_frame(1) = 0.2;
  p.ycentre_frame(1) = 0.5;
  p.zcentre_frame(1) = 0.7;
  f = frame_setup(1);
  EXPECT_EQ(f.xcen, 0.5);
  EXPECT_EQ(f.ycen, 0.7);
  EXPECT_EQ(f.zcen, 0.2);
  const double z[3] = {0.2, 0.5, 0.7};
  ASSERT_TRUE(camera_transform(f, z, c));
  EXPECT_EQ(c.x, 0.5);
  EXPECT_EQ(c.y, 0.7);
  // Behind the camera (depth beyond the camera distance): skipped.
  const double behind[3] = {1.3, 0.5, 0.7};
  EXPECT_FALSE(camera_transform(f, behind, c));

  // Perspective: offsets scale with focal length over distance from the camera.
  p.proj_axis = "z";
  p.perspective_camera[1] = true;
  p.dist_camera(1) = 2.0;
  p.focal_camera(1) = 1.0;
  p.xcentre_frame(1) = p.ycentre_frame(1) = p.zcentre_frame(1) = 0.0;  // box centre
  f = frame_setup(1);
  EXPECT_EQ(f.focal, 1.0);
  EXPECT_DOUBLE_EQ(f.fov, std::atan(0.5 * 1.0 / 1.0));
  const double near[3] = {0.6, 0.5, 2.0};  // 0.5 from the camera
  ASSERT_TRUE(camera_transform(f, near, c));
  EXPECT_DOUBLE_EQ(c.x - f.xcen, 0.1 * 1.0 / 0.5);
  EXPECT_DOUBLE_EQ(c.h, 0.1);
}

TEST_F(Movie, CameraTurnsOverTheMovie) {
  // theta turns by 90 degrees over the movie [0, 2], starting at t = 0.5 and
  // for at most 1 time unit; phi by -40 degrees from t = 0 on.
  auto& p = amr_parameters;
  p.deltax_frame(1) = p.deltay_frame(1) = 1.0;
  p.tendmov = 2.0;
  p.theta_camera(1) = 10.0;
  p.dtheta_camera(1) = 90.0;
  p.tstart_theta_camera(1) = 0.5;
  p.tend_theta_camera(1) = 1.0;
  p.dphi_camera(1) = -40.0;
  p.ddist_camera(1) = 4.0;
  const double rad = double(3.14159274f) / 180.0;
  for (auto [t, theta, phi] : {std::tuple{0.25, 10.0, -5.0}, {1.0, 32.5, -20.0}, {2.0, 55.0, -40.0}}) {
    SCOPED_TRACE(t);
    amr_commons.t = t;
    const FrameView f = frame_setup(1);
    EXPECT_NEAR(f.theta_cam, theta * rad, 1e-15);
    EXPECT_NEAR(f.phi_cam, phi * rad, 1e-15);
    // The camera distance follows the theta clock.
    EXPECT_NEAR(f.dist_cam, 1.0 + 4.0 * (theta - 10.0) / 90.0, 1e-15);
  }
  // The focal length stays what the first frame set (the distance then).
  EXPECT_NEAR(movie_commons.focal_frame(1), 1.0, 1e-15);
}

// The camera distance range against frame_setup at clocks before, during and
// after the camera's move, frames drawn late past the movie's end included:
// every distance lies inside it, the clocks reach both of its ends, and the
// ends are the ones worked out by hand.
TEST_F(Movie, CameraDistanceRangeHoldsEveryFrame) {
  struct Case {
    const char* name;
    bool cosmo;
    double start, end;                                    // the movie on its clock
    double dist, ddist, tstart_theta, tend_theta;         // camera settings
    double nearest, farthest;                             // by hand
    std::vector<double> clocks;
  };
  const std::vector<double> times = {0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0};
  const Case cases[] = {
      // The move runs over [0.5, 1.5] of a movie [0, 2]: half of ddist.
      {"moving away", false, 0.0, 2.0, 2.0, 4.0, 0.5, 1.0, 2.0, 4.0, times},
      {"coming closer", false, 0.0, 2.0, 2.0, -1.0, 0.5, 1.0, 1.5, 2.0, times},
      // The move lasts 3 time units of a movie of 1: a frame drawn late goes
      // on to 1 + 2 * 3.
      {"moving past the movie's end", false, 0.0, 1.0, 1.0, 2.0, 0.0, 3.0, 1.0, 7.0, times},
      // Defaults: the box length, a move from aexp 0.2 lasting aendmov (0.5)
      // in a movie of length 0.4, so 1.25 of ddist.
      {"cosmological defaults", true, 0.1, 0.5, 0.0, 0.8, 0.2, 0.0, 1.0, 2.0, {0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 1.0}},
      // A movie of length 0 moves nothing.
      {"movie of length 0", false, 1.0, 1.0, 2.0, 4.0, 0.0, 0.0, 2.0, 2.0, times},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    amr_parameters = {};
    movie_commons = {};
    auto& p = amr_parameters;
    p.cosmo = c.cosmo;
    (c.cosmo ? p.astartmov : p.tstartmov) = c.start;
    (c.cosmo ? p.aendmov : p.tendmov) = c.end;
    p.deltax_frame(3) = p.deltay_frame(3) = 1.0;
    p.dist_camera(2) = c.dist;
    p.ddist_camera(2) = c.ddist;
    p.tstart_theta_camera(2) = c.tstart_theta;
    p.tend_theta_camera(2) = c.tend_theta;
    const CameraDistanceRange r = camera_distance_range(2);
    EXPECT_DOUBLE_EQ(r.nearest, c.nearest);
    EXPECT_DOUBLE_EQ(r.farthest, c.farthest);
    double lo = 1e300, hi = -1e300;
    for (double clock : c.clocks) {
      (c.cosmo ? amr_commons.aexp : amr_commons.t) = clock;
      const double d = frame_setup(2).dist_cam;
      EXPECT_LE(r.nearest, d) << "at " << clock;
      EXPECT_LE(d, r.farthest) << "at " << clock;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_EQ(lo, r.nearest);
    EXPECT_EQ(hi, r.farthest);
  }
}

// The dark matter and star maps of three particles on one pixel: dark
// matter (mass 1), a star (2) and a sink cloud with its sink's birth time
// and a negative identity (4). With star formation every particle with a
// birth time is drawn as a star; without it (a restart that switched it
// off keeps the birth times), only the star, the cloud drawn as dark matter
// as in any run without star formation.
TEST_F(Movie, StarMapTakesTheStars) {
  auto& p = amr_parameters;
  p.movie_vars(6) = p.movie_vars(7) = 1;
  p.deltax_frame(1) = p.deltay_frame(1) = 1.0;
  p.tendmov = 1.0;
  p.nw_frame = p.nh_frame = 1;
  auto& q = pm_commons;
  q.xp.resize(3, 3);
  q.mp.resize(3);
  q.idp.resize(3);
  q.tp.resize(3);
  const double mass[3] = {1.0, 2.0, 4.0}, birth[3] = {0.0, 0.5, 0.25};
  const std::int32_t id[3] = {5, 7, -1};
  for (int i = 1; i <= 3; ++i) {
    for (int d = 1; d <= 3; ++d) q.xp(i, d) = 0.5;
    q.mp(i) = mass[i - 1];
    q.idp(i) = id[i - 1];
    q.tp(i) = birth[i - 1];
  }
  for (const auto& [star, dm, stars] : {std::tuple{true, 1.0, 6.0}, std::tuple{false, 5.0, 2.0}}) {
    SCOPED_TRACE(star);
    physics_parameters.star = star;
    Array3<double> data(1, 1, 2);
    Array2<double> w(1, 1);
    project_frame(frame_setup(1), data, w);
    EXPECT_EQ(data(1, 1, 1), dm);
    EXPECT_EQ(data(1, 1, 2), stars);
  }
  physics_parameters = {};
}

TEST(MovieLuminosity, YoungAndOldPopulations) {
  EXPECT_EQ(luminosity_factor(-INFINITY), 1584.893192461114);  // age 0
  EXPECT_EQ(luminosity_factor(5.9), 1584.893192461114);
  EXPECT_DOUBLE_EQ(luminosity_factor(9.5), std::pow(10.0, -0.979362 * 9.5 + 9.08855));
}

using testsupport::MapFile;
using testsupport::read_map;

// Particles only (no gas): four slots, frames every 0.1 in time.
class MovieFrames : public Movie {
 protected:
  void SetUp() override {
    Movie::SetUp();
    auto& p = amr_parameters;
    auto& q = pm_commons;
    p.movie = true;
    p.pic = true;
    p.imovout = 10;
    p.tendmov = 1.0;
    p.nw_frame = 4;
    p.nh_frame = 2;
    p.deltax_frame(1) = 1.0;
    p.deltay_frame(1) = 0.5;
    p.movie_vars(6) = 1;
    set_movie_times();
    pm_parameters.npartmax = 4;
    q.xp.resize(4, 3);
    q.mp.resize(4);
    const double pos[3][3] = {{0.1, 0.3, 0.5}, {0.15, 0.26, 0.1}, {0.9, 0.74, 0.9}};
    for (int i = 1; i <= 3; ++i) {
      for (int d = 1; d <= 3; ++d) q.xp(i, d) = pos[i - 1][d - 1];
      q.mp(i) = i;
    }
    // slot 4 is free: zero mass at the origin
  }
};

TEST_F(MovieFrames, AStepPastSeveralFramesWritesTheFirst) {
  auto& a = amr_commons;
  a.t = 0.52;  // past frames 3, 4 and 5
  a.imov = 3;
  output_frame();
  EXPECT_EQ(a.imov, 6);
  EXPECT_TRUE(fs::exists("movie1/info_00003.txt"));
  EXPECT_FALSE(fs::exists("movie1/dm_00004.map"));
  const MapFile m = read_map("movie1/dm_00003.map");
  EXPECT_EQ(m.stamp[0], 0.52);  // t, as tendmov > 0
  EXPECT_EQ(m.stamp[1], 1.0);
  EXPECT_EQ(m.stamp[2], 0.5);
  EXPECT_EQ(m.stamp[3], 1.0);
  EXPECT_EQ(m.nw, 4);
  EXPECT_EQ(m.nh, 2);
  // Window [0, 1] x [0.25, 0.75], pixels 0.25 wide; pixel (i, j) at (j-1)*4 + i.
  EXPECT_EQ(m.map, (std::vector<float>{1 + 2, 0, 0, 0, 0, 0, 0, 3}));
  // Expansion-factor frames stamp aexp instead.
  amr_parameters.tendmov = 0.0;
  amr_parameters.aendmov = 1.0;
  set_movie_times();
  amr_commons.aexp = 0.95;
  a.imov = 7;
  output_frame();
  EXPECT_EQ(read_map("movie1/dm_00007.map").stamp[0], 0.95);
  EXPECT_EQ(a.imov, 10);  // frames 8 and 9 lie behind a = 0.95
}

TEST_F(MovieFrames, NamesOrderAndSentinels) {
  auto& p = amr_parameters;
  p.proj_axis = "yz";
  p.movie_vars(1) = 1;  // dens: map index 1, dm index 2
  p.deltax_frame(3) = 1.0;
  p.deltay_frame(3) = 0.5;
  p.method_frame(1) = "sum";
  p.method_frame(2) = "min";
  amr_commons.t = 0.7;
  amr_commons.imov = 7;
  output_frame();
  EXPECT_EQ(amr_commons.imov, 8);
  for (const char* name : {"movie1/dens_00007.map", "movie1/dm_00007.map", "movie2/dens_00007.map",
                           "movie2/dm_00007.map", "movie2/info_00007.txt"})
    EXPECT_TRUE(fs::exists(name)) << name;
  // Along y: horizontal box x, vertical box z in [0.25, 0.75]: only the
  // first particle (x 0.1, z 0.5) is in the window, in pixel (1, 2).
  EXPECT_EQ(read_map("movie1/dm_00007.map").map, (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0}));
  // No gas: "min" and "max" leave every gas pixel at the sentinel, written
  // as 0; the particle map holds the particle mass of each pixel, as with
  // "sum" (along z the window is that of projection 1 above).
  for (const char* method : {"min", "max"}) {
    SCOPED_TRACE(method);
    p.method_frame(2) = method;
    const std::string n = title(amr_commons.imov);
    output_frame();
    for (float v : read_map("movie2/dens_" + n + ".map").map) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(read_map("movie2/dm_" + n + ".map").map, (std::vector<float>{1 + 2, 0, 0, 0, 0, 0, 0, 3}));
  }
}

TEST_F(MovieFrames, WithoutMapsTheFrameNumberStillAdvances) {
  amr_parameters.movie_vars(6) = 0;
  amr_commons.t = 0.1;
  amr_commons.imov = 1;
  output_frame();
  EXPECT_TRUE(fs::exists("movie1/info_00001.txt"));
  EXPECT_FALSE(fs::exists("movie1/dm_00001.map"));
  EXPECT_EQ(amr_commons.imov, 2);
  // Past the last frame nothing is written.
  amr_commons.imov = 11;
  amr_commons.t = 2.0;
  output_frame();
  EXPECT_FALSE(fs::exists("movie1/info_00011.txt"));
  EXPECT_EQ(amr_commons.imov, 11);
}


// One grid of level 1 (eight cells of half the box) with density ind in
// child ind, projected along z with the "sum" method.
class MovieCells : public Movie {
 protected:
  void SetUp() override {
    Movie::SetUp();
    hydro_parameters = {};
    hydro_commons = {};
    auto& p = amr_parameters;
    auto& a = amr_commons;
    p.hydro = true;
    p.levelmin = p.nlevelmax = 1;
    p.ngridmax = 1;
    a.ncoarse = 1;
    a.son.resize(9);
    a.xg.resize(1, 3);
    for (int d = 1; d <= 3; ++d) a.xg(1, d) = 0.5;
    a.active.resize(1);
    a.active(1).ngrid = 1;
    a.active(1).igrid.resize(1);
    a.active(1).igrid(1) = 1;
    auto& u = hydro_commons.uold;
    u.resize(9, 5);
    for (int ind = 1; ind <= 8; ++ind) {
      u(1 + ind, 1) = ind;
      u(1 + ind, 5) = 1.0;
    }
    p.movie_vars(1) = 1;
    p.method_frame(1) = "sum";
    p.deltax_frame(1) = 1.0;
    p.deltay_frame(1) = 1.0;
    p.tendmov = 1.0;
  }
  // The map of projection 1 with nw x nw pixels.
  Array3<double> project(int nw) {
    amr_parameters.nw_frame = amr_parameters.nh_frame = nw;
    Array3<double> data(nw, nw, 1);
    Array2<double> w(nw, nw);
    project_frame(frame_setup(1), data, w);
    return data;
  }
};

// Column (ix, iy) holds children 1 + ix + 2 iy and 5 + ix + 2 iy.
double column(int ix, int iy) { return 6.0 + 2 * ix + 4 * iy; }

TEST_F(MovieCells, FootprintsOfSquaresCubesAndSpheres) {
  const Array3<double> square = project(8);
  for (int j = 1; j <= 8; ++j)
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(square(i, j, 1), column(i > 4, j > 4)) << i << " " << j;
  // Seen along an axis, a cube covers its square.
  amr_parameters.shader_frame(1) = "cube";
  const Array3<double> cube = project(8);
  for (int j = 1; j <= 8; ++j)
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(cube(i, j, 1), square(i, j, 1)) << i << " " << j;
  // A disc of radius 1/4 leaves the corners of each cell's 4 x 4 pixels.
  amr_parameters.shader_frame(1) = "sphere";
  const Array3<double> disc = project(8);
  for (int j = 1; j <= 8; ++j)
    for (int i = 1; i <= 8; ++i) {
      const double dx = std::abs((i - 0.5) / 8 - (i > 4 ? 0.75 : 0.25));
      const double dy = std::abs((j - 0.5) / 8 - (j > 4 ? 0.75 : 0.25));
      EXPECT_EQ(disc(i, j, 1), std::hypot(dx, dy) <= 0.25 ? square(i, j, 1) : 0.0) << i << " " << j;
    }
}

TEST_F(MovieCells, PixelsOnAFootprintEdgeGoToTheCellOnTheirLeft) {
  // Window [0.125, 1.125]^2: pixel centres 0.25, 0.5, 0.75, 1.0; those at
  // 0.5 lie on the edge between the two cells, those at 1.0 on the right
  // edge of the second.
  amr_parameters.xcentre_frame(1) = 0.625;
  amr_parameters.ycentre_frame(1) = 0.625;
  const Array3<double> m = project(4);
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(m(i, j, 1), column(i > 2, j > 2)) << i << " " << j;
}


TEST_F(MovieCells, MassWeightedMeans) {
  auto& p = amr_parameters;
  p.method_frame(1) = "mean_mass";
  p.nw_frame = p.nh_frame = 2;
  p.imovout = 1;
  set_movie_times();
  amr_commons.t = 1.0;
  output_frame();
  const MapFile m = read_map("movie1/dens_00001.map");
  // Each pixel sees one column of two cells of densities a and a + 4.
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) {
      const double a = 1 + (i - 1) + 2 * (j - 1), b = a + 4;
      EXPECT_FLOAT_EQ(m.map[std::size_t((j - 1) * 2 + i - 1)], float((a * a + b * b) / (a + b))) << i << " " << j;
    }
}

}  // namespace
}  // namespace korvel
