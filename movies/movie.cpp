// The movie frames: the camera and window of each projection at the
// current time, the frame writer (partial maps of every process combined on
// process 1 and written), and the frame number a restart goes on with.
#include "movies/movie.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/run_info.hpp"
#include "amr/units.hpp"  // title
#include "movies/frame_maps.hpp"
#include "sinks/sink_services.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/make_dir.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

using namespace frame_maps;

constexpr double pi = double(3.14159274f);
constexpr double huge_map = double(3.4028234e35f);  // the largest 4-byte real / 1000
constexpr const char* kind_stems[nkinds] = {"temp_", "dens_", "vx_", "vy_", "vz_", "pres_", "dm_", "stars_", "lum_"};

// Reduces one map over the processes onto process 1.
void reduce_map(double* v, long n, MPI_Op op, std::vector<double>& all, const char* message) {
  const int rc = MPI_Reduce(v, all.data(), static_cast<int>(n), MPI_DOUBLE, op, 0, MPI_COMM_WORLD);
  if (rc != MPI_SUCCESS) {
    log(free_line(message));
    abort_run();
  }
  if (amr_commons.myid == 1) std::copy(all.begin(), all.begin() + n, v);
}

// The files of one frame on process 1 (the run information of every
// projection, the sink table and the maps), each written whole under its
// temporary name and all put in place together once every one is whole: a
// frame that cannot be drawn ends the run leaving no file of itself behind,
// neither final nor temporary.
class FrameFiles {
 public:
  // Before the frame's first file.
  void start(const std::string& nchar) { nchar_ = nchar; }
  // The run information, the same in every projection's folder.
  void add_info(const std::string& path) {
    if (amr_parameters.verbose) log(free_line("Entering output_info"));
    if (info_.empty()) info_ = info_text();
    add_text(path, info_, info_write_error(path));
  }
  // A text file; failure is the line that says it cannot be written.
  void add_text(const std::string& path, const std::string& text, const std::string& failure) {
    try {
      auto f = std::make_unique<AtomicFile>(path, "w");
      f->write(text);
      f->close_pending();
      texts_.push_back(std::move(f));
      pending_.push_back({texts_.back().get(), failure});
    } catch (const RecordFileError& e) {
      fail(failure, e.what());
    }
  }
  // A map: the time stamp and frame extents, the map size, the pixels.
  void add_map(const std::string& path, double stamp, const FrameView& f, int nw, int nh,
               const std::vector<float>& map) {
    try {
      auto out = std::make_unique<RecordWriter>(path);
      out->record(stamp, f.delx, f.dely, f.delz);
      out->record(nw, nh);
      out->record(map);
      out->file().close_pending();
      maps_.push_back(std::move(out));
      pending_.push_back({&maps_.back()->file(), free_line("Error - Could not open " + path)});
    } catch (const RecordFileError& e) {
      fail(free_line("Error - Could not open " + path), e.what());
    }
  }
  // Every file under its final name. A name held by a directory would fail
  // its rename: all are looked at before any file is put in place.
  void commit() {
    for (const auto& [f, failure] : pending_) {
      std::error_code ec;
      if (std::filesystem::is_directory(f->path(), ec))
        fail(failure, "Cannot put " + f->temp_path() + " in place: " + f->path() + " is a directory");
    }
    for (const auto& [f, failure] : pending_) {
      try {
        f->commit();
        placed_.push_back(f->path());
      } catch (const RecordFileError& e) {
        fail(failure, e.what());
      }
    }
  }

 private:
  // Prints what failed and why, removes every file of the frame (those put
  // in place, and the temporary ones as their writers go) and ends the run.
  [[noreturn]] void fail(const std::string& first_line, const std::string& why) {
    log_all(first_line);
    log_all(why);
    for (const std::string& path : placed_) std::remove(path.c_str());
    pending_.clear();
    maps_.clear();
    texts_.clear();
    log_all(free_line("Movie frame " + nchar_ + " is not written: no file of it is kept"));
    abort_run();
  }
  std::string nchar_, info_;
  std::vector<std::pair<AtomicFile*, std::string>> pending_;  // every file, with the line its failure prints
  std::vector<std::unique_ptr<AtomicFile>> texts_;
  std::vector<std::unique_ptr<RecordWriter>> maps_;
  std::vector<std::string> placed_;
};

// The distance and turn settings of the camera of projection i with their
// defaults resolved, and the movie's length on its clock.
struct CameraTrack {
  double dist_camera = 0.0, tend_theta = 0.0, tend_phi = 0.0, len = 0.0;
};

