#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_params.hpp"
#include "pm/pm_parameters.hpp"
#include "poisson/poisson_parameters.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {
fs::path scratch_dir() {
  const fs::path d = fs::temp_directory_path() / ("korvel_params_" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}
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
  const fs::path d = scratch_dir() / "lookup";
  for (int n : {1, 2, 3, 4, 5}) {
    char nn[8];
    std::snprintf(nn, sizeof nn, "%05d", n);
    fs::create_directories(d / (std::string("output_") + nn));
    if (n != 3) std::ofstream(d / (std::string("output_") + nn) / (std::string("info_") + nn + ".txt")) << "x";
  }
  EXPECT_EQ(find_restart(7, d.string()), 5);
  EXPECT_EQ(find_restart(3, d.string()), 2);  // output_00003 has no info file: not a snapshot
  EXPECT_EQ(find_restart(0, d.string()), 0);
  EXPECT_EQ(find_restart(7, (d / "empty").string()), 0);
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
  testing::internal::CaptureStdout();
  EXPECT_EXIT(
      {
        bool ok = true;
        finish_run_params(ok);
      },
      testing::ExitedWithCode(1), "");
  testing::internal::GetCapturedStdout();
}

TEST(ReadParams, WholeFileThroughEveryProcessStep) {
  const fs::path f = scratch_dir() / "run.nml";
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
