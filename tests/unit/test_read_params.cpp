#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "control/read_params.hpp"
#include "particles/pm_parameters.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/memory_limit.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {
std::string derive_output(bool& ok) {
  testing::internal::CaptureStdout();
  derive_run_params(ok);
  return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(RestartArgument, ReadAsFreeFormInteger) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"7", 7}, {"  12", 12}, {"+3", 3}, {"0", 0}, {"5 extra", 5}, {"4,", 4},
      {"", std::nullopt}, {"x", std::nullopt}, {"1.5", std::nullopt}, {"99999999999", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_restart_arg(text), want) << "'" << text << "'";
}

TEST(RestartLookup, NewestInfoFileAtOrBelowTheNumber) {
  const fs::path d = testsupport::test_dir() / "lookup";
  for (int n : {1, 2, 3, 4, 5}) {
    char nn[8];
    std::snprintf(nn, sizeof nn, "%05d", n);
    fs::create_directories(d / (std::string("output_") + nn));
    if (n != 3) std::ofstream(d / (std::string("output_") + nn) / (std::string("info_") + nn + ".txt")) << "x";
  }
  EXPECT_EQ(find_restart(7, d.string()).found, 5);
  EXPECT_TRUE(find_restart(7, d.string()).passed_over.empty());  // 6 and 7 do not exist
  // output_00003 has no info file: not a complete snapshot, named as passed over.
  const RestartLookup from3 = find_restart(3, d.string());
  EXPECT_EQ(from3.found, 2);
  EXPECT_EQ(from3.passed_over,
            std::vector<std::string>{"Restart passes over output_00003/, which is incomplete: its info_00003.txt, put "
                                     "in place once every other output of the snapshot is whole, is missing"});
  EXPECT_EQ(find_restart(0, d.string()).found, 0);
  EXPECT_EQ(find_restart(7, (d / "empty").string()).found, 0);
}

TEST(RunParamsDerivation, OutputTimesFromTend) {
  reader_values.tend = 1.0;
  reader_values.delta_tout = 0.3;
  reader_values.aend = 0.5;  // tend wins
  reader_values.levelmax = 3;
  reader_values.ngridtot = 100;
  bool ok = true;
  derive_output(ok);
  EXPECT_TRUE(ok);
  const auto& p = amr_parameters;
  ASSERT_EQ(p.noutput, 3);
  EXPECT_DOUBLE_EQ(p.tout(1), 0.3);
  EXPECT_DOUBLE_EQ(p.tout(2), 0.6);
  EXPECT_DOUBLE_EQ(p.tout(3), 0.9);
  EXPECT_EQ(p.tout(4), 0.0);
  EXPECT_EQ(p.aout(1), double(1.1f));
}

TEST(RunParamsDerivation, ExpansionFactorsFromAendAndTheCap) {
  reader_values.aend = 1.0;
  reader_values.levelmax = 3;
  reader_values.ngridtot = 100;
  bool ok = true;
  derive_output(ok);
  EXPECT_EQ(amr_parameters.noutput, 1);
  EXPECT_EQ(amr_parameters.aout(1), 1.0);

  amr_parameters = {};
  reader_values = {};
  reader_values.tend = 1.0;
  reader_values.delta_tout = 1e-6;  // a million outputs asked: capped
  reader_values.levelmax = 3;
  reader_values.ngridtot = 100;
  derive_output(ok);
  EXPECT_EQ(amr_parameters.noutput, MAXOUT);
  EXPECT_DOUBLE_EQ(amr_parameters.tout(MAXOUT), MAXOUT * 1e-6);
  EXPECT_EQ(amr_parameters.tout(MAXOUT + 1), 0.0);  // the spare entry keeps its default
}

