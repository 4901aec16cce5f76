// Sink and clump-finder settings: defaults, derived thresholds and rates,
// and every check with its message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "clumps/clfind_commons.hpp"
#include "clumps/clfind_parameters.hpp"
#include "particles/pm_parameters.hpp"
#include "clumps/read_clumpfind_params.hpp"
#include "sinks/read_sink_params.hpp"
#include "util/namelist.hpp"
#include "support/scratch_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Hydrogen atoms per cm^3 of unit code density with the default unit keys:
// the mass fraction 0.76 (a 4-byte real) over the hydrogen mass.
constexpr double scale_nH_1 = 0.7599999904632568 / 1.66e-24;
// Temperature over mean molecular weight of unit code velocity squared.
constexpr double scale_T2_1 = 1.66e-24 / 1.38062e-16;

// A literal as an extended regular expression, for the death-test matcher.
std::string re(const std::string& s) {
  std::string r;
  for (char ch : s) {
    // Each character that is special in an extended regular expression gets a backslash before it,
    // so the expected message matches only literally. For example, "pointless." becomes
    // "pointless\." and "-5.00000E+00" becomes "-5\.00000E\+00"; without this, a '+' or '(' in a
    // message would change or break the pattern.
    if (std::string_view(".[]{}()\\*+?^$|").find(ch) != std::string_view::npos) r += '\\';
    r += ch;
  }
  return r;
}

// Lines as printed on the log: one blank, the text, a line end.
std::string lines(std::initializer_list<std::string> l) {
  std::string s;
  // Each entry becomes a leading blank, the text and a newline, so lines({"a", "b"}) gives " a\n
  // b\n". An empty list gives "", which is how the tests expect a reader to print nothing.
  for (const auto& x : l) s += " " + x + "\n";
  return s;
}

// A sink run with gas on a mesh of levels 7 to 10 in a unit box of one
// coarse cell per axis.
class SinkClumpSettings : public testing::Test {
 protected:
  // The fixture starts from sink, pic and hydro on, with levelmin 7 below nlevelmax 10, so the
  // reader's grid and hydro checks pass unless a test changes one of them. SinkStops sets levelmin
  // to nlevelmax to reach the single-level stop.
  void SetUp() override {
    reset_records();
    auto& a = amr_parameters;
    a.sink = true;
    a.pic = true;
    a.hydro = true;
    a.levelmin = 7;
    a.nlevelmax = 10;
  }

