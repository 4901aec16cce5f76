// The run state kept with a snapshot: every value comes back with its bits,
// a snapshot without the file restarts saying what starts afresh, a damaged
// file is refused naming it, and the frame number of a restart never points
// at a frame the run may have drawn before the snapshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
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
#include "particles/pm_commons.hpp"
#include "sinks/sink_commons.hpp"
#include "support/memory_limit.hpp"
#include "support/named_pipe.hpp"
#include "support/scratch_dir.hpp"
#include "util/log.hpp"

namespace {

using namespace korvel;

// n sinks, with their per-level arrays.
void size_sinks(std::int32_t n) {
  const auto& p = amr_parameters;
  auto& s = sink_commons;
  s.nsink = n;
  s.dmbhoverdt.resize(n);
  s.fsink_partial.resize(n, 3, 3, 1, 1, p.levelmin);
  s.level_sink.resize(n, 3, 1, p.levelmin);
  for (auto* x : {&s.weighted_density, &s.weighted_volume, &s.weighted_ethermal}) x->resize(n, p.nlevelmax);
  s.weighted_momentum.resize(n, p.nlevelmax, 3);
}

// Process myid of two restarting from snapshot 4 (coarse step 12, t = 0.6,
// aexp 0.5) of a box of 50^3 coarse cells, with a movie of 8 frames every 0.125 in t, bisection ordering,
// cosmology, cooling and two sinks on levels 3 to 5.
void two_processes(int myid) {
  reset_records();
  set_log_process(myid == 1);
  auto& a = amr_commons;
  auto& p = amr_parameters;
  a.myid = myid;
  a.ncpu = 2;
  p.nrestart = 4;
  a.nstep_coarse = 12;
  a.t = 0.6;
  a.aexp = 0.5;
  a.aexp_ini = 0.1;
  p.levelmin = 3;
  p.nlevelmax = 5;
  p.nx = p.ny = p.nz = 50;  // 125000 coarse cells: up to 4.1e9 leaf cells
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
  pm_commons.nsink_file = 2;
  size_sinks(2);
}

std::string text_of(const std::string& name) {
  std::ifstream in(name);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Values whose shortest decimal forms are long, so that a rounded text
// would not read back to them.
const double spare1 = 0.1 + 0.2, spare2 = -std::ldexp(1.0, -1060), focal = 1.0 / 3.0, rate = 1.0 / 7.0;

// The state at snapshot 4: frame 5 (t = 0.625) is next, the last frame test
// was at t = 0.59.
std::string state_text() {
  two_processes(1);
  amr_commons.imov = 5;
  movie_commons.tested = true;
  movie_commons.tested_aexp = 0.5;
  movie_commons.tested_t = 0.59;
  movie_commons.focal_frame = Array1<double>(AmrParameters::nmov, 1, 0.0);
  movie_commons.focal_frame(2) = focal;
  bisection.bisec_cpu_load(1) = 7;
  bisection.bisec_cpu_load(2) = 4000000000LL;
  amr_commons.texp = -std::nextafter(0.25, 0.0);
  init_commons.nlevelmax_part = 7;
  cooling_commons.table_aexp = 0.1 * 3;
  auto& s = sink_commons;
  s.dmbhoverdt(1) = rate;
  s.fsink_partial(2, 3, 5) = 1e-17;      // level 5 holds no grid: kept
  s.weighted_momentum(1, 5, 2) = -2.5;
  s.level_sink(2, 5) = 1;
  s.fsink_partial(1, 1, 4) = 3.0;        // level 4 holds grids: computed afresh
  const int igauss[2] = {1, 0};
  const double gaussbak[2] = {spare1, spare2};
  return run_state_text(4, igauss, gaussbak);
}

void write_state(const std::string& name) { std::ofstream(name) << state_text(); }

TEST(RunStateFile, EveryValueComesBackWithItsBits) {
  testsupport::ScratchDir dir;
  write_state("r.txt");
  const std::string text = text_of("r.txt");
  EXPECT_EQ(text.find("sink_level 4"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbisec_cpu_load 2 7 4000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsnapshot 4 12 0.6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsink_levels 1 5\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "\nend\n") << text;

  for (int myid : {1, 2}) {
    SCOPED_TRACE(myid);
    two_processes(myid);
    random_state.igauss = 1 - (myid == 1);
    testing::internal::CaptureStdout();
    restore_kept_sink_values(read_run_state_file("r.txt"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(random_state.igauss, myid == 1 ? 1 : 0);
    EXPECT_EQ(random_state.gaussbak, myid == 1 ? spare1 : spare2);
    EXPECT_EQ(amr_commons.imov, 5);
    EXPECT_TRUE(movie_commons.tested);
    EXPECT_EQ(movie_commons.tested_t, 0.59);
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
    EXPECT_EQ(s.dmbhoverdt(1), rate);
    EXPECT_EQ(s.dmbhoverdt(2), 0.0);
    EXPECT_EQ(s.fsink_partial(2, 3, 5), 1e-17);
    EXPECT_EQ(s.weighted_momentum(1, 5, 2), -2.5);
    EXPECT_EQ(s.level_sink(2, 5), 1);
    EXPECT_EQ(s.level_sink(1, 5), 0);
    EXPECT_EQ(s.fsink_partial(1, 1, 4), 0.0);
    if (myid == 1) {
      EXPECT_NE(log.find(" Frame number, t            5  0.625"), std::string::npos) << log;
    }
  }

  // A run without movie, bisection, cosmology, cooling or sinks: every key
  // still there, as none, and read back as nothing kept.
  reset_records();
  amr_commons.ncpu = amr_commons.myid = 1;
  amr_parameters.nrestart = 2;
  amr_commons.nstep_coarse = 3;
  const int igauss[1] = {0};
  const double gaussbak[1] = {0.0};
  const std::string bare = run_state_text(2, igauss, gaussbak);
  EXPECT_EQ(bare,
            "# run state that a restart goes on from, format 2\nsnapshot 2 3 0\nncpu 1\ngauss_spare 1 0 0\n"
            "imov none\nmovie_times none\nmovie_clock none\nfocal_frame none\nbisec_cpu_load none\ntexp none\n"
            "nlevelmax_part none\ncooling_table_aexp none\nsink_rates none\nsink_levels none\nend\n");
  std::ofstream("bare.txt") << bare;
  testing::internal::CaptureStdout();
  read_run_state_file("bare.txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(movie_commons.tested);
}

// Settings a restart may change: a perspective projection added (it takes
// its focal_camera at its first frame, as in a fresh run) beside one the run
// drew, and a sink added by an initial-sink file (it starts without rate or
// sums, the snapshot's sinks keep theirs).
TEST(RunStateFile, AddedProjectionsAndSinksGoOn) {
  testsupport::ScratchDir dir;
  write_state("r.txt");
  std::filesystem::create_directories("movie2");
  std::ofstream("movie2/dens_00004.map") << "map";
  two_processes(1);
  auto& p = amr_parameters;
  p.proj_axis = "zxy";
  p.perspective_camera[2] = p.perspective_camera[3] = true;
  p.focal_camera(2) = focal;
  p.focal_camera(3) = 0.25;
  size_sinks(3);  // the third from an initial-sink file
  const auto& s = sink_commons;
  testing::internal::CaptureStdout();
  restore_kept_sink_values(read_run_state_file("r.txt"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(movie_commons.focal_frame(2), focal);
  EXPECT_EQ(movie_commons.focal_frame(3), 0.25);
  EXPECT_EQ(s.dmbhoverdt(1), rate);
  EXPECT_EQ(s.dmbhoverdt(3), 0.0);
  EXPECT_EQ(s.fsink_partial(2, 3, 5), 1e-17);
  EXPECT_EQ(s.level_sink(2, 5), 1);
  EXPECT_EQ(s.level_sink(3, 5), 0);
}

// A file far longer than any run writes (here a run-state file with a tail
// of 8 GB, which the file system holds as a hole) is refused as it is
// opened: under a limit of 1 GB of memory, reading it would fail.
TEST(RunStateFile, FileWithALongTailIsRefusedUnread) {
  testsupport::ScratchDir dir;
  write_state("r.txt");
  constexpr off_t size = off_t(8) << 30;
  ASSERT_EQ(truncate("r.txt", size), 0);
  two_processes(1);
  EXPECT_EXIT(testsupport::read_under_a_memory_limit([] { read_run_state_file("r.txt"); }),
              testing::ExitedWithCode(1),
              " Error reading r.txt: it holds 8589934592 bytes, more than the [0-9]+ a run writes at most\n");
}

// A file of the first format, as the previous writer left it, restarts as
// it did: every value it holds is taken.
TEST(RunStateFile, FirstFormatStillRestarts) {
  testsupport::ScratchDir dir;
  two_processes(1);
  std::string zeros;
  for (int i = 0; i < 2 * 10; ++i) zeros += i == 2 ? " 1e-17" : " 0";
  std::ofstream("old.txt") << "# run state that a restart goes on from\nncpu 2\ngauss_spare 1 1 0.5\n"
                              "gauss_spare 2 0 0\nimov 5\nmovie_times 8 0 1 0 0\nfocal_frame 0.5 0 0 0 0\n"
                              "bisec_cpu_load 2 3 4\ntexp -0.5\nnlevelmax_part 6\ncooling_table_aexp 0.25\n"
                              "sink_level 5 2" + zeros + "\n";
  testing::internal::CaptureStdout();
  restore_kept_sink_values(read_run_state_file("old.txt"));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("differ"), std::string::npos) << log;
  EXPECT_EQ(random_state.gaussbak, 0.5);
  EXPECT_EQ(amr_commons.imov, 5);
  EXPECT_EQ(movie_commons.focal_frame(1), 0.5);
  EXPECT_EQ(bisection.bisec_cpu_load(2), 4);
  EXPECT_EQ(amr_commons.texp, -0.5);
  EXPECT_EQ(init_commons.nlevelmax_part, 6);
  EXPECT_EQ(cooling_commons.table_aexp, 0.25);
  EXPECT_EQ(sink_commons.fsink_partial(1, 3, 5), 1e-17);
  EXPECT_EQ(sink_commons.dmbhoverdt(1), 0.0);
}

// A snapshot older than the file: one line says what starts afresh; the
// frame number follows from the times.
TEST(RunStateFile, WithoutTheKeptStateTheRestartSaysWhatStartsAfresh) {
  testsupport::ScratchDir dir;
  two_processes(1);
  physics_parameters.star = true;
  amr_commons.t = 0.3;
  testing::internal::CaptureStdout();
  read_run_state_file("output_00002/run_state_00002.txt");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(" Restart without output_00002/run_state_00002.txt (a snapshot older than it): the random "
                     "generator's spare normal deviates, the movie frame number (from the frame times)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the bisection cell counts (0 until the next load balance)"), std::string::npos) << log;
  EXPECT_NE(log.find(" start afresh\n"), std::string::npos) << log;
  EXPECT_EQ(amr_commons.imov, 3);
  EXPECT_FALSE(init_commons.nlevelmax_part_kept);
}

// A restart under another frame table than the run's: the frame number
// follows from the new times, but never falls below the number the run had
// reached, whose frames are left alone and named in the log. The run had
// drawn frames 1 to 4 of 8 (every 0.125 in t) before the snapshot at
// t = 0.6.
TEST(RunStateFile, ChangedFrameTableWritesOverNoFrameOfTheRun) {
  testsupport::ScratchDir dir;
  write_state("r.txt");
  const struct {
    std::int32_t imovout;
    double tendmov;
    std::int32_t expect;
    std::string says;
  } cases[] = {
      // Frames every 0.25: the times give frame 3 (0.75); frames 3 and 4
      // keep the run's pictures.
      {8, 2.0, 5, ", past frames 00003 to 00004, whose numbers the run had reached before the snapshot and which "
                  "are left alone\n"},
      // Frames every 0.0625: the times give frame 10 (0.625), past the run's.
      {16, 1.0, 10, " the frame number follows from the frame times\n"},
      // Three frames over 0.9: the times give frame 2 (0.6 itself), and the
      // run's numbers cover the whole table: no frame is drawn.
      {3, 0.9, 4, ", past frames 00002 to 00003, whose numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imovout);
    two_processes(1);
    amr_parameters.imovout = c.imovout;
    amr_parameters.tendmov = c.tendmov;
    set_movie_times();
    testing::internal::CaptureStdout();
    read_run_state_file("r.txt");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(" The movie frame times differ from those of the run that wrote r.txt:"), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(amr_commons.imov, c.expect);
    EXPECT_EQ(random_state.gaussbak, spare1);
  }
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

// Text with every character a regular expression treats specially escaped.
std::string literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Reading name (and putting the sink values in place, with sinks) ends the
// process with status 1 and the line " Error reading <name>: <says>...".
void expect_refused(const std::string& name, const std::string& says, bool sinks = false) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the log is standard output
        const KeptSinkValues kept = read_run_state_file(name);
        if (sinks) restore_kept_sink_values(kept);
      },
      testing::ExitedWithCode(1), "(^|\n) Error reading " + literal(name) + ": " + literal(says));
}

// text with the line that starts with key (followed by a blank) replaced by
// line (removed when empty).
std::string with_line(const std::string& text, const std::string& key, const std::string& line) {
  const std::size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return "no line " + key;
  const std::size_t stop = text.find('\n', at + 1);
  return text.substr(0, at + 1) + (line.empty() ? "" : line + "\n") + text.substr(stop + 1);
}

// Each damage of a file the run wrote ends the restart with status 1 and one
// line naming the file and what is wrong, before anything is restored.
TEST(RunStateFile, DamagedFileEndsTheRunNamingIt) {
  testsupport::ScratchDir dir;
  const std::string good = state_text();
  const std::string long_key(5000, 'k');
  const struct {
    std::string label, text, says;
  } cases[] = {
      {"empty", "", "its first line is not \"# run state that a restart goes on from, format 2\""},
      {"cut after imov", good.substr(0, good.find("\nmovie_times") + 1),
       "its closing line \"end\" is missing: the file is cut short"},
      {"cut after the spare deviates", good.substr(0, good.find("\nimov") + 1), "its closing line \"end\" is missing"},
      {"cut inside the last number", good.substr(0, good.find("\nend") - 3), "its closing line \"end\" is missing"},
      {"line after end", good + "imov 3\n", "line 18 follows its closing line \"end\""},
      {"key twice", with_line(good, "texp", "texp -0.25\ntexp -0.5"), "line 12 gives texp again (first on line 11)"},
      {"spare twice", with_line(good, "gauss_spare 2", "gauss_spare 1 0 0"), "line 5 gives gauss_spare 1 again"},
      {"imov missing", with_line(good, "imov", ""), "the key imov is missing"},
      {"focal_frame missing", with_line(good, "focal_frame", ""), "the key focal_frame is missing"},
      {"cell counts missing", with_line(good, "bisec_cpu_load", ""), "the key bisec_cpu_load is missing"},
      {"cooling key missing", with_line(good, "cooling_table_aexp", ""), "the key cooling_table_aexp is missing"},
      {"sink rates missing", with_line(good, "sink_rates", ""), "the key sink_rates is missing"},
      {"sink level missing", with_line(good, "sink_level", ""), "the key sink_level 5 is missing"},
      {"sink level list missing", with_line(good, "sink_levels", ""), "the key sink_levels is missing"},
      {"snapshot missing", with_line(good, "snapshot", ""), "the key snapshot is missing"},
      {"another snapshot", with_line(good, "snapshot", "snapshot 3 9 0.45"),
       "line 2 (snapshot) names snapshot 3 at coarse step 9 and t 0.45, not this restart's snapshot 4 at "
       "step 12 and t 0.6"},
      {"a time one bit off", with_line(good, "snapshot", "snapshot 4 12 0.6000000000000001"),
       "line 2 (snapshot) names snapshot 4 at coarse step 12 and t 0.6000000000000001, not this restart's snapshot "
       "4 at step 12 and t 0.6"},
      {"line ends of two bytes", std::regex_replace(good, std::regex("\n"), "\r\n"),
       "line 1 ends in a carriage return and a line feed, not in a line feed alone"},
      {"closing line with a blank", good.substr(0, good.size() - 4) + "end \n",
       "line 17 should be the closing line \"end\" alone, but reads \"end \""},
      {"closing line in capitals", good.substr(0, good.size() - 4) + "END\n",
       "line 17 should be the closing line \"end\" alone, but reads \"END\""},
      {"movie clock beside no frame",
       with_line(with_line(good, "imov", "imov none"), "movie_times", "movie_times none"),
       "line 8 (movie_clock) gives a movie clock beside no frame number (imov none)"},
      {"another frame table", with_line(good, "movie_times", "movie_times 8 0 0.5 0 0"),
       "line 7 (movie_times) differs from this run's frame table, and under it line 6 (imov) is wrong: frame 5 is "
       "due before the last frame test"},
      {"imov 0", with_line(good, "imov", "imov 0"),
       "line 6 (imov): frame 0 is due before the last frame test (aexp 5.00000E-01, t 5.90000E-01), which drew "
       "or passed it"},
      {"imov 1", with_line(good, "imov", "imov 1"), "line 6 (imov): frame 1 is due before the last frame test"},
      {"imov past the table", with_line(good, "imov", "imov 2147483647"),
       "line 6 (imov): frame 2147483647 lies past the frame table's last frame 8"},
      {"imov none alone", with_line(good, "imov", "imov none"),
       "the keys imov and movie_times should both be none or both give values"},
      {"clock after the snapshot", with_line(good, "movie_clock", "movie_clock 0.5 0.61"),
       "line 8 (movie_clock) lies after the snapshot"},
      {"spare deviate 1e300", with_line(good, "gauss_spare 1", "gauss_spare 1 1 1e300"),
       "line 4 (gauss_spare 1) holds 1.00000+300, beyond the largest deviate 1.14154E+01 the generator returns"},
      {"cooling aexp 1e300", with_line(good, "cooling_table_aexp", "cooling_table_aexp 1e300"),
       "line 13 (cooling_table_aexp) gives 1.00000+300, outside the run's expansion factors 9.99999E-02 to "
       "5.00000E-01"},
      {"cooling aexp 1e-300", with_line(good, "cooling_table_aexp", "cooling_table_aexp 1e-300"),
       "line 13 (cooling_table_aexp) gives 1.00000-300, outside the run's expansion factors"},
      {"cell count 2^63-1", with_line(good, "bisec_cpu_load", "bisec_cpu_load 2 7 9223372036854775807"),
       "line 10 (bisec_cpu_load) counts more cells than the mesh can hold"},
      {"negative rate", with_line(good, "sink_rates", "sink_rates 2 -1 0"),
       "line 14 (sink_rates) should give finite rates of 0 or more"},
      {"cosmology value none", with_line(good, "texp", "texp none"),
       "line 11 (texp) is none, but this restart's settings need it"},
      {"long unknown key", with_line(good, "texp", "texp -0.25\n" + long_key + " 1"),
       "line 12 (" + std::string(40, 'k') + "...) is not a kept state\n"},
      {"blank line", with_line(good, "texp", "texp -0.25\n"), "line 12 is empty"},
      {"ncpu 3", with_line(good, "ncpu", "ncpu 3"), "line 3 (ncpu) should be 2, the processes of this run"},
      {"spare NaN", with_line(good, "gauss_spare 1", "gauss_spare 1 1 nan"),
       "line 4 (gauss_spare 1) should give 0 or 1 and a finite real"},
      {"first format without movie_times",
       "# run state that a restart goes on from\nncpu 2\ngauss_spare 1 0 0\ngauss_spare 2 0 0\nimov 4\n"
       "bisec_cpu_load 2 1 1\ntexp -0.5\nnlevelmax_part 6\n",
       "the key movie_times is missing"},
      {"first format cut after the spare deviates",
       "# run state that a restart goes on from\nncpu 2\ngauss_spare 1 0 0\ngauss_spare 2 0 0\n",
       "the key bisec_cpu_load is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + "\n" + c.text);
    std::ofstream("bad.txt") << c.text;
    two_processes(1);
    expect_refused("bad.txt", c.says);
  }
  // The focal length of a perspective camera: the first projection is
  // drawn in every frame.
  std::ofstream("bad.txt") << with_line(good, "focal_frame", "focal_frame 0 0.5 0 0 0");
  two_processes(1);
  amr_parameters.perspective_camera[1] = true;
  expect_refused("bad.txt", "line 9 (focal_frame) gives projection 1 a focal length of 0.00000E+00, not above 0");
  // The run drew projection 2 in frame 4, the frame before the kept one, as
  // its maps show: the values its camera cannot have kept are refused.
  std::filesystem::create_directories("movie2");
  std::ofstream("movie2/dens_00004.map") << "map";
  const struct {
    std::string label, focal_line, says;
  } drawn[] = {
      {"none", "focal_frame none",
       "its focal_frame is none, but the run drew frame 00004 of projection 2 under this restart's frame table"},
      {"0", "focal_frame 0.5 0 0 0 0",
       "line 9 (focal_frame) gives projection 2 a focal length of 0.00000E+00, not above 0, but the run drew it in "
       "frame 00004"},
      {"1e10", "focal_frame 0.5 1e10 0 0 0",
       "line 9 (focal_frame) gives projection 2 a focal length of 1e+10, which its camera never takes under this "
       "restart's settings (distances 1 to 1, focal_camera 0.3333333333333333)"},
      {"1e-300", "focal_frame 0.5 1e-300 0 0 0", "line 9 (focal_frame) gives projection 2 a focal length of 1e-300,"},
  };
  for (const auto& c : drawn) {
    SCOPED_TRACE(c.label);
    std::ofstream("bad.txt") << with_line(good, "focal_frame", c.focal_line);
    two_processes(1);
    amr_parameters.proj_axis = "zx";
    amr_parameters.perspective_camera[2] = true;
    amr_parameters.focal_camera(2) = focal;
    expect_refused("bad.txt", c.says);
  }
  std::filesystem::remove_all("movie2");
  // A named pipe in place of the file: refused at once, not waited on.
  testsupport::NamedPipe pipe("pipe.txt");
  two_processes(1);
  expect_refused("pipe.txt", "it is not a regular file\n");
  // Sinks the run does not have, found once the sinks are read.
  std::ofstream("bad.txt") << with_line(good, "sink_rates", "sink_rates 3 0 0 0");
  two_processes(1);
  expect_refused("bad.txt", "its sink_rates holds 3 sinks, the run has 2", true);
  std::ofstream("bad.txt") << good;
  two_processes(1);
  pm_commons.nsink_file = sink_commons.nsink = 3;
  expect_refused("bad.txt", "its sink_rates holds 2 sinks, the run has 3 in its snapshot", true);
  // No rates for a snapshot with sinks.
  std::ofstream("bad.txt") << with_line(good, "sink_rates", "sink_rates none");
  two_processes(1);
  expect_refused("bad.txt", "its sink_rates is none, but the snapshot holds 2 sinks", true);
}

}  // namespace