TEST(RunParamsDerivation, LevelsAndCapacities) {
  amr_parameters.levelmin = 0;
  reader_values.levelmax = 4;
  reader_values.ngridtot = 1000000;
  reader_values.nparttot = 10;
  amr_commons.ncpu = 3;
  bool ok = true;
  derive_output(ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(amr_parameters.levelmin, 1);
  EXPECT_EQ(amr_parameters.nlevelmax, 4);
  EXPECT_EQ(amr_parameters.ngridmax, 333333);
  EXPECT_EQ(pm_parameters.npartmax, 3);
}

TEST(RunParamsDerivation, CollectedErrors) {
  struct Case {
    const char* name;
    void (*setup)();
    const char* message;
  };
  const Case cases[] = {
      {"levelmax below levelmin", [] { amr_parameters.levelmin = 5; reader_values.levelmax = 3; },
       " levelmax should not be lower than levelmin\n"},
      {"no levelmax", [] { reader_values.levelmax = -1; }, " levelmax should be set to at least 1\n"},
      {"no grids", [] { reader_values.ngridtot = 0; }, " Allocate some space for refinements !!!\n"},
      {"ncontrol", [] { amr_parameters.ncontrol = 0; }, " ncontrol should be at least 1\n"},
      {"foutput", [] { amr_parameters.foutput = -2; }, " foutput should be at least 1\n"},
      {"nsubcycle", [] { amr_parameters.nsubcycle(3) = 0; }, " nsubcycle entries should be at least 1\n"},
      {"overload", [] { amr_parameters.overload = 0; }, " overload should be at least 1\n"},
      {"noutput", [] { reader_values.tend = 0.5; reader_values.delta_tout = 1.0; },
       " noutput should be at least 1 (check tend, delta_tout, aend, delta_aout)\n"},
      {"gravity_type", [] { poisson_parameters.gravity_type = 3; },
       " gravity_type should be at most 2 (1: constant field, 2: point mass)\n"},
      {"grids per process", [] { reader_values.ngridtot = 3000000000LL; }, " ngridtot per process exceeds 2147483647 grids\n"},
      // Refused before its two tables of 16 GB are built.
      {"imovout", [] { amr_parameters.imovout = 2000000000; amr_parameters.tendmov = 1; },
       " imovout should be at most 99999 (frame numbers have five digits), got 2000000000\n"},
      // A frame number before the frame tables 0..imovout, or one that
      // would be due with no tables to read.
      {"imov negative", [] { amr_parameters.imovout = 4; amr_parameters.tendmov = 1; amr_parameters.imov = -7; },
       " imov should be 0 or above, got -7\n"},
      {"imov without tables", [] { amr_parameters.movie = true; amr_parameters.imov = 0; },
       " imov should be above imovout = 0 when there are no movie frames (imovout below 1), got 0\n"},
      {"imov below negative imovout", [] {
         amr_parameters.movie = true;
         amr_parameters.imovout = -3;
         amr_parameters.imov = -5;
       },
       " imov should be above imovout = -3 when there are no movie frames (imovout below 1), got -5\n"},
  };
  for (const auto& c : cases) {
    amr_parameters = {};
    poisson_parameters = {};
    reader_values = {};
    reader_values.levelmax = 3;
    reader_values.ngridtot = 100;
    c.setup();
    bool ok = true;
    const std::string out = derive_output(ok);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(out, std::string(" Error in the namelist:\n") + c.message) << c.name;
  }
  // The last frame five digits can number.
  amr_parameters = {};
  reader_values = {};
  reader_values.levelmax = 3;
  reader_values.ngridtot = 100;
  amr_parameters.imovout = 99999;
  amr_parameters.tendmov = 1;
  bool ok = true;
  EXPECT_EQ(derive_output(ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(amr_parameters.tmovout(99999), 1.0);
  // Both ends of the frame numbers; above imovout, where the counter stands
  // after the last frame, no frame is due; without tables any number above
  // imovout, and any number at all when the movie is off.
  const struct {
    bool movie;
    int imovout, imov;
  } accepted[] = {{true, 4, 0}, {true, 4, 4}, {true, 4, 5}, {true, 4, 2147483647}, {true, 0, 1},
                  {true, -3, -2}, {false, 0, 0}, {false, 0, -4}};
  for (const auto& c : accepted) {
    amr_parameters = {};
    reader_values = {};
    reader_values.levelmax = 3;
    reader_values.ngridtot = 100;
    amr_parameters.movie = c.movie;
    amr_parameters.imovout = c.imovout;
    amr_parameters.imov = c.imov;
    amr_parameters.tendmov = 1;
    ok = true;
    EXPECT_EQ(derive_output(ok), "") << c.movie << " " << c.imovout << " " << c.imov;
    EXPECT_TRUE(ok);
  }
}

// Half opening angles of the light cone at or beyond a right angle, zero or
// negative select nothing while the replica walk spans their tangent times
// the distance (for hours at 91 and -5 degrees, nothing and no word at 90
// and 180): with the light cone on each is refused by name; a thin wide
// cone within the range is left to the start-up check of its walk.
TEST(RunParamsDerivation, LightConeAnglesStrictlyBetweenZeroAndNinety) {
  auto errors = [](bool lightcone, double thetay, double thetaz, bool& ok) {
    amr_parameters = {};
    amr_parameters.lightcone = lightcone;
    amr_parameters.thetay_cone = thetay;
    amr_parameters.thetaz_cone = thetaz;
    testing::internal::CaptureStdout();
    ok = lightcone_settings_ok();
    return testing::internal::GetCapturedStdout();
  };
  const std::string head = " Error in the namelist:\n";
  auto fault = [](const char* key, const char* got) {
    return std::string(" ") + key + " should lie strictly between 0 and 90 (degrees), got " + got + "\n";
  };
  struct Case {
    double thetay, thetaz;
    std::string out;
  };
  const Case refused[] = {
      {91.0, 12.5, head + fault("thetay_cone", "9.10000E+01")},
      {90.0, 12.5, head + fault("thetay_cone", "9.00000E+01")},
      {12.5, -5.0, head + fault("thetaz_cone", "-5.00000E+00")},
      {180.0, 12.5, head + fault("thetay_cone", "1.80000E+02")},
      {12.5, 0.0, head + fault("thetaz_cone", "0.00000E+00")},
      {90.0, 90.0, head + fault("thetay_cone", "9.00000E+01") + head + fault("thetaz_cone", "9.00000E+01")},
      {std::numeric_limits<double>::quiet_NaN(), 12.5, head + fault("thetay_cone", "NaN")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << c.thetay << " x " << c.thetaz);
    bool ok = true;
    EXPECT_EQ(errors(true, c.thetay, c.thetaz, ok), c.out);
    EXPECT_FALSE(ok);
  }
  // Within the range, and any angles while the light cone is off.
  const struct {
    bool on;
    double thetay, thetaz;
  } accepted[] = {{true, 89.9, 0.001}, {true, 12.5, 12.5}, {true, 1e-9, 89.999999}, {false, 91.0, -5.0}};
  for (const auto& c : accepted) {
    SCOPED_TRACE(testing::Message() << c.thetay << " x " << c.thetaz);
    bool ok = true;
    EXPECT_EQ(errors(c.on, c.thetay, c.thetaz, ok), "");
    EXPECT_TRUE(ok);
  }
}

// Sizes taken from sink keys are refused before anything is allocated: a
// capacity beyond what MPI can sum or the machine can hold, and clouds that
// are empty or cannot fit npartmax.
TEST(RunParamsDerivation, SinkCapacities) {
  struct Case {
    const char* name;
    std::int32_t nsinkmax, ir_cloud, npartmax;
    const char* message;  // empty when accepted
  };
  const Case cases[] = {
      {"defaults", 20000, 4, 2109, ""},
      {"one-particle clouds", 1, 0, 1, ""},
      {"negative nsinkmax", -3, 4, 100000, " nsinkmax should not be negative, got -3\n"},
      // Levels 7 to 10: four per sum, 2147483647 / 4 = 536870911.
      {"nsinkmax beyond the sums", 2000000000, 4, 100000,
       " nsinkmax should be at most 536870911 (sink sums over processes count nsinkmax values per level or "
       "coordinate), got 2000000000\n"},
      {"negative ir_cloud", 20000, -1, 100000, " ir_cloud should not be negative, got -1\n"},
      {"cloud one particle too large", 20000, 4, 2108,
       " ir_cloud = 4 gives every sink a cloud of more than npartmax = 2108 particles\n"},
      {"huge cloud", 20000, 1000, 1000000,
       " ir_cloud = 1000 gives every sink a cloud of more than npartmax = 1000000 particles\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    amr_parameters = {};
    pm_parameters = {};
    amr_parameters.levelmin = 7;
    amr_parameters.nlevelmax = 10;
    pm_parameters.nsinkmax = c.nsinkmax;
    pm_parameters.ir_cloud = c.ir_cloud;
    pm_parameters.npartmax = c.npartmax;
    bool ok = true;
    testing::internal::CaptureStdout();
    check_sink_capacities(ok);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string message = c.message;
    EXPECT_EQ(ok, message.empty());
    EXPECT_EQ(out, message.empty() ? "" : " Error in the namelist:\n" + message);
  }
  // A capacity MPI could sum but no machine holds: 536870911 sinks of at
  // least 1 kB each.
  amr_parameters = {};
  pm_parameters = {};
  amr_parameters.levelmin = 7;
  amr_parameters.nlevelmax = 10;
  pm_parameters.nsinkmax = 536870911;
  pm_parameters.npartmax = 100000;
  bool ok = true;
  testing::internal::CaptureStdout();
  check_sink_capacities(ok);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find(" nsinkmax = 536870911 needs at least "), std::string::npos) << out;
}

TEST(RunParamsDerivation, LevelShiftGivesTheFirstEntryToLevelmin) {
  auto& p = amr_parameters;
  p.levelmin = 7;
  p.nlevelmax = 12;
  p.ngridmax = 10;
  p.nsubcycle(1) = 1;
  p.nsubcycle(2) = 1;
  p.nsubcycle(3) = 2;
  p.nexpand(1) = 4;
  p.nexpand(2) = 3;
  bool ok = true;
  finish_run_params(ok);
  for (int l = 1; l <= 6; ++l) {
    EXPECT_EQ(p.nsubcycle(l), 1) << l;
    EXPECT_EQ(p.nexpand(l), 1) << l;
  }
  EXPECT_EQ(p.nsubcycle(7), 1);
  EXPECT_EQ(p.nsubcycle(8), 1);
  EXPECT_EQ(p.nsubcycle(9), 2);
  EXPECT_EQ(p.nsubcycle(10), 2);
  EXPECT_EQ(p.nexpand(7), 4);
  EXPECT_EQ(p.nexpand(8), 3);
  EXPECT_EQ(p.nexpand(9), 1);
}

TEST(RunParamsDerivation, ImmediateAndFinalStops) {
  amr_parameters.nlevelmax = 101;
  EXPECT_EXIT(
      {
        bool ok = true;
        finish_run_params(ok);
      },
      testing::ExitedWithCode(1), "");
  amr_parameters = {};
  amr_parameters.nlevelmax = 3;
  amr_parameters.ngridmax = 300000000;  // 8 cells per grid overflow 4-byte cell numbers
  EXPECT_EXIT(
      {
        bool ok = true;
        finish_run_params(ok);
      },
      testing::ExitedWithCode(1), "");
}

TEST(ReadParams, WholeFileThroughEveryProcessStep) {
  const fs::path f = testsupport::test_dir() / "run.nml";
  std::ofstream(f) << "! comment\n"
                      "&RUN_PARAMS pic=.true., nsubcycle=1,1,2, ordering='planar' /\n"
                      "&amr_params levelmin=2, levelmax=6, ngridtot=4000, nexpand=3 /\n"
                      "&output_params aout=0.5,1.0 noutput=2 /\n"
                      "&poisson_params epsilon=1d-3 /\n"
                      "&init_params /\n&refine_params /\n";
  std::string name = f.string();
  std::vector<char*> argv = {const_cast<char*>("korvel3d"), name.data(), nullptr};
  testing::internal::CaptureStdout();
  read_params(2, argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Working with nproc =    1 for ndim = 3\n"), std::string::npos);
  const auto& p = amr_parameters;
  EXPECT_TRUE(p.pic);
  EXPECT_EQ(p.ordering, "planar");
  EXPECT_EQ(p.nlevelmax, 6);
  EXPECT_EQ(p.ngridmax, 4000);
  EXPECT_EQ(p.noutput, 2);
  EXPECT_EQ(p.aout(2), 1.0);
  EXPECT_EQ(p.nsubcycle(1), 1);
  EXPECT_EQ(p.nsubcycle(2), 1);
  EXPECT_EQ(p.nsubcycle(4), 2);
  EXPECT_EQ(p.nexpand(2), 3);
  EXPECT_EQ(poisson_parameters.epsilon, 1e-3);
  EXPECT_EQ(poisson_parameters.cg_levelmin, 999);
  EXPECT_EQ(amr_commons.namelist_file, name);
}

// Every process reads the parameter file whole itself: a NUL byte, in a
// group or after the last one, ends the run naming its line with the whole
// message in the log, and a file with a tail of 8 GB (a hole) is refused by
// its size without being read (under a memory limit of 1 GB).
TEST(ReadParams, FileThatIsNoTextEndsTheRunNamingWhy) {
  const fs::path f = testsupport::test_dir() / "run.nml";
  std::string name = f.string();
  std::vector<char*> argv = {const_cast<char*>("korvel3d"), name.data(), nullptr};
  using namespace std::string_literals;
  const std::string groups = "&run_params /\n&amr_params levelmin=2, levelmax=6, ngridtot=4000 /\n";
  const struct {
    std::string text;
    off_t size;  // the file is extended to it when not 0
    const char* says;
  } cases[] = {
      {"&run_params pic=.true.\0 /\n"s, 0, ": line 1 holds a NUL byte\n"},
      {groups + "\n\0\n"s, 0, ": line 4 holds a NUL byte\n"},
      {groups, off_t(8) << 30, ": it holds 8589934592 bytes, more than the 4194304 a parameter file may hold\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::ofstream(f, std::ios::binary) << c.text;
    if (c.size > 0) {
      ASSERT_EQ(truncate(name.c_str(), c.size), 0);
    }
    EXPECT_EXIT(testsupport::read_under_a_memory_limit([&] { read_params(2, argv.data()); }),
                testing::ExitedWithCode(1), "\n Error reading namelist file [^\n]*/run\\.nml" + std::string(c.says));
  }
}
