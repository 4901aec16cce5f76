// Movie frames: projected maps of gas and particle quantities written during
// the run at the frame times of movie_params.
//
// A frame has up to five projections (one per letter of proj_axis). For each
// one every process projects its leaf cells (footprints: squares, discs or
// projected cubes sized by the cell) and its particles (single pixels) into
// partial maps through a camera that may be rotated by two angles changing
// over the movie and may project in perspective; process 1 combines them
// (sum, minimum or maximum over processes), divides the mean maps by their
// summed weights and writes movieP/VAR_NNNNN.map (NNNNN the frame number):
// three records, the time stamp and the three frame extents (8-byte reals),
// the map size (4-byte integers), and the map as 4-byte reals, pixel (i, j)
// at (j - 1) nw + i. Beside them movieP/info_NNNNN.txt, the run information.
//
// The star and luminosity maps take every particle with a birth time (tp not
// 0), whatever else its identity says; in a run without star formation
// (restarted so from a snapshot with stars) only those with a positive
// identity, the stars, and not the sink clouds.
#pragma once

#include <cstdint>

#include "util/farray.hpp"

namespace korvel {

// State the frames keep between calls.
struct MovieCommons {
  // Focal length of the camera of each projection (1..nmov) as the frames
  // have set it; empty before the first frame.
  Array1<double> focal_frame;
  // The clock at the last frame test, past which the frame number has been
  // moved (a restart checks a kept frame number against it).
  bool tested = false;
  double tested_aexp = 0.0, tested_t = 0.0;
};

inline MovieCommons movie_commons;

// Geometry of one projection of the current frame.
struct FrameView {
  int iproj = 1;
  char axis = 'z';                      // line of sight: 'x', 'y', or 'z' for any other letter
  double px = 0.0, py = 0.0, pz = 0.0;  // frame centre in the box
  double xcen = 0.0, ycen = 0.0, zcen = 0.0;  // centre along horizontal, vertical, depth
  double delx = 0.0, dely = 0.0, delz = 0.0;
  double xleft = 0.0, xright = 0.0, yleft = 0.0, yright = 0.0, zleft = 0.0, zright = 0.0;
  double dx_frame = 0.0, dy_frame = 0.0;
  double theta_cam = 0.0, phi_cam = 0.0, dist_cam = 0.0, focal = 0.0, fov = 0.0;
  bool perspective = false;
};

// Frame set-up of projection i at the current time (identical on every
// process). Keeps the focal length that the camera takes in movie_commons.
FrameView frame_setup(int i);

// The nearest and farthest the camera of projection i stands from the frame
// centre (FrameView::dist_cam) over the whole movie under the current
// settings: every frame_setup(i) at any clock gives a distance in
// [nearest, farthest] (what a restart may check a kept focal length against).
struct CameraDistanceRange {
  double nearest = 0.0, farthest = 0.0;
};
CameraDistanceRange camera_distance_range(int i);

// A point through the camera: frame position (x, y, depth), the distance
// from the camera dep and, before any perspective scaling, the horizontal
// and vertical offsets h, v. False when the point lies behind the camera.
struct CameraPoint {
  double x = 0.0, y = 0.0, z = 0.0, dep = 0.0, h = 0.0, v = 0.0;
};
bool camera_transform(const FrameView& f, const double X[3], CameraPoint& out);

// Stellar luminosity per solar mass (in solar units) of a population of
// age 10^la years.
double luminosity_factor(double la);

// Adds this process's cells (when hydro) and particles into the maps of
// projection f: data_frame(nw, nh, nframes), weights(nw, nh).
void project_frame(const FrameView& f, Array3<double>& data_frame, Array2<double>& weights);

// Notes the clock of a frame test (every process, at every test).
void note_frame_test();

// Writes the movie frame imov; collective. Process 1 writes every file of
// the frame (of every projection) under a temporary name and puts them all
// in place once every one is whole; a file it cannot write ends the run
// (abort) naming the file and the system's reason, with no file of the frame
// left, final or temporary.
void output_frame();

// Frame number of a restart from a snapshot that did not keep it: the last
// i in 2..imovout whose frame interval holds the restart's clock strictly
// (aexp and amovout with aendmov > 0, else t and tmovout), else imov of the
// settings; then past every frame whose time is before the restart's, since
// the run may have drawn it already and a frame is never drawn twice.
std::int32_t frame_number_from_times();

// The log line of the frame a restart goes on with, when it is a frame of
// the tables.
void announce_frame_number();

}  // namespace korvel
