// Movie and light-cone settings: reading, frame-time tables, map switches and
// the refusal of settings no frame could be drawn with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "movies/read_movie_params.hpp"
#include "util/namelist.hpp"
#include "support/scratch_dir.hpp"

namespace korvel {
namespace {

// Each test starts from a default-constructed global amr_parameters, so values set by one test
// never reach the next; the helper writes namelist text for the readers.
class MovieParams : public testing::Test {
 protected:
  void SetUp() override {
    amr_parameters = {};
  }
  // Writes the text to params.nml in the test directory, replacing what an earlier call wrote
  // there, and returns the path for a NamelistFile to open.
  std::string write(const std::string& text) {
    const std::string path = (testsupport::test_dir() / "params.nml").string();
    std::ofstream(path) << text;
    return path;
  }
};

// Copies a frame-time table into a vector so that a whole table can be compared at once, and
// checks that it is indexed from 0, since the tables hold frames 0 to imovout.
std::vector<double> table(const Array1<double>& a) {
  EXPECT_EQ(a.lbound(), 0);
  return std::vector<double>(a.begin(), a.end());
}

// Group names match whatever their case, as LIGHTCONE_PARAMS shows, and anything not given keeps
// its default.
TEST_F(MovieParams, ReadsBothGroups) {
  nml::NamelistFile f(write(
      "&amr_params levelmax=5 /\n"
      "&LIGHTCONE_PARAMS zmax_cone=3.5, thetay_cone=10 /\n"
      "&movie_params movie=.true., imovout=4, tendmov=2, nw_frame=256, proj_axis='xz',\n"
      "  movie_vars_txt='dens','stars', zoom_only_frame(2)=T, perspective_camera=F,T,\n"
      "  method_frame(2)='sum', shader_frame='sphere', deltax_frame=0.5,0.1,0.25,\n"
      "  xcentre_frame(5)=0.3, movie_vars(8)=1, varmax_frame(1)=7 /\n"));
  read_movie_params(f);
  const auto& p = amr_parameters;
  EXPECT_DOUBLE_EQ(p.zmax_cone, 3.5);
  EXPECT_DOUBLE_EQ(p.thetay_cone, 10.0);
  // Not given: keeps its default of 12.5.
  EXPECT_DOUBLE_EQ(p.thetaz_cone, 12.5);
  EXPECT_TRUE(p.movie);
  EXPECT_EQ(p.imovout, 4);
  EXPECT_EQ(p.imov, 1);
  EXPECT_EQ(p.nw_frame, 256);
  // Not given: the height keeps its default of 512 pixels.
  EXPECT_EQ(p.nh_frame, 512);
  EXPECT_EQ(p.proj_axis, "xz");
  // The name list is indexed from 0, and unlisted entries stay empty.
  EXPECT_EQ(p.movie_vars_txt(0), "dens");
  EXPECT_EQ(p.movie_vars_txt(1), "stars");
  EXPECT_EQ(p.movie_vars_txt(2), "");
  // An indexed item sets only that entry, while a list such as perspective_camera=F,T fills
  // entries 1 and 2 in order.
  EXPECT_FALSE(p.zoom_only_frame[1]);
  EXPECT_TRUE(p.zoom_only_frame[2]);
  EXPECT_FALSE(p.perspective_camera[1]);
  EXPECT_TRUE(p.perspective_camera[2]);
  EXPECT_EQ(p.method_frame(1), "mean_mass");
  EXPECT_EQ(p.method_frame(2), "sum");
  // An item with no index and one value sets only the first entry, so entry 2 keeps "square".
  EXPECT_EQ(p.shader_frame(1), "sphere");
  EXPECT_EQ(p.shader_frame(2), "square");
  EXPECT_DOUBLE_EQ(p.deltax_frame(1), 0.5);
  EXPECT_DOUBLE_EQ(p.deltax_frame(3), 0.25);
  // Three values fill entries 1 to 3, and entry 4 stays 0.
  EXPECT_DOUBLE_EQ(p.deltax_frame(4), 0.0);
  EXPECT_DOUBLE_EQ(p.xcentre_frame(5), 0.3);  // first coefficient of projection 2
  EXPECT_EQ(p.movie_vars(8), 1);
  // Only kind 8 is switched on; kind 0 keeps its 0.
  EXPECT_EQ(p.movie_vars(0), 0);
  EXPECT_DOUBLE_EQ(p.varmax_frame(1), 7.0);
  // Bounds not given stay at plus or minus 1e60, so no value is cut out.
  EXPECT_DOUBLE_EQ(p.varmax_frame(2), 1e60);
  EXPECT_DOUBLE_EQ(p.varmin_frame(1), -1e60);
  EXPECT_DOUBLE_EQ(p.smooth_frame(5), 1.0);
}

// A missing group leaves every default in place. Bad input throws NamelistError instead of ending
// the run.
TEST_F(MovieParams, AbsentGroupsKeepDefaultsAndBadKeysAreFatal) {
  read_movie_params(nml::NamelistFile(write("&amr_params levelmax=5 /\n")));
  const auto& p = amr_parameters;
  EXPECT_DOUBLE_EQ(p.thetaz_cone, 12.5);
  EXPECT_DOUBLE_EQ(p.zmax_cone, 2.0);
  EXPECT_FALSE(p.movie);
  EXPECT_EQ(p.imovout, 0);
  EXPECT_EQ(p.proj_axis, "z");
  EXPECT_EQ(p.method_frame(5), "mean_mass");

  // The movie group has no key of this name.
  EXPECT_THROW(read_movie_params(nml::NamelistFile(write("&movie_params nframes=3 /\n"))),
               nml::NamelistError);
  // Six projections do not fit the five entries of a per-projection list.
  EXPECT_THROW(read_movie_params(nml::NamelistFile(write("&movie_params smooth_frame=6*1.0 /\n"))),
               nml::NamelistError);
  // A string is given where a real is expected.
  EXPECT_THROW(read_movie_params(nml::NamelistFile(write("&lightcone_params zmax_cone='far' /\n"))),
               nml::NamelistError);
}

// Frame-time tables for frames 0..imovout.
TEST_F(MovieParams, FrameTimes) {
  // One derivation: the frame count and the ends of both clocks, whether the movie stays on, and
  // the two tables expected.
  struct Case {
    const char* what;
    int imovout;
    double tstart, tend, astart, aend;
    bool movie_after;
    std::vector<double> t, a;  // expected tables, empty when none exists
  };
  // Marks a table entry for a clock whose range was not given.
  const double n = 1e100;
  // Worked example, "both tables": imovout 2 over t in [1, 3] gives steps of 1, so {1, 2, 3}. Over
  // a in [0.5, 1] the steps are 0.25. With a count of zero or less, no table is built. With both
  // ends 0 the movie is switched off, but the tables still hold the marker.
  const std::vector<Case> cases = {
      {"times from 0 to 2", 4, 0, 2, 0, 0, true, {0, 0.5, 1, 1.5, 2}, {n, n, n, n, n}},
      {"times from 0 to 1", 4, 0, 1, 0, 0, true, {0, 0.25, 0.5, 0.75, 1}, {n, n, n, n, n}},
      {"expansion factors", 4, 0, 0, 0.25, 1.25, true, {n, n, n, n, n}, {0.25, 0.5, 0.75, 1.0, 1.25}},
      {"both tables", 2, 1, 3, 0.5, 1, true, {1, 2, 3}, {0.5, 0.75, 1}},
      {"single frame", 1, 0.5, 4, 0, 0, true, {0.5, 4}, {n, n}},
      {"no frames", 0, 0, 2, 0, 0, true, {}, {}},
      {"no frames, no ends", 0, 0, 0, 0, 0, true, {}, {}},
      {"negative frame count", -3, 0, 2, 0, 0, true, {}, {}},
      {"no end given", 4, 0, 0, 0, 0, false, {n, n, n, n, n}, {n, n, n, n, n}},
      {"negative ends", 4, 0, -1, 0, -0.5, true, {n, n, n, n, n}, {n, n, n, n, n}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& p = amr_parameters;
    p = {};
    p.movie = true;
    p.imovout = c.imovout;
    p.tstartmov = c.tstart;
    p.tendmov = c.tend;
    p.astartmov = c.astart;
    p.aendmov = c.aend;
    set_movie_times();
    EXPECT_EQ(p.movie, c.movie_after);
    // An empty expected table means that both tables must be empty.
    if (c.t.empty()) {
      EXPECT_TRUE(p.tmovout.empty());
      EXPECT_TRUE(p.amovout.empty());
    } else {
      EXPECT_EQ(table(p.tmovout), c.t);
      EXPECT_EQ(table(p.amovout), c.a);
    }
  }
}

// Deriving again rebuilds both tables at the new length, not the old one. Over [0, 2] with imovout
// 2 the step is 1, and imovout 0 empties them.
TEST_F(MovieParams, DerivingAgainReplacesTheTables) {
  auto& p = amr_parameters;
  p.imovout = 4;
  p.tendmov = 2;
  set_movie_times();
  p.imovout = 2;
  set_movie_times();
  EXPECT_EQ(table(p.tmovout), (std::vector<double>{0, 1, 2}));
  p.imovout = 0;
  set_movie_times();
  EXPECT_TRUE(p.tmovout.empty());
}

// First half: "Dens" fails on case, "star" on its padding and " temp" on its leading blank. Only
// dens (kind 1), stars (7) and lum (8) switch on, and kind 2, set directly, stays on.
TEST_F(MovieParams, MapSwitchesFromNames) {
  auto& p = amr_parameters;
  // Names are compared over their five blank-padded characters, case
  // sensitively; switches given directly stay on.
  p.movie_vars_txt(0) = "dens";
  p.movie_vars_txt(4) = "stars";
  p.movie_vars_txt(5) = "Dens";
  p.movie_vars_txt(6) = "star";
  p.movie_vars_txt(7) = " temp";
  p.movie_vars_txt(8) = "lum";
  p.movie_vars(2) = 1;
  set_movie_vars();
  const std::vector<int> on = {0, 1, 1, 0, 0, 0, 0, 1, 1};
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(p.movie_vars(k), on[k]) << "kind " << k;

  // Second half: the nine names go into the slots in reverse order, and every kind still switches
  // on, so the slot a name sits in does not matter.
  p = {};
  const char* names[] = {"temp", "dens", "vx", "vy", "vz", "pres", "dm", "stars", "lum"};
  for (int k = 0; k <= 8; ++k) p.movie_vars_txt(8 - k) = names[k];
  set_movie_vars();
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(p.movie_vars(k), 1) << "kind " << k;
}

// A frame that can be drawn: one projection along z of half the box.
void valid_movie() {
  // Resets every setting and builds the smallest setup that is accepted. Each refused case changes
  // this setup in one way.
  auto& p = amr_parameters;
  p = {};
  p.movie = true;
  p.imovout = 4;
  p.tendmov = 1;
  p.deltax_frame(1) = 0.5;
  p.deltay_frame(1) = 0.5;
}

// movie_params_ok prints one line for each fault and returns false if it printed any. The "every
// fault at once" case fixes the order of the lines: pixels, level, method, shader, extents.
TEST_F(MovieParams, RefusedSettings) {
  struct Case {
    const char* what;
    void (*change)(AmrParameters&);
    std::string lines;  // expected output, empty when accepted
  };
  const std::string e = " Error in movie_params: ";
  const std::vector<Case> cases = {
      {"valid", [](AmrParameters&) {}, ""},
      {"width from the height", [](AmrParameters& p) { p.deltax_frame(1) = 0; }, ""},
      {"height from the width", [](AmrParameters& p) { p.deltay_frame(1) = 0; }, ""},
      {"extents only in 1/aexp",
       [](AmrParameters& p) {
         // Both extent lists are replaced so that only entry 2 of each is nonzero, and this is
         // accepted.
         p.deltax_frame = Array1<double>(10, 1, 0.0);
         p.deltay_frame = Array1<double>(10, 1, 0.0);
         p.deltax_frame(2) = 0.1;
         p.deltay_frame(2) = 0.1;
       },
       ""},
      {"no extents",
       [](AmrParameters& p) {
         p.deltax_frame(1) = 0;
         p.deltay_frame(1) = 0;
       },
       e + "projection 1 has a zero frame extent: set deltax_frame or deltay_frame\n"},
      {"no height",
       [](AmrParameters& p) {
         // A nonzero entry 2 in one list alone does not give projection 1 an extent, unlike the
         // case above where both lists have one.
         p.deltax_frame(1) = 0;
         p.deltax_frame(2) = 0.2;
         p.deltay_frame(1) = 0;
       },
       e + "projection 1 has a zero frame extent: set deltax_frame or deltay_frame\n"},
      {"second projection without extents", [](AmrParameters& p) { p.proj_axis = "zx"; },
       e + "projection 2 has a zero frame extent: set deltax_frame or deltay_frame\n"},
      {"no projection", [](AmrParameters& p) { p.proj_axis = ""; p.deltax_frame(1) = p.deltay_frame(1) = 0; },
       ""},
      {"unknown method", [](AmrParameters& p) { p.method_frame(1) = "mean"; },
       e + "method_frame(1) = \"mean\" is not mean_mass, mean_dens, mean_vol, sum, min or max\n"},
      {"unknown shader", [](AmrParameters& p) { p.shader_frame(1) = "Cube"; },
       e + "shader_frame(1) = \"Cube\" is not square, sphere or cube\n"},
      {"unused projection slots are not checked", [](AmrParameters& p) { p.shader_frame(2) = "disc"; },
       ""},
      {"no pixels", [](AmrParameters& p) { p.nh_frame = 0; },
       e + "nw_frame and nh_frame must be positive, got 512 and 0\n"},
      // A map is one record of 4-byte reals: 2147483647 / 4 pixels at most.
      {"map record too large", [](AmrParameters& p) { p.nw_frame = 2000000000; },
       e + "nw_frame x nh_frame = 2000000000 x 512 pixels, more than the 536870911 of a map file\n"},
      {"largest map", [](AmrParameters& p) { p.nw_frame = 536870911; p.nh_frame = 1; }, ""},
      {"interval backwards in time", [](AmrParameters& p) { p.tstartmov = 2; },
       e + "tstartmov = 2.00000E+00 is after tendmov = 1.00000E+00\n"},
      {"interval backwards in aexp", [](AmrParameters& p) { p.aendmov = 0.5; p.astartmov = 0.6; },
       e + "astartmov = 6.00000E-01 is after aendmov = 5.00000E-01\n"},
      {"one instant", [](AmrParameters& p) { p.tstartmov = 1; }, ""},
      {"start beyond a table that is off", [](AmrParameters& p) { p.astartmov = 0.6; }, ""},
      {"empty selection", [](AmrParameters& p) { p.ivar_frame(1) = 5; p.varmin_frame(1) = 1e4; p.varmax_frame(1) = 1e3; },
       e + "varmin_frame(1) = 1.00000E+04 is above varmax_frame(1) = 1.00000E+03\n"},
      {"single-value selection", [](AmrParameters& p) { p.ivar_frame(1) = 1; p.varmin_frame(1) = p.varmax_frame(1) = 1; },
       ""},
      {"range without a selection", [](AmrParameters& p) { p.varmin_frame(1) = 1e4; p.varmax_frame(1) = 1e3; }, ""},
      {"negative level", [](AmrParameters& p) { p.levelmax_frame = -1; },
       e + "levelmax_frame must not be negative, got -1\n"},
      {"every fault at once",
       [](AmrParameters& p) {
         // The faults are set here in an order unlike the order the output expects, so the check's
         // own order decides the lines.
         p.nw_frame = -2;
         p.levelmax_frame = -3;
         p.method_frame(1) = "avg";
         p.shader_frame(1) = "";
         p.deltay_frame(1) = 0;
         p.deltax_frame(1) = 0;
       },
       e + "nw_frame and nh_frame must be positive, got -2 and 512\n" + e +
           "levelmax_frame must not be negative, got -3\n" + e +
           "method_frame(1) = \"avg\" is not mean_mass, mean_dens, mean_vol, sum, min or max\n" + e +
           "shader_frame(1) = \"\" is not square, sphere or cube\n" + e +
           "projection 1 has a zero frame extent: set deltax_frame or deltay_frame\n"},
      // Without frame times no frame is ever due, so nothing is refused.
      {"no frame times", [](AmrParameters& p) { p.imovout = 0; p.nw_frame = 0; }, ""},
      {"movie off", [](AmrParameters& p) { p.movie = false; p.nw_frame = 0; }, ""},
  };
  // Each case starts again from valid_movie, so only its own change is judged. The result must be
  // true exactly when nothing was printed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    valid_movie();
    c.change(amr_parameters);
    testing::internal::CaptureStdout();
    const bool ok = movie_params_ok();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    EXPECT_EQ(ok, c.lines.empty());
  }
}

// set_movie_vars runs the same check. On refusal it prints the fault lines and " Aborting...",
// then exits with code 1.
TEST_F(MovieParams, RefusalEndsTheRun) {
  valid_movie();
  set_movie_vars();  // accepted: returns
  // "median" is not among the six methods.
  amr_parameters.method_frame(1) = "median";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // let the matcher see the log
        set_movie_vars();
      },
      testing::ExitedWithCode(1),
      "method_frame\\(1\\) = \"median\" is not mean_mass, mean_dens, mean_vol, sum, min or max\n"
      " Aborting\\.\\.\\.\n");
}

}  // namespace
}  // namespace korvel