CameraTrack camera_track(int i) {
  const auto& p = amr_parameters;
  CameraTrack c;
  c.len = p.cosmo ? p.aendmov - p.astartmov : p.tendmov - p.tstartmov;
  c.dist_camera = p.dist_camera(i) <= 0.0 ? p.boxlen : p.dist_camera(i);
  const double tend_default = p.cosmo ? p.aendmov : p.tendmov;
  c.tend_theta = p.tend_theta_camera(i) <= 0.0 ? tend_default : p.tend_theta_camera(i);
  c.tend_phi = p.tend_phi_camera(i) <= 0.0 ? tend_default : p.tend_phi_camera(i);
  return c;
}

// Share of a turn after time t of the turn's clock; a movie interval of
// length 0 turns nothing.
double turn_fraction(double t, double len) { return len != 0.0 ? t / len : 0.0; }

// Distance of the camera of projection i when its theta turn is at frac.
double camera_distance(int i, const CameraTrack& c, double frac_theta) {
  return c.dist_camera + amr_parameters.ddist_camera(i) * frac_theta;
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
  const CameraTrack cam = camera_track(i);
  // 4. Camera angles and distance at this time.
  const double t_theta = std::min(cam.tend_theta, std::max(clock - p.tstart_theta_camera(i), 0.0));
  const double s = p.cosmo ? p.tstart_theta_camera(i) : p.tstart_phi_camera(i);
  const double t_phi = std::min(cam.tend_phi, std::max(clock - s, 0.0));
  const double frac_theta = turn_fraction(t_theta, cam.len);
  const double frac_phi = turn_fraction(t_phi, cam.len);
  f.theta_cam = p.dtheta_camera(i) * frac_theta * pi / 180.0 + p.theta_camera(i) * pi / 180.0;
  f.phi_cam = p.dphi_camera(i) * frac_phi * pi / 180.0 + p.phi_camera(i) * pi / 180.0;
  f.dist_cam = camera_distance(i, cam, frac_theta);
  // 5. Focal length: kept from frame to frame once set.
  auto& focal = movie_commons.focal_frame;
  if (focal.empty()) {
    focal.resize(AmrParameters::nmov);
    for (int k = 1; k <= AmrParameters::nmov; ++k) focal(k) = p.focal_camera(k);
  }
  if (focal(i) <= 0.0 || focal(i) > cam.dist_camera) focal(i) = f.dist_cam;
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

CameraDistanceRange camera_distance_range(int i) {
  const CameraTrack c = camera_track(i);
  // The theta clock of frame_setup, min(tend_theta, max(clock - start, 0)),
  // grows with the clock from min(tend_theta, 0) to tend_theta, and the
  // distance follows it monotonically: its two ends bound every frame. The
  // whole clock counts: a frame is drawn at the first test past its time,
  // however late, and a movie timed on t turns a cosmological camera on aexp.
  const double d0 = camera_distance(i, c, turn_fraction(std::min(c.tend_theta, 0.0), c.len));
  const double d1 = camera_distance(i, c, turn_fraction(c.tend_theta, c.len));
  return {std::min(d0, d1), std::max(d0, d1)};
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
  FrameFiles files;
  for (int i = 1; i <= nproj; ++i) {
    // 1. Only frames still to write.
    if (a.imov < 1) a.imov = 1;
    if (a.imov > p.imovout) return;
    // 2. Every projection's directory, made before any file of the frame is
    // written (a failure ends the whole run), and the run information.
    log(free_line("Computing and dumping movie frame"));
    const std::string nchar = title(a.imov);
    const std::string dir = "movie" + std::to_string(i) + "/";
    if (a.myid == 1) {
      if (i == 1) {
        files.start(nchar);
        for (int k = 1; k <= nproj; ++k) make_dir("movie" + std::to_string(k) + "/");
      }
      files.add_info(dir + "info_" + nchar + ".txt");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // 3. The sinks beside the maps of the first projection.
    if (p.sink && i == 1 && a.myid == 1) {
      const std::string table = dir + "sink_" + nchar + ".txt";
      files.add_text(table, sink_csv_text(), free_line("Error - Could not write " + table));
    }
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
      files.add_map(dir + kind_stems[kind] + nchar + ".map", stamp, f, nw, nh, map);
    }
  }
  // 10. The frame's files in place, all together.
  if (a.myid == 1) files.commit();
  // 11. Next frame: the first of several passed in one step is written late,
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
