// The run state kept with a snapshot: every value comes back with its bits,
// a snapshot without the file restarts saying what starts afresh, a damaged
// file is refused naming it, and the frame number of a restart never points
// at a frame the run may have drawn before the snapshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/init_file.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/random.hpp"
#include "control/records.hpp"
#include "control/run_state_file.hpp"
#include "cooling/cooling_commons.hpp"
#include "movies/movie.hpp"
#include "movies/read_movie_params.hpp"
#include "sinks/sink_commons.hpp"
#include "support/named_pipe.hpp"
#include "support/scratch_dir.hpp"
#include "util/log.hpp"

namespace {

using namespace korvel;

// Process myid of two, with a movie of 8 frames every 0.125 in t, bisection
// ordering, cosmology, cooling and two sinks on levels 3 to 5.
void two_processes(int myid) {
  reset_records();
  set_log_process(myid == 1);
  auto& a = amr_commons;
  auto& p = amr_parameters;
  a.myid = myid;
  a.ncpu = 2;
  p.levelmin = 3;
  p.nlevelmax = 5;
  a.numbtot.resize(10, p.nlevelmax);
  a.numbtot(1, 3) = a.numbtot(1, 4) = 8;  // level 5 holds no grid
  p.movie = true;
  p.imovout = 8;
  p.tendmov = 1.0;
  set_movie_times();
  p.ordering_kind = Ordering::Bisection;
  bisection.bisec_cpu_load.resize(2);
  p.cosmo = true;
  physics_parameters.cooling = true;
  p.sink = true;
  auto& s = sink_commons;
  s.nsink = 2;
  s.fsink_partial.resize(2, 3, 3, 1, 1, p.levelmin);
  s.level_sink.resize(2, 3, 1, p.levelmin);
  for (auto* x : {&s.weighted_density, &s.weighted_volume, &s.weighted_ethermal}) x->resize(2, p.nlevelmax);
  s.weighted_momentum.resize(2, p.nlevelmax, 3);
}

std::string text_of(const std::string& name) {
  std::ifstream in(name);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Values whose shortest decimal forms are long, so that a rounded text
// would not read back to them.
const double spare1 = 0.1 + 0.2, spare2 = -std::ldexp(1.0, -1060), focal = 1.0 / 3.0;

void write_state(const std::string& name) {
  two_processes(1);
  amr_commons.imov = 5;
  movie_commons.focal_frame = Array1<double>(AmrParameters::nmov, 1, 0.0);
  movie_commons.focal_frame(2) = focal;
  bisection.bisec_cpu_load(1) = 7;
  bisection.bisec_cpu_load(2) = 4000000000LL;
  amr_commons.texp = -std::nextafter(0.25, 0.0);
  init_commons.nlevelmax_part = 7;
  cooling_commons.table_aexp = 0.1 * 3;
  auto& s = sink_commons;
  s.fsink_partial(2, 3, 5) = 1e-17;      // level 5 holds no grid: kept
  s.weighted_momentum(1, 5, 2) = -2.5;
  s.level_sink(2, 5) = 1;
  s.fsink_partial(1, 1, 4) = 3.0;        // level 4 holds grids: computed afresh
  const int igauss[2] = {1, 0};
  const double gaussbak[2] = {spare1, spare2};
  std::ofstream(name) << run_state_text(igauss, gaussbak);
}

TEST(RunStateFile, EveryValueComesBackWithItsBits) {
  testsupport::ScratchDir dir;
  write_state("r.txt");
  const std::string text = text_of("r.txt");
  EXPECT_EQ(text.find("sink_level 4"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbisec_cpu_load 2 7 4000000000\n"), std::string::npos) << text;

  for (int myid : {1, 2}) {
    SCOPED_TRACE(myid);
    two_processes(myid);
    amr_commons.t = 0.3;  // the times would give frame 3
    random_state.igauss = 1 - (myid == 1);
    testing::internal::CaptureStdout();
    read_run_state_file("r.txt");
    read_kept_sink_levels();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(random_state.igauss, myid == 1 ? 1 : 0);
    EXPECT_EQ(random_state.gaussbak, myid == 1 ? spare1 : spare2);
    EXPECT_EQ(amr_commons.imov, 5);
    ASSERT_EQ(movie_commons.focal_frame.size(), AmrParameters::nmov);
    EXPECT_EQ(movie_commons.focal_frame(2), focal);
    EXPECT_EQ(movie_commons.focal_frame(1), 0.0);
    EXPECT_EQ(bisection.bisec_cpu_load(1), 7);
    EXPECT_EQ(bisection.bisec_cpu_load(2), 4000000000LL);
    EXPECT_EQ(amr_commons.texp, -std::nextafter(0.25, 0.0));
    EXPECT_EQ(init_commons.nlevelmax_part, 7);
    EXPECT_TRUE(init_commons.nlevelmax_part_kept);
    EXPECT_EQ(cooling_commons.table_aexp, 0.1 * 3);
    const auto& s = sink_commons;
    EXPECT_EQ(s.fsink_partial(2, 3, 5), 1e-17);
    EXPECT_EQ(s.weighted_momentum(1, 5, 2), -2.5);
    EXPECT_EQ(s.level_sink(2, 5), 1);
    EXPECT_EQ(s.level_sink(1, 5), 0);
    EXPECT_EQ(s.fsink_partial(1, 1, 4), 0.0);
    if (myid == 1) {
      EXPECT_NE(log.find(" Frame number, t            5  0.625"), std::string::npos) << log;
    }
  }
}

// A snapshot older than the file: one line says what starts afresh; the
// frame number follows from the times. A file of another frame table keeps
// the state but takes the frame number from the times too.
TEST(RunStateFile, WithoutTheKeptStateTheRestartSaysWhatStartsAfresh) {
  testsupport::ScratchDir dir;
  two_processes(1);
  physics_parameters.star = true;
  amr_commons.t = 0.3;
  testing::internal::CaptureStdout();
  read_run_state_file("output_00002/run_state_00002.txt");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(" Restart without output_00002/run_state_00002.txt (a snapshot older than it): the random "
                     "generator's spare normal deviates, the movie frame number (from the frame times)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the bisection cell counts (0 until the next load balance)"), std::string::npos) << log;
  EXPECT_NE(log.find(" start afresh\n"), std::string::npos) << log;
  EXPECT_EQ(amr_commons.imov, 3);
  EXPECT_FALSE(init_commons.nlevelmax_part_kept);

  write_state("r.txt");
  two_processes(1);
  amr_parameters.tendmov = 2.0;
  set_movie_times();
  amr_commons.t = 0.3;
  testing::internal::CaptureStdout();
  read_run_state_file("r.txt");
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(" The movie frame times differ from those of the run that wrote r.txt: the frame number "
                     "follows from the frame times"),
            std::string::npos)
      << log;
  EXPECT_EQ(amr_commons.imov, 2);
  EXPECT_EQ(random_state.gaussbak, spare1);
}

// Frame numbers from the frame times t = 0.5 i (frames 1..4): the frame
// whose interval holds the restart's time, the frame at the restart's time
// itself, and never one whose time is before the restart's.
TEST(RunStateFile, FrameNumberFromTheTimesNeverGoesBack) {
  const struct {
    int imovout, imov;
    double t;
    int expect;
  } cases[] = {
      {4, 1, 1.25, 3},  // inside the interval of frame 3
      {4, 1, 1.0, 2},   // on frame 2's time: drawn right after the snapshot
      {4, 1, 0.5, 1},   // on frame 1's time
      {4, 1, 0.2, 1},   // before every frame: the settings' number
      {4, 3, 0.2, 3},
      {4, 0, 1.0, 2},   // the writer's frame 1 is in the past
      {4, 1, 2.0, 4},   // on the last frame's time
      {4, 1, 2.5, 5},   // after the last frame: none is drawn again
      {1, 1, 1.25, 2},  // one frame, already in the past
      {1, 1, 0.25, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "imovout " << c.imovout << " imov " << c.imov << " t " << c.t);
    reset_records();
    auto& p = amr_parameters;
    p.movie = true;
    p.imovout = c.imovout;
    p.imov = c.imov;
    p.tendmov = 0.5 * c.imovout;
    set_movie_times();
    amr_commons.t = c.t;
    EXPECT_EQ(frame_number_from_times(), c.expect);
  }
  // By expansion factor.
  reset_records();
  auto& p = amr_parameters;
  p.movie = true;
  p.imovout = 4;
  p.astartmov = 0.1;
  p.aendmov = 0.5;
  set_movie_times();
  amr_commons.aexp = p.amovout(2);
  EXPECT_EQ(frame_number_from_times(), 2);
  amr_commons.aexp = 0.45;
  EXPECT_EQ(frame_number_from_times(), 4);
}

// Free form: the text, then a blank and the integer in 11 columns, a blank
// and the real in 20 columns followed by 5 blanks; nothing for a frame past
// the tables.
TEST(RunStateFile, FrameNumberLine) {
  reset_records();
  set_log_process(true);
  auto& p = amr_parameters;
  p.imovout = 4;
  p.tendmov = 2.0;
  set_movie_times();
  amr_commons.imov = 3;
  testing::internal::CaptureStdout();
  announce_frame_number();
  amr_commons.imov = 5;
  announce_frame_number();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Frame number, t " + std::string(11, ' ') + "3   1.5000000000000000     \n");
}

TEST(RunStateFile, DamagedFileEndsTheRunNamingIt) {
  const std::string head = "# run state that a restart goes on from\nncpu 2\n";
  const std::string spares = "gauss_spare 1 1 0.5\ngauss_spare 2 0 0\n";
  const struct {
    std::string text, says;
  } cases[] = {
      {"", "its first line is not"},
      {"# run state that a restart goes on from\nncpu 3\n", "its second line should be ncpu 2"},
      {head + "gauss_spare 1 1 0.5\n", "line 4 should be gauss_spare 2, 0 or 1 and a finite real"},
      {head + "gauss_spare 1 2 0.5\ngauss_spare 2 0 0\n", "line 3 should be gauss_spare 1"},
      {head + "gauss_spare 1 1 nan\ngauss_spare 2 0 0\n", "line 3 should be gauss_spare 1"},
      {head + "gauss_spare 2 1 0.5\ngauss_spare 1 0 0\n", "line 3 should be gauss_spare 1"},
      {head + spares + "imov -1\n", "line 5 \\(imov\\) should give a frame number"},
      {head + spares + "focal_frame 1 2\n", "line 5 \\(focal_frame\\) should give 5 values"},
      {head + spares + "bisec_cpu_load 2 5\n", "line 5 \\(bisec_cpu_load\\) should give 2 and as many cell counts"},
      {head + spares + "bisec_cpu_load 2 5 -1\n", "line 5 \\(bisec_cpu_load\\) should give cell counts of 0 or more"},
      {head + spares + "texp inf\n", "line 5 \\(texp\\) should give a finite real"},
      {head + spares + "cooling_table_aexp 0\n", "line 5 \\(cooling_table_aexp\\) should give a finite real above 0"},
      {head + spares + "nlevelmax_part 101\n", "line 5 \\(nlevelmax_part\\) should give a level from 0 to 100"},
      {head + spares + "sink_level 5 1 1 2 3\n", "line 5 \\(sink_level\\) should give a level, a sink count n and 10 n values"},
      {head + spares + "sink_level 5 1 0 0 0 0 0 0 0 0 0 2\n", "line 5 \\(sink_level\\) should end with flags of 0 or 1"},
      {head + spares + "\n", "line 5 is empty"},
      {head + spares + "safe_mode 1\n", "line 5 \\(safe_mode\\) is not a kept state"},
  };
  testsupport::ScratchDir dir;
  for (const auto& c : cases) {
    std::ofstream("bad.txt") << c.text;
    two_processes(1);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the log is standard output
          read_run_state_file("bad.txt");
        },
        testing::ExitedWithCode(1), " Error reading bad.txt: " + c.says)
        << c.text;
  }
  // A named pipe in place of the file: refused at once, not waited on.
  testsupport::NamedPipe pipe("pipe.txt");
  two_processes(1);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        read_run_state_file("pipe.txt");
      },
      testing::ExitedWithCode(1), " Error reading pipe.txt: it is not a regular file\n");
  // Sinks the run does not have.
  std::string zeros;
  for (int i = 0; i < 3 * 10; ++i) zeros += " 0";
  std::ofstream("bad.txt") << head + spares + "sink_level 5 3" + zeros + "\n";
  two_processes(1);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        read_run_state_file("bad.txt");
        read_kept_sink_levels();
      },
      testing::ExitedWithCode(1), "its sink_level 5 holds 3 sinks, the run has 2 on levels 3 to 5");
}

}  // namespace