  nml::NamelistFile file(const std::string& text) {
    // Every call writes the same params.nml, so each file() replaces the text of the one before
    // it. Every file has a run_params group with sink=.true. ahead of the test's own groups.
    const std::string path = (testsupport::test_dir() / "params.nml").string();
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the file before the next line reads it back.
    std::ofstream(path) << "&run_params sink=.true. /\n" << text;
    return nml::NamelistFile(path);
  }
  // Output of a reader that returns.
  template <class F>
  std::string output(F&& f) {
    // Only stdout is captured. EXPECT_STOP sends stdout to stderr instead, because death tests
    // match what the child writes on stderr.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

// The reader ends the run with status 1 after printing these lines.
#define EXPECT_STOP(reader, text, expected)               \
  EXPECT_EXIT(                                            \
      {                                                   \
        dup2(STDERR_FILENO, STDOUT_FILENO);               \
        reader(file(text));                               \
      },                                                  \
      testing::ExitedWithCode(1), re(expected))

// ---------------------------------------------------------------- sinks

TEST_F(SinkClumpSettings, SinkDefaultsWithoutGroup) {
  // With no &SINK_PARAMS group, the reader prints the two default notices and keeps every default.
  const std::string out = output([&] { read_sink_params(file("")); });
  EXPECT_EQ(out, lines({"You did not set up &SINK_PARAMS in the namelist file", "Using default values "}));
  const auto& s = pm_parameters;
  EXPECT_EQ(s.d_sink, -1.0);  // no formation, no accretion: nothing settled
  EXPECT_EQ(s.n_sink, -1.0);
  EXPECT_EQ(s.rho_sink, -1.0);
  EXPECT_EQ(s.accretion_scheme, "none");
  EXPECT_EQ(s.feedback_scheme, "energy");
  EXPECT_EQ(s.accretion, AccretionScheme::none);
  EXPECT_EQ(s.agn_feedback, AgnFeedback::energy);
  EXPECT_EQ(s.c_acc, 0.75);
  EXPECT_EQ(s.cont_speed, 0.0);
  // The default is the largest finite double.
  EXPECT_EQ(s.mass_sink_direct_force, std::numeric_limits<double>::max());
  EXPECT_EQ(s.nsinkmax, 20000);
  EXPECT_EQ(s.ir_cloud, 4);
  EXPECT_EQ(s.ir_cloud_massive, 3);
  EXPECT_EQ(s.sink_soft, 2.0);
  EXPECT_EQ(s.t2_agn, 1e12);
  EXPECT_EQ(s.cone_opening, 180.0);
  // These three are read through the type, so they are static members and are not reset when
  // pm_parameters is reassigned.
  EXPECT_EQ(PmParameters::t2_min, 1e7);
  EXPECT_EQ(PmParameters::t2_max, 1e9);
  EXPECT_EQ(PmParameters::v_max, 5e4);
}

TEST_F(SinkClumpSettings, SinkGroupReadsEveryKey) {
  // Each key takes a value other than its default, so any key that is not read shows up. n_sink=-2
  // and rho_sink=-3 are negative and are not treated as given: d_sink alone settles the threshold,
  // which is why only the d_sink notice appears and no "Use n_sink OR" stop follows.
  const std::string out = output([&] {
    read_sink_params(file(
        "&SINK_PARAMS n_sink=-2, rho_sink=-3, d_sink=50, accretion_scheme='threshold',\n"
        " merging_timescale=-1, ir_cloud_massive=2, sink_soft=1.5, mass_sink_direct_force=-1,\n"
        " ir_cloud=5, nsinkmax=100, c_acc=0.5, create_sinks=T, mass_sink_seed=10,\n"
        " eddington_limit=T, sink_drag=T, acc_sink_boost=-1, mass_merger_vel_check_agn=1e5,\n"
        " clump_core=T, verbose_agn=T, t2_agn=1e11, v_agn=300, cone_opening=90,\n"
        " mass_halo_agn=1e9, mass_clump_agn=1e8, feedback_scheme='momentum' /\n"));
  });
  EXPECT_EQ(out, lines({"Found d_sink! Assuming code units"}));
  const auto& s = pm_parameters;
  EXPECT_EQ(s.n_sink, -2.0);
  EXPECT_EQ(s.rho_sink, -3.0);
  EXPECT_EQ(s.d_sink, 50.0);
  EXPECT_EQ(s.accretion, AccretionScheme::threshold);
  EXPECT_EQ(s.ir_cloud_massive, 2);
  EXPECT_EQ(s.sink_soft, 1.5);
  EXPECT_EQ(s.ir_cloud, 5);
  EXPECT_EQ(s.nsinkmax, 100);
  EXPECT_EQ(s.c_acc, 0.5);
  EXPECT_TRUE(s.create_sinks && s.eddington_limit && s.sink_drag && s.clump_core && s.verbose_agn);
  EXPECT_EQ(s.mass_sink_seed, 10.0);
  EXPECT_EQ(s.acc_sink_boost, -1.0);
  EXPECT_EQ(s.mass_merger_vel_check_agn, 1e5);
  EXPECT_EQ(s.t2_agn, 1e11);
  EXPECT_EQ(s.v_agn, 300.0);
  EXPECT_EQ(s.cone_opening, 90.0);
  EXPECT_EQ(s.mass_halo_agn, 1e9);
  EXPECT_EQ(s.mass_clump_agn, 1e8);
  EXPECT_EQ(s.feedback_scheme, "momentum");
  EXPECT_EQ(s.agn_feedback, AgnFeedback::momentum);
  // A misspelled key such as n_sinks throws instead of being skipped.
  EXPECT_THROW(read_sink_params(file("&sink_params n_sinks=3 /\n")), nml::NamelistError);
}

TEST_F(SinkClumpSettings, AccretionSwitches) {
  struct Case {
    const char* scheme;
    AccretionScheme expected;
  };
  using enum AccretionScheme;
  // d_sink=1 supplies the threshold, so no case falls back to the Jeans estimate. pm_parameters is
  // reset before each case so the enum left by one case cannot satisfy the next.
  for (const Case& c : {Case{"none", none}, Case{"bondi", bondi}, Case{"threshold", threshold}, Case{"flux", flux}}) {
    SCOPED_TRACE(c.scheme);
    pm_parameters = {};
    output([&] {
      read_sink_params(file(std::string("&sink_params d_sink=1, accretion_scheme='") + c.scheme + "' /\n"));
    });
    EXPECT_EQ(pm_parameters.accretion, c.expected);
  }
}

// Keys that would change the run without a word end it as read, each fault
// on its line and before the threshold is settled; -1 is the default of
// c_acc and 0 the smallest massive cloud radius.
TEST_F(SinkClumpSettings, SilentSettingsAreRefused) {
  struct Case {
    std::string keys;
    std::string expected;
  };
  // Every message starts with this prefix.
  const std::string e = "Error in sink_params: ";
  const std::string names = "' should be none, bondi, threshold or flux";
  // The bad value is printed in a fixed-width E format. -5 shows as "-5.00000E+00", while -1e-300,
  // with its three-digit exponent, shows as "-1.00000-300" with no E.
  const std::string c_acc = "c_acc should not be negative (-1, the default, stands for 0.75), got ";
  for (const Case& c : {
           // Scheme names are matched exactly: 'Bondi' and '' are refused like 'bogus'. The last
           // case shows that all faults are printed, in key order, before the run stops.
           Case{"accretion_scheme='bogus'", lines({e + "accretion_scheme = 'bogus" + names})},
           Case{"accretion_scheme='Bondi'", lines({e + "accretion_scheme = 'Bondi" + names})},
           Case{"accretion_scheme=''", lines({e + "accretion_scheme = '" + names})},
           Case{"accretion_scheme='bondi', c_acc=-5", lines({e + c_acc + "-5.00000E+00"})},
           Case{"c_acc=-1e-300", lines({e + c_acc + "-1.00000-300"})},
           Case{"ir_cloud_massive=-1", lines({e + "ir_cloud_massive should not be negative, got -1"})},
           Case{"accretion_scheme='x', c_acc=-2, ir_cloud_massive=-3",
                lines({e + "accretion_scheme = 'x" + names, e + c_acc + "-2.00000E+00",
                       e + "ir_cloud_massive should not be negative, got -3"})},
       }) {
    SCOPED_TRACE(c.keys);
    EXPECT_STOP(read_sink_params, "&sink_params " + c.keys + " /\n", c.expected);
  }
  // The boundary values pass: c_acc=-1 is replaced by 0.75, and a massive cloud radius of 0 is
  // kept.
  output([&] { read_sink_params(file("&sink_params c_acc=-1, ir_cloud_massive=0 /\n")); });
  EXPECT_EQ(pm_parameters.c_acc, 0.75);
  EXPECT_EQ(pm_parameters.ir_cloud_massive, 0);
}

// The feedback mode is resolved once, and the cone opening is kept within
// (0, 180] degrees when read, so the momentum per solid angle stays finite.
TEST_F(SinkClumpSettings, FeedbackModeAndConeOpening) {
  struct Case {
    const char* keys;
    AgnFeedback feedback;
    double opening;
  };
  // The smallest normalized float, widened to double, is the lower clamp for cone_opening.
  const double tiny = double(std::numeric_limits<float>::min());
  // 0 and -3 are raised to tiny, and 360 is lowered to 180. A scheme name other than exactly
  // 'energy' or 'momentum', including 'Energy', maps to AgnFeedback::other.
  for (const Case& c : {Case{"feedback_scheme='energy', cone_opening=45", AgnFeedback::energy, 45.0},
                        Case{"feedback_scheme='momentum', cone_opening=0", AgnFeedback::momentum, tiny},
                        Case{"feedback_scheme='kinetic', cone_opening=-3", AgnFeedback::other, tiny},
                        Case{"feedback_scheme='Energy', cone_opening=360", AgnFeedback::other, 180.0}}) {
    SCOPED_TRACE(c.keys);
    pm_parameters = {};
    output([&] { read_sink_params(file(std::string("&sink_params ") + c.keys + " /\n")); });
    EXPECT_EQ(pm_parameters.agn_feedback, c.feedback);
    EXPECT_EQ(pm_parameters.cone_opening, c.opening);
  }
}

// How d_sink is settled when sinks form or accrete in a non-cosmological run.
TEST_F(SinkClumpSettings, SinkThreshold) {
  // With 1e-24 g/cm^3 per code density, rho_sink=1e-22 gives d_sink 100. nH below is the H/cc of
  // one code density, so n_sink=10 gives 10/nH.
  amr_commons.units_density = 1e-24;  // g/cm^3 per code density
  const double nH = scale_nH_1 * 1e-24;
  struct Case {
    const char* what;
    std::string keys;
    double d_sink;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"code units", "d_sink=3", 3.0, lines({"Found d_sink! Assuming code units"})},
      {"g/cc", "rho_sink=1e-22", 1e-22 / 1e-24, lines({"Found rho_sink! Assuming g/cc"})},
      {"H/cc", "n_sink=10", 10.0 / nH, lines({"Found n_sink! Assuming H/cc"})},
      {"a zero elsewhere is not 'not given'", "n_sink=10, d_sink=0", -2.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pm_parameters = {};
    // t2_star 0 makes the Jeans fallback stop, which the last case relies on.
    physics_parameters.t2_star = 0.0;
    // A d_sink of -2.0 marks the case that is expected to stop rather than return.
    if (c.d_sink != -2.0) {
      const std::string out = output([&] {
        // accretion_scheme='bondi' makes the threshold needed, so each case must either settle it
        // or stop.
        read_sink_params(file("&sink_params accretion_scheme='bondi', " + c.keys + " /\n"));
      });
      EXPECT_EQ(out, c.out);
      EXPECT_DOUBLE_EQ(pm_parameters.d_sink, c.d_sink);
    } else {
      // Falls to the Jeans estimate, which needs t2_star.
      EXPECT_STOP(read_sink_params, "&sink_params accretion_scheme='bondi', " + c.keys + " /\n",
                  lines({"Trying to setting sink threshold such that jeans length at ",
                         "max resolution is resolved by 4 cells, assuming isothermal gas",
                         "No value for T2_star given. Do not know what to do..."}));
    }
  }
}

TEST_F(SinkClumpSettings, JeansThreshold) {
  // A positive t2_star lets the Jeans estimate go through.
  physics_parameters.t2_star = 10.0;
  amr_parameters.boxlen = 2.0;
  // Three coarse cells per axis: the finest cell is 2/3 * 2^-10.
  amr_parameters.icoarse_min = 0;
  // Coarse indices 0 to 2 give three coarse cells per axis across boxlen 2. With nlevelmax 10, the
  // finest cell is 2/3/1024.
  amr_parameters.icoarse_max = 2;
  const std::string out = output([&] {
    read_sink_params(file("&sink_params create_sinks=.true., accretion_scheme='flux', n_sink=10, d_sink=0 /\n"));
  });
  const double dx_min = 2.0 / 3.0 / 1024.0;
  // 0.0625 is 1/4^2, from the Jeans length being resolved by 4 finest cells. The threshold scales
  // as t2_star over dx_min squared.
  const double d = 10.0 / scale_T2_1 * 3.141590118408203 * 0.0625 / (dx_min * dx_min);
  EXPECT_NEAR(pm_parameters.d_sink, d, 1e-14 * d);
  EXPECT_EQ(pm_parameters.n_sink, 10.0);  // printed only, never stored
  EXPECT_EQ(pm_parameters.rho_sink, -1.0);
  const std::string head = lines({"Trying to setting sink threshold such that jeans length at ",
                                  "max resolution is resolved by 4 cells, assuming isothermal gas"});
  // The log starts with the two header lines and then gives one "name = value" line for each of
  // d_sink, rho_sink and n_sink.
  ASSERT_EQ(out.substr(0, head.size()), head);
  std::istringstream rest(out.substr(head.size()));
  std::string label;
  double v;
  // rho_sink is printed equal to d_sink here, and n_sink as d times scale_nH_1. Each value is read
  // after its label and the "=" token and checked to a relative 1e-15.
  for (auto [name, expected] : {std::pair{"d_sink", d}, {"rho_sink", d}, {"n_sink", d * scale_nH_1}}) {
    std::string line;
    std::getline(rest, line);
    std::istringstream in(line);
    in >> label;
    EXPECT_EQ(label, name);
    in >> label >> v;
    EXPECT_EQ(label, "=");
    EXPECT_NEAR(v, expected, 1e-15 * expected);
  }
}

TEST_F(SinkClumpSettings, SinkStops) {
  {
    // levelmin equal to nlevelmax leaves a single-level grid, which stops at once. It is restored
    // to 7 so that the later stops reach their own checks.
    amr_parameters.levelmin = 10;
    EXPECT_STOP(read_sink_params, "&sink_params /\n",
                lines({"sink particles do currently not work in a single-level cartesian grid",
                       "because they need level 1 to be activated."}));
    amr_parameters.levelmin = 7;
  }
  // Without hydro, either accretion or creation alone stops the run.
  amr_parameters.hydro = false;
  EXPECT_STOP(read_sink_params, "&sink_params accretion_scheme='bondi', d_sink=1 /\n",
              lines({"sink creation and accretion require hydro to be turned on"}));
  EXPECT_STOP(read_sink_params, "&sink_params create_sinks=T, accretion_scheme='flux' /\n",
              lines({"sink creation and accretion require hydro to be turned on"}));
  // Creation without accretion prints its warning first and then hits the hydro stop, so both
  // appear in that order.
  EXPECT_STOP(read_sink_params, "&sink_params create_sinks=T, d_sink=1 /\n",
              lines({"formation of new sinks without subsequent accretion is pointless.",
                     "Choose accretion_scheme=...!", "sink creation and accretion require hydro to be turned on"}));
  amr_parameters.hydro = true;
  // Any two, or all three, of the threshold keys given together stop the run.
  for (const char* keys : {"n_sink=1, rho_sink=1e-20", "rho_sink=1e-20, d_sink=2", "n_sink=1, d_sink=2",
                           "n_sink=1, rho_sink=1, d_sink=2"})
    EXPECT_STOP(read_sink_params, std::string("&sink_params accretion_scheme='bondi', ") + keys + " /\n",
                lines({"Use n_sink [H/cc] OR rho_sink [g/cc] OR d_sink [code_units]"}));
  // A negative temperature would give a threshold every cell exceeds.
  physics_parameters.t2_star = -10.0;
  // The death-test matcher searches the output, so the expected text may start at the second
  // header line.
  EXPECT_STOP(read_sink_params, "&sink_params accretion_scheme='bondi' /\n",
              lines({"max resolution is resolved by 4 cells, assuming isothermal gas",
                     "No value for T2_star given. Do not know what to do..."}));
}

TEST_F(SinkClumpSettings, WarningsOnly) {
  // Creation without accretion only warns when hydro is on, and the given d_sink is still stored.
  std::string out = output([&] { read_sink_params(file("&sink_params create_sinks=T, d_sink=4 /\n")); });
  EXPECT_EQ(out, lines({"formation of new sinks without subsequent accretion is pointless.",
                        "Choose accretion_scheme=...!", "Found d_sink! Assuming code units"}));
  EXPECT_EQ(pm_parameters.d_sink, 4.0);

  // Direct-force sinks in a box with one coarse cell along an axis.
  pm_parameters = {};
  // With ny and nz at 3, nx keeps one coarse cell. Any direct-force mass, even 0, then prints the
  // periodic-boundary warning.
  amr_parameters.ny = 3;
  amr_parameters.nz = 3;
  out = output([&] { read_sink_params(file("&sink_params mass_sink_direct_force=0 /\n")); });
  EXPECT_EQ(out, lines({"periodic boundaries in combination with ",
                        "direct force sinks are not treated accurately...."}));
  EXPECT_EQ(pm_parameters.mass_sink_direct_force, 0.0);
  pm_parameters = {};
  // Once no axis has a single coarse cell, the same setting prints nothing.
  amr_parameters.nx = 3;
  out = output([&] { read_sink_params(file("&sink_params mass_sink_direct_force=100 /\n")); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(pm_parameters.mass_sink_direct_force, 100.0);
}

TEST_F(SinkClumpSettings, CosmologicalThresholdsAsRead) {
  amr_parameters.cosmo = true;
  const std::string out = output([&] {
    // In a cosmological run, rho_sink and d_sink given together neither stop the run nor print a
    // "Found" notice, and both are stored as read.
    read_sink_params(file("&sink_params accretion_scheme='bondi', rho_sink=1e-20, d_sink=7, "
                          "merging_timescale=1e6 /\n"));
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(pm_parameters.d_sink, 7.0);
  EXPECT_EQ(pm_parameters.rho_sink, 1e-20);
  EXPECT_EQ(pm_parameters.cont_speed, 0.0);  // set where the time unit is known
}

TEST_F(SinkClumpSettings, AccretionFactorAndContractionRate) {
  // 3.15576e13 s is 1e6 years of 3.15576e7 s each, so the rate is -1e6 / merging_timescale per
  // code time.
  amr_commons.units_time = 3.15576e13;  // one million years per code time
  struct Case {
    std::string keys;
    bool smbh;
    double c_acc, cont_speed;
  };
  // A timescale of 1e6 gives -1, and 4e6 gives -0.25. smbh runs and a zero timescale keep the rate
  // at 0, which also avoids dividing by zero. c_acc=-1 becomes 0.75, while 0 is kept.
  for (const Case& c : {Case{"c_acc=-1, merging_timescale=1e6", false, 0.75, -1.0},
                        Case{"c_acc=0, merging_timescale=4e6", false, 0.0, -0.25},
                        Case{"c_acc=0.3, merging_timescale=1e6", true, 0.3, 0.0},
                        Case{"merging_timescale=0", false, 0.75, 0.0}}) {
    SCOPED_TRACE(c.keys);
    pm_parameters = {};
    physics_parameters.smbh = c.smbh;
    output([&] { read_sink_params(file("&sink_params " + c.keys + " /\n")); });
    EXPECT_EQ(pm_parameters.c_acc, c.c_acc);
    EXPECT_DOUBLE_EQ(pm_parameters.cont_speed, c.cont_speed);
  }
  // In a cosmological run the rate follows the time unit of the current aexp.
  amr_parameters.cosmo = true;
  physics_parameters.smbh = false;
  amr_commons.h0 = 70.0;
  amr_commons.aexp = 0.5;
  pm_parameters.merging_timescale = 1e6;
  set_cont_speed();
  // The time unit here is aexp^2 / H0 in seconds: 0.5^2 = 0.25 over 70 km/s/Mpc written in cgs.
  // Dividing by seconds per year and by the timescale gives the rate.
  const double scale_t = 0.25 / (70.0 * 1e5 / 3.08e24);
  EXPECT_DOUBLE_EQ(pm_parameters.cont_speed, -scale_t / 3.15576e7 / 1e6);
}

// ---------------------------------------------------------- clump finder

TEST_F(SinkClumpSettings, ClumpFinderDefaultsAndKeys) {
  // Given keys print nothing. The density threshold is also copied into clfind_commons, where the
  // later tests read the one in use.
  const std::string out = output([&] {
    read_clumpfind_params(file("&clumpfind_params ivar_clump=2, relevance_threshold=3,\n"
                               " density_threshold=5, saddle_threshold=8, mass_threshold=10,\n"
                               " clinfo=T, age_cut_clfind=0.1 /\n"));
  });
  EXPECT_EQ(out, "");
  const auto& c = clfind_parameters;
  EXPECT_EQ(c.ivar_clump, 2);
  EXPECT_EQ(c.relevance_threshold, 3.0);
  EXPECT_EQ(c.density_threshold, 5.0);
  EXPECT_EQ(clfind_commons.density_threshold, 5.0);
  EXPECT_EQ(c.saddle_threshold, 8.0);
  EXPECT_EQ(c.mass_threshold, 10.0);
  EXPECT_TRUE(c.clinfo);
  // n_clfind and rho_clfind were not given and keep their -1 default.
  EXPECT_EQ(c.n_clfind, -1.0);
  EXPECT_EQ(c.rho_clfind, -1.0);
  EXPECT_EQ(c.age_cut_clfind, 0.1);
  // A default-built object shows the defaults of the other keys.
  const ClfindParameters d{};
  EXPECT_EQ(d.ivar_clump, 1);
  EXPECT_EQ(d.relevance_threshold, 2.0);
  EXPECT_EQ(d.saddle_threshold, -1.0);
  EXPECT_EQ(d.mass_threshold, 0.0);
  EXPECT_FALSE(d.clinfo);
}

TEST_F(SinkClumpSettings, ClumpThreshold) {
  amr_commons.units_density = 1e-24;
  // With d_sink 3 in a sink run, a missing clump threshold becomes d_sink / 10 = 0.3.
  pm_parameters.d_sink = 3.0;
  struct Case {
    const char* what;
    std::string text;
    double threshold;
    std::string out;
  };
  // Code units win over physical units, with a notice. A zero in one physical unit does not block
  // the other, and a zero alone leaves the threshold at its reset value: -1, or 0 when
  // density_threshold=0.
  const std::vector<Case> cases = {
      {"sink run without group", "", 0.3,
       lines({"You did not set up namelist &CLUMPFIND_PARAMS in parameter file.",
              "You did not specify a threshold for the clump finder. ", "Setting it to sink threshold / 10. !"})},
      {"sink run without threshold", "&clumpfind_params /\n", 0.3,
       lines({"You did not specify a threshold for the clump finder. ", "Setting it to sink threshold / 10. !"})},
      {"code units win", "&clumpfind_params density_threshold=5, n_clfind=100 /\n", 5.0,
       lines({"you provided the density threshold in code units.", "Ignoring the input in physical units..."})},
      {"code units alone", "&clumpfind_params density_threshold=5 /\n", 5.0, ""},
      {"H/cc", "&clumpfind_params n_clfind=100 /\n", 100.0 / (scale_nH_1 * 1e-24), ""},
      {"g/cc", "&clumpfind_params rho_clfind=1e-22 /\n", 1e-22 / 1e-24, ""},
      {"H/cc with a zero in g/cc", "&clumpfind_params n_clfind=100, rho_clfind=0 /\n",
       100.0 / (scale_nH_1 * 1e-24), ""},
      {"a zero keeps the threshold", "&clumpfind_params n_clfind=0 /\n", -1.0, ""},
      {"a zero keeps a zero threshold", "&clumpfind_params rho_clfind=0, density_threshold=0 /\n", 0.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both structures are reset so that no threshold from an earlier case survives.
    clfind_parameters = {};
    clfind_commons = {};
    const std::string out = output([&] { read_clumpfind_params(file(c.text)); });
    EXPECT_EQ(out, c.out);
    EXPECT_DOUBLE_EQ(clfind_commons.density_threshold, c.threshold);
  }
}

TEST_F(SinkClumpSettings, ClumpFinderStops) {
  // Without sinks there is no d_sink to fall back on, so a clump run must give its own threshold.
  amr_parameters.sink = false;
  amr_parameters.clumpfind = true;
  EXPECT_STOP(read_clumpfind_params, "",
              lines({"You did not set up namelist &CLUMPFIND_PARAMS in parameter file.",
                     "That block should a least contain a density ",
                     "threshold n_clfind [parts/cc] or rho_clfind [g/cc]!", "aborting..."}));
  EXPECT_STOP(read_clumpfind_params, "&clumpfind_params relevance_threshold=3 /\n",
              lines({"The &CLUMPFIND_PARAMS block should a least contain ",
                     "density_threshold [code units], n_clfind [parts/cc]", "or rho_clfind [g/cc]!",
                     "aborting..."}));
  // n_clfind and rho_clfind together stop the run even outside cosmology.
  EXPECT_STOP(read_clumpfind_params, "&clumpfind_params n_clfind=10, rho_clfind=1e-22 /\n",
              lines({"you set up the clumpfinder threshold in both, H/cc and g/cc, decide!", "aborting..."}));
  amr_parameters.cosmo = true;
  // A cosmological run accepts only code units, so a physical threshold and no threshold both stop
  // it.
  EXPECT_STOP(read_clumpfind_params, "&clumpfind_params n_clfind=10 /\n",
              lines({"For cosmological simulations you have to specify the",
                     "clumpfinder density threshold in code units."}));
  EXPECT_STOP(read_clumpfind_params, "&clumpfind_params /\n",
              lines({"For cosmological simulations you have to specify the",
                     "clumpfinder density threshold in code units."}));
  // With a threshold in code units a cosmological run goes on.
  output([&] { read_clumpfind_params(file("&clumpfind_params density_threshold=2 /\n")); });
  EXPECT_EQ(clfind_commons.density_threshold, 2.0);
  // Merged peaks have relevance 0: a negative threshold would list them.
  EXPECT_STOP(read_clumpfind_params, "&clumpfind_params density_threshold=2, relevance_threshold=-1 /\n",
              lines({"Error in clumpfind_params: relevance_threshold should not be negative, got -1.00000E+00",
                     "aborting..."}));
  // A relevance threshold of 0 is the smallest accepted value and prints nothing.
  EXPECT_EQ(output([&] { read_clumpfind_params(file("&clumpfind_params density_threshold=2, relevance_threshold=0 /\n")); }),
            "");
}

// The cloud size against a count of the lattice as the clouds are built
// (distance of each half-cell point in reals), with the counts 33 and 2109
// of ir_cloud 1 and 4; a radius far beyond the cap is refused without
// counting.
TEST(SinkCloudSize, MatchesTheLatticeAndStopsAtTheCap) {
  for (int ir = 0; ir <= 6; ++ir) {
    std::int64_t n = 0;
    // Half-cell offsets up to 2 ir per axis, kept when their real distance is at most ir. This is
    // the real-number form of the integer test in the lattice-count file.
    for (int k = -2 * ir; k <= 2 * ir; ++k)
      for (int j = -2 * ir; j <= 2 * ir; ++j)
        for (int i = -2 * ir; i <= 2 * ir; ++i)
          if (std::sqrt((0.5 * i) * (0.5 * i) + (0.5 * j) * (0.5 * j) + (0.5 * k) * (0.5 * k)) <= double(ir)) ++n;
    // The cap of 1e6 is above every count up to ir 6, so the full count is returned.
    EXPECT_EQ(sink_cloud_size(ir, 1000000), n) << ir;
  }
  EXPECT_EQ(sink_cloud_size(1, 1000), 33);
  // A count equal to the cap is returned as it is. With a cap one lower, the same 2109 comes back,
  // a value above the cap.
  EXPECT_EQ(sink_cloud_size(4, 2109), 2109);
  EXPECT_EQ(sink_cloud_size(4, 2108), 2109);
  // A negative radius has no cloud.
  EXPECT_EQ(sink_cloud_size(-1, 10), 0);
  // For radius 1000, the result is the cap plus one, 2^31, which does not fit in 32 bits. The
  // radius is refused without counting its lattice.
  EXPECT_EQ(sink_cloud_size(1000, 2147483647), 2147483648);
  EXPECT_EQ(sink_cloud_size(std::numeric_limits<std::int32_t>::max(), 2147483647), 2147483648);
}

TEST_F(SinkClumpSettings, ClumpFieldMustExist) {
  struct Case {
    int ivar;
    bool poisson;
    std::string error;  // empty when accepted
  };
  const std::string range = "Error in clumpfind_params: ivar_clump = ";
  const std::string tail = " is neither 0 (particle density) nor a gas variable 1 to 5";
  // Fields 1 to 5 are always accepted. Field 0 is accepted only with poisson on. 6 and -1 are
  // outside the range.
  for (const Case& c : {Case{1, false, ""}, Case{5, false, ""}, Case{0, true, ""},
                        Case{6, true, range + "6" + tail}, Case{-1, true, range + "-1" + tail},
                        Case{0, false, "Error in clumpfind_params: ivar_clump = 0 (particle density) needs poisson"}}) {
    SCOPED_TRACE(c.ivar);
    // poisson is set per case because field 0 depends on it.
    amr_parameters.poisson = c.poisson;
    const std::string text =
        "&clumpfind_params density_threshold=1, ivar_clump=" + std::to_string(c.ivar) + " /\n";
    if (c.error.empty()) {
      EXPECT_EQ(output([&] { read_clumpfind_params(file(text)); }), "");
      EXPECT_EQ(clfind_parameters.ivar_clump, c.ivar);
    } else {
      EXPECT_STOP(read_clumpfind_params, text, lines({c.error, "aborting..."}));
    }
  }
}

}  // namespace
}  // namespace korvel
