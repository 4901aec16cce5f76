/*
 * Tests how read_hydro_params loads the init, refine, hydro, boundary and physics namelist groups
 * into the global parameter records, and how shift_hydro_level_params moves per-level lists up to
 * levelmin. The HydroParams fixture writes namelist text to a scratch file and runs the reader on
 * it while capturing stdout. It returns the ok flag, which the reader clears when it collects an
 * error. Because every record is a global, each test or loop case resets the records it reads
 * before each call, so earlier reads cannot leak in. The cases cover defaults, key binding, which
 * groups are needed, errors thrown versus collected and printed, the boundary layout and its
 * imposed states, passive column indices, level shifts and the fatal errors that exit with code 1.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/init_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "amr/refine_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/read_hydro_params.hpp"
#include "util/log.hpp"
#include "util/namelist.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// An integer as a free-form line prints it: one blank, then 11 columns.
std::string i11(int n) {
  // Pads to the width the reader uses for an integer in its message lines. For example, n = 2
  // gives s = "2", then 11 - 1 = 10 blanks, so the result is 12 characters long, ending in "2".
  std::string s = std::to_string(n);
  return " " + std::string(11 - s.size(), ' ') + s;
}

// The fixture gives one scratch file per test, plus a run helper that returns the ok flag and
// leaves the captured log in out.
class HydroParams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from the records as reset_records leaves them, since the reader writes
    // globals that outlive a test.
    reset_records();
    // This makes the process the one that prints collected errors;
    // ErrorsArePrintedOnProcessOneOnly shows that with false nothing is printed.
    set_log_process(true);
    dir_ = testsupport::test_dir();
  }

  // Overwrites params.nml on each call, so a test can read several texts in turn from the same
  // path.
  std::string write(const std::string& text) {
    const auto p = dir_ / "params.nml";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before NamelistFile opens it.
    std::ofstream(p) << text;
    return p.string();
  }

  // Reads the gas groups from text; the log goes to out.
  bool run(const std::string& text, bool nml_ok = true) {
    const nml::NamelistFile file(write(text));
    ::testing::internal::CaptureStdout();
    // The reader writes through nml_ok: it can clear it on a collected error, and the return value
    // below carries that back.
    read_hydro_params(file, nml_ok);
    // Each call replaces out, so out always holds the log of the latest read only.
    out = ::testing::internal::GetCapturedStdout();
    return nml_ok;
  }

  fs::path dir_;
  std::string out;
};

TEST_F(HydroParams, DefaultsWithOnlyInitParams) {
  // With only an empty init_params group and the fixture's records, no other group is needed, so
  // every value below is a default.
  ASSERT_TRUE(run("&init_params /\n"));
  const auto& h = hydro_parameters;
  const auto& ip = init_parameters;
  const auto& rp = refine_parameters;
  const auto& ph = physics_parameters;
  const auto& bp = boundary_parameters;
  // A read without errors or warnings prints nothing at all.
  EXPECT_EQ(out, "");
  EXPECT_EQ(ip.filetype, "ascii");
  EXPECT_EQ(ip.initfile(1), "");
  EXPECT_EQ(h.region_type(100), "square");
  EXPECT_EQ(h.length_x(1), 1e10);
  EXPECT_EQ(h.exp_region(7), 2.0);
  EXPECT_EQ(amr_commons.aexp_ini, 10.0);
  EXPECT_EQ(rp.r_refine(5), -1.0);
  EXPECT_EQ(rp.exp_refine(5), 2.0);
  EXPECT_EQ(h.jeans_refine(1), -1.0);
  EXPECT_EQ(h.floor_d, 1e-10);
  EXPECT_EQ(h.interpol_type, 1);
  EXPECT_EQ(h.gamma, 1.4);
  EXPECT_EQ(h.scheme, "muscl");
  EXPECT_EQ(h.riemann, "llf");
  EXPECT_EQ(h.niter_riemann, 10);
  // The 4-byte defaults, widened.
  EXPECT_EQ(ph.eta_ssn, 0.949999988079071);
  EXPECT_EQ(ph.t2max, 1e50);
  EXPECT_EQ(ph.ind_rsink, 4.0);
  // Without gas there are no baryons.
  EXPECT_EQ(amr_commons.omega_b, 0.0);
  EXPECT_FALSE(ph.star);
  EXPECT_FALSE(amr_parameters.pic);
  EXPECT_FALSE(bp.simple_boundary);
  EXPECT_EQ(bp.nboundary, 0);
  // No passive switch is on, so both column indices start at the same slot.
  EXPECT_EQ(ph.imetal, 6);
  EXPECT_EQ(ph.ixion, 6);
}

// Here amr_parameters.hydro decides whether omega_b is taken from physics_params or forced to
// zero.
TEST_F(HydroParams, OmegaBDefaultIsTheSinglePrecisionValueWithGas) {
  amr_parameters.hydro = true;
  ASSERT_TRUE(run("&init_params /\n&hydro_params /\n"));
  // This is 0.045 stored in 4 bytes and widened, the same way as the eta_ssn default.
  EXPECT_EQ(amr_commons.omega_b, 0.04500000178813934);
  // The earlier read left values in these globals; amr_parameters is kept so hydro stays true for
  // the second read.
  hydro_parameters = {};
  physics_parameters = {};
  boundary_parameters = {};
  amr_commons = {};
  ASSERT_TRUE(run("&init_params /\n&hydro_params /\n&physics_params omega_b=0.05 /\n"));
  EXPECT_EQ(amr_commons.omega_b, 0.05);
  // With hydro off, the omega_b=0.05 in the text is read but the result is still zero, as in the
  // defaults test.
  amr_parameters.hydro = false;
  ASSERT_TRUE(run("&init_params /\n&physics_params omega_b=0.05 /\n"));
  EXPECT_EQ(amr_commons.omega_b, 0.0);
}

// Every key lands in its own field: a misspelt key would be a read error, a
// wrong binding a wrong value. The refused switches (metal, delayed_cooling,
// neq_chem, sf_virial, f_w with sinks) are checked by the cases of CollectedErrorsPrintTheirLines.
TEST_F(HydroParams, EveryKeyIsReadIntoItsField) {
  // levelmin 1 keeps the jeans_refine entries at their own levels, nlevelmax 4 makes refine_params
  // required, and hydro makes hydro_params required.
  amr_parameters.levelmin = 1;
  amr_parameters.nlevelmax = 4;
  amr_parameters.hydro = true;
  // The text mixes upper-case group names, comma and blank separators, indexed keys, repeat counts
  // such as 3*8, and both T and .true., so binding is checked across the syntax forms the reader
  // accepts.
  ASSERT_TRUE(run(R"(
&INIT_PARAMS filetype='grafic', initfile(1)='ics/level_1', initfile(2)="ics/level_2"
  multiple=.true. nregion=2 region_type='square','point'
  x_center=0.1,0.2 y_center=0.3 z_center(2)=0.4 aexp_ini=0.02
  length_x=1.5 length_y=2.5 length_z=3.5 exp_region=10.
  d_region=1,2 u_region=3 v_region=4 w_region=5 p_region=6 /
&refine_params x_refine=0.11 y_refine=0.12 z_refine=0.13 r_refine=0.14 a_refine=0.15
  b_refine=0.16 exp_refine=0.17 jeans_refine=8 mass_cut_refine=0.18 m_refine=3*8.
  mass_sph=0.19 err_grad_d=0.2 err_grad_p=0.21 err_grad_u=0.22 floor_d=0.23
  floor_u=0.24 floor_p=0.25 ivar_refine=6 var_cut_refine=0.26 interpol_var=2
  interpol_type=4 sink_refine=T /
&hydro_params gamma=1.6666667 courant_factor=0.8 smallr=1e-11 smallc=1e-12
  niter_riemann=20 slope_type=2 difmag=0.1 pressure_fix=.true. beta_fix=0.5
  scheme='plmde' riemann='hllc' /
&boundary_params nboundary=1 bound_type=3 ibound_min=1 ibound_max=1
  d_bound=2 u_bound=3 v_bound=4 w_bound=5 p_bound=6 no_inflow=.true. /
&physics_params omega_b=0.049 cooling=T haardt_madau=T isothermal=T
  m_star=1.1 t_star=1.2 n_star=1.3 t2_star=1.4 g_star=1.5 del_star=1.6 eps_star=1.7
  jeans_ncells=1.8 eta_sn=0.19 eta_ssn=2.1 yield=2.2 rbubble=2.3 f_ek=2.4 ndebris=5
  f_w=2.5 mass_gmc=2.6 kappa_ir=2.7 j21=2.8 a_spec=2.9 z_ave=3.1 z_reion=3.2
  ind_rsink=3.3 t2max=3.4 self_shielding=T smbh=T agn=T
  momentum_feedback=T units_density=3.5 units_time=3.6 units_length=3.7
  ir_feedback=T ir_eff=3.8 t_diss=3.9 t_sne=4.1 sf_trelax=4.2
  sf_tdiss=4.3 sf_model=6 sf_log_properties=T sf_imf=T mass_star_max=4.4
  mass_sne_min=4.5 sf_compressive=T /
)"));
  const auto& h = hydro_parameters;
  const auto& ip = init_parameters;
  const auto& rp = refine_parameters;
  const auto& ph = physics_parameters;
  const auto& bp = boundary_parameters;
  const auto& c = amr_commons;
  EXPECT_EQ(ip.filetype, "grafic");
  EXPECT_EQ(ip.initfile(1), "ics/level_1");
  EXPECT_EQ(ip.initfile(2), "ics/level_2");
  EXPECT_TRUE(ip.multiple);
  EXPECT_EQ(h.nregion, 2);
  EXPECT_EQ(h.region_type(1), "square");
  EXPECT_EQ(h.region_type(2), "point");
  // x_center=0.1,0.2 fills entries 1 and 2 in order, while z_center(2) sets only entry 2.
  EXPECT_EQ(h.x_center(2), 0.2);
  EXPECT_EQ(h.y_center(1), 0.3);
  EXPECT_EQ(h.z_center(2), 0.4);
  EXPECT_EQ(c.aexp_ini, 0.02);
  EXPECT_EQ(h.length_x(1), 1.5);
  EXPECT_EQ(h.length_y(1), 2.5);
  EXPECT_EQ(h.length_z(1), 3.5);
  EXPECT_EQ(h.exp_region(1), 10.0);
  EXPECT_EQ(h.d_region(2), 2.0);
  EXPECT_EQ(h.u_region(1), 3.0);
  EXPECT_EQ(h.v_region(1), 4.0);
  EXPECT_EQ(h.w_region(1), 5.0);
  EXPECT_EQ(h.p_region(1), 6.0);

  EXPECT_EQ(rp.x_refine(1), 0.11);
  EXPECT_EQ(rp.y_refine(1), 0.12);
  EXPECT_EQ(rp.z_refine(1), 0.13);
  EXPECT_EQ(rp.r_refine(1), 0.14);
  EXPECT_EQ(rp.a_refine(1), 0.15);
  EXPECT_EQ(rp.b_refine(1), 0.16);
  EXPECT_EQ(rp.exp_refine(1), 0.17);
  EXPECT_EQ(h.jeans_refine(1), 8.0);  // levelmin 1: the shift keeps it in place
  EXPECT_EQ(rp.mass_cut_refine, 0.18);
  // 3*8. fills entries 1 to 3 only, so entry 4 keeps its default of -1.
  EXPECT_EQ(rp.m_refine(3), 8.0);
  EXPECT_EQ(rp.m_refine(4), -1.0);
  EXPECT_EQ(rp.mass_sph, 0.19);
  EXPECT_EQ(amr_commons.mass_sph, 0.19);  // the run's gas mass unit starts from it
  EXPECT_EQ(h.err_grad_d, 0.2);
  EXPECT_EQ(h.err_grad_p, 0.21);
  EXPECT_EQ(h.err_grad_u, 0.22);
  EXPECT_EQ(h.floor_d, 0.23);
  EXPECT_EQ(h.floor_u, 0.24);
  EXPECT_EQ(h.floor_p, 0.25);
  EXPECT_EQ(rp.ivar_refine, 6);
  EXPECT_EQ(rp.var_cut_refine, 0.26);
  EXPECT_EQ(h.interpol_var, 2);
  EXPECT_EQ(h.interpol_type, 4);
  EXPECT_TRUE(h.sink_refine);

  EXPECT_EQ(h.gamma, 1.6666667);
  EXPECT_EQ(h.courant_factor, 0.8);
  EXPECT_EQ(h.smallr, 1e-11);
  EXPECT_EQ(h.smallc, 1e-12);
  EXPECT_EQ(h.niter_riemann, 20);
  EXPECT_EQ(h.slope_type, 2);
  EXPECT_EQ(h.difmag, 0.1);
  EXPECT_TRUE(h.pressure_fix);
  EXPECT_EQ(h.beta_fix, 0.5);
  EXPECT_EQ(h.scheme, "plmde");
  EXPECT_EQ(h.riemann, "hllc");

  EXPECT_EQ(bp.nboundary, 1);
  EXPECT_EQ(bp.bound_type(1), 3);
  EXPECT_EQ(h.d_bound(1), 2.0);
  EXPECT_EQ(h.u_bound(1), 3.0);
  EXPECT_EQ(h.v_bound(1), 4.0);
  EXPECT_EQ(h.w_bound(1), 5.0);
  EXPECT_EQ(h.p_bound(1), 6.0);
  EXPECT_TRUE(h.no_inflow);

  EXPECT_EQ(c.omega_b, 0.049);
  EXPECT_TRUE(ph.cooling);
  EXPECT_TRUE(ph.haardt_madau);
  EXPECT_TRUE(ph.isothermal);
  EXPECT_EQ(ph.m_star, 1.1);
  EXPECT_EQ(ph.t_star, 1.2);
  EXPECT_EQ(ph.n_star, 1.3);
  EXPECT_EQ(ph.t2_star, 1.4);
  EXPECT_EQ(ph.g_star, 1.5);
  EXPECT_EQ(ph.del_star, 1.6);
  EXPECT_EQ(ph.eps_star, 1.7);
  EXPECT_EQ(ph.jeans_ncells, 1.8);
  EXPECT_EQ(ph.eta_sn, 0.19);
  EXPECT_EQ(ph.eta_ssn, 2.1);
  EXPECT_EQ(ph.yield, 2.2);
  EXPECT_EQ(ph.rbubble, 2.3);
  EXPECT_EQ(ph.f_ek, 2.4);
  EXPECT_EQ(ph.ndebris, 5);
  EXPECT_EQ(ph.f_w, 2.5);
  EXPECT_EQ(ph.mass_gmc, 2.6);
  EXPECT_EQ(ph.kappa_ir, 2.7);
  EXPECT_EQ(ph.j21, 2.8);
  EXPECT_EQ(ph.a_spec, 2.9);
  EXPECT_EQ(ph.z_ave, 3.1);
  EXPECT_EQ(ph.z_reion, 3.2);
  EXPECT_EQ(ph.ind_rsink, 3.3);
  EXPECT_EQ(ph.t2max, 3.4);
  EXPECT_TRUE(ph.self_shielding);
  EXPECT_TRUE(ph.smbh);
  EXPECT_TRUE(ph.agn);
  EXPECT_TRUE(ph.momentum_feedback);
  EXPECT_EQ(c.units_density, 3.5);
  EXPECT_EQ(c.units_time, 3.6);
  EXPECT_EQ(c.units_length, 3.7);
  EXPECT_TRUE(ph.ir_feedback);
  EXPECT_EQ(ph.ir_eff, 3.8);
  EXPECT_EQ(ph.t_diss, 3.9);
  EXPECT_EQ(ph.t_sne, 4.1);
  EXPECT_EQ(ph.sf_trelax, 4.2);
  EXPECT_EQ(ph.sf_tdiss, 4.3);
  EXPECT_EQ(ph.sf_model, 6);
  EXPECT_TRUE(ph.sf_log_properties);
  EXPECT_TRUE(ph.sf_imf);
  EXPECT_EQ(ph.mass_star_max, 4.4);
  EXPECT_EQ(ph.mass_sne_min, 4.5);
  EXPECT_TRUE(ph.sf_compressive);
}

TEST_F(HydroParams, GroupsAreReadOnlyWhenTheRunNeedsThem) {
  // levelmin = nlevelmax: refine_params is skipped, even with a key it lacks.
  amr_parameters.levelmin = amr_parameters.nlevelmax = 3;
  // bogus=1 raises no error because a group that is skipped is never parsed.
  ASSERT_TRUE(run("&refine_params r_refine=0.5 jeans_refine=3 bogus=1 /\n&init_params /\n"));
  EXPECT_EQ(refine_parameters.r_refine(1), -1.0);
  // jeans_refine is checked at level 3 because levelmin 3 would have moved entry 1 there.
  EXPECT_EQ(hydro_parameters.jeans_refine(3), -1.0);

  // No gas: hydro_params is skipped.
  hydro_parameters = {};
  physics_parameters = {};
  boundary_parameters = {};
  // amr_parameters.hydro is still false from the fixture, so gamma keeps its default of 1.4 even
  // though the text sets it.
  ASSERT_TRUE(run("&init_params /\n&hydro_params gamma=1.6666667 /\n"));
  EXPECT_EQ(hydro_parameters.gamma, 1.4);

  // Groups in any order, among others.
  hydro_parameters = {};
  physics_parameters = {};
  boundary_parameters = {};
  // run_params and the other groups stand before and between the groups this reader needs; it must
  // find each of its own by name, whatever the order.
  amr_parameters.hydro = true;
  amr_parameters.nlevelmax = 5;
  ASSERT_TRUE(run("&physics_params t_sne=5 /\n&run_params hydro=.true. /\n"
                  "&hydro_params gamma=1.2 /\n&refine_params r_refine=0.5 /\n&init_params /\n"));
  EXPECT_EQ(hydro_parameters.gamma, 1.2);
  EXPECT_EQ(refine_parameters.r_refine(1), 0.5);
  EXPECT_EQ(physics_parameters.t_sne, 5.0);
}

// These faults are thrown as nml::NamelistError, not collected, so the ok flag is not checked.
TEST_F(HydroParams, MissingRequiredGroupsAndBadKeysAreReadErrors) {
  struct Case {
    int nlevelmax;
    bool hydro;
    const char* text;
  };
  // nlevelmax 2 makes refine_params required and hydro true makes hydro_params required.
  // initfile(101) lies past the list, tstar is not a key, and 1.5 is not an integer.
  const std::vector<Case> cases = {
      {2, false, "&init_params /\n"},                              // no refine_params
      {1, true, "&init_params /\n"},                               // no hydro_params
      {1, false, "&init_params initfile(101)='x' /\n"},            // past the levels
      {1, false, "&init_params /\n&physics_params tstar=1 /\n"},   // unknown key
      {1, false, "&init_params /\n&boundary_params nboundary=1.5 /\n"},  // bad value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // This resets the level and gas settings, so each case sees only its own nlevelmax and hydro.
    amr_parameters = {};
    amr_parameters.nlevelmax = c.nlevelmax;
    amr_parameters.hydro = c.hydro;
    const nml::NamelistFile file(write(c.text));
    bool ok = true;
    EXPECT_THROW(read_hydro_params(file, ok), nml::NamelistError);
  }
}

// An expected region holds the coarse-cell index range on each axis and the boundary_type code the
// reader stores for it.
struct Region {
  int imin, imax, jmin, jmax, kmin, kmax, code;
};

// One layout holds the boundary_params text, the coarse grid size and interior index range it
// should give, and the kept regions in order.
struct BoundaryCase {
  const char* name;
  const char* group;  // the boundary_params group, empty for none
  int nx, ny, nz;
  int icmin, icmax, jcmin, jcmax, kcmin, kcmax;
  std::vector<Region> regions;
};

// Coarse grids and regions worked out by hand from the face entries.
TEST_F(HydroParams, BoundaryLayoutsGiveTheCoarseGridAndRegions) {
  // The codes follow 10*(bound_type-1) + face, with faces 1 to 6 for x min, x max, y min, y max, z
  // min and z max. For example, type 2 on the z max face gives 10 + 6 = 16, and type 3 on x max
  // gives 20 + 2 = 22. With one reflexive wall on each x face, nx = 3: the interior is i = 1 and
  // the walls are at i = 0 and i = 2. An entry whose other index range runs from -1 to 1 spans the
  // wall layers as well, as in the y-face case (i 0 to 2).
  const std::vector<BoundaryCase> cases = {
      {"no group", "", 1, 1, 1, 0, 0, 0, 0, 0, 0, {}},
      {"nboundary 0", "&boundary_params nboundary=0 /", 1, 1, 1, 0, 0, 0, 0, 0, 0, {}},
      {"reflexive x walls",
       "&boundary_params nboundary=2 bound_type=1,1 ibound_min=-1,1 ibound_max=-1,1 /",
       3, 1, 1, 1, 1, 0, 0, 0, 0,
       {{0, 0, 0, 0, 0, 0, 1}, {2, 2, 0, 0, 0, 0, 2}}},
      {"zero gradient and imposed x walls",
       "&boundary_params nboundary=2 bound_type=2,3 ibound_min=-1,1 ibound_max=-1,1 /",
       3, 1, 1, 1, 1, 0, 0, 0, 0,
       {{0, 0, 0, 0, 0, 0, 11}, {2, 2, 0, 0, 0, 0, 22}}},
      {"two entries on one face",
       "&boundary_params nboundary=2 bound_type=1,2 ibound_min=-1,-1 ibound_max=-1,-1 /",
       3, 1, 1, 2, 2, 0, 0, 0, 0,
       {{1, 1, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 0, 11}}},
      {"y face over the x edge layers",
       "&boundary_params nboundary=3 bound_type=3*1 ibound_min=-1,1,-1 ibound_max=-1,1,1\n"
       " jbound_min=0,0,-1 jbound_max=0,0,-1 /",
       3, 2, 1, 1, 1, 1, 1, 0, 0,
       {{0, 0, 1, 1, 0, 0, 1}, {2, 2, 1, 1, 0, 0, 2}, {0, 2, 0, 0, 0, 0, 3}}},
      {"z walls of two kinds",
       "&boundary_params nboundary=2 bound_type=2,3 kbound_min=1,-1 kbound_max=1,-1 /",
       1, 1, 3, 0, 0, 0, 0, 1, 1,
       {{0, 0, 0, 0, 2, 2, 16}, {0, 0, 0, 0, 0, 0, 25}}},
      {"closed box, x walls over every edge",
       "&boundary_params nboundary=6 bound_type=6*1\n"
       " ibound_min=-1,1,-1,-1,-1,-1 ibound_max=-1,1,1,1,1,1\n"
       " jbound_min=-1,-1,-1,1,0,0 jbound_max=1,1,-1,1,0,0\n"
       " kbound_min=-1,-1,0,0,-1,1 kbound_max=1,1,0,0,-1,1 /",
       3, 3, 3, 1, 1, 1, 1, 1, 1,
       {{0, 0, 0, 2, 0, 2, 1},
        {2, 2, 0, 2, 0, 2, 2},
        {0, 2, 0, 0, 1, 1, 3},
        {0, 2, 2, 2, 1, 1, 4},
        {0, 2, 1, 1, 0, 0, 5},
        {0, 2, 1, 1, 2, 2, 6}}},
      // Entries not kept leave no gap: regions are the kept entries in order.
      {"entries not kept before kept ones",
       "&boundary_params nboundary=4 bound_type=0,1,-1,2 ibound_min=-1,-1,1,1\n"
       " ibound_max=-1,-1,1,1 jbound_min=-5 /",
       3, 1, 1, 1, 1, 0, 0, 0, 0,
       {{0, 0, 0, 0, 0, 0, 1}, {2, 2, 0, 0, 0, 0, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    amr_parameters = {};
    hydro_parameters = {};
    physics_parameters = {};
    boundary_parameters = {};
    // An empty group string leaves init_params alone, which must give a single coarse cell and no
    // regions.
    ASSERT_TRUE(run(std::string("&init_params /\n") + c.group + "\n"));
    EXPECT_EQ(out, "");
    const auto& a = amr_parameters;
    const auto& bp = boundary_parameters;
    EXPECT_EQ(a.nx, c.nx);
    EXPECT_EQ(a.ny, c.ny);
    EXPECT_EQ(a.nz, c.nz);
    EXPECT_EQ(a.icoarse_min, c.icmin);
    EXPECT_EQ(a.icoarse_max, c.icmax);
    EXPECT_EQ(a.jcoarse_min, c.jcmin);
    EXPECT_EQ(a.jcoarse_max, c.jcmax);
    EXPECT_EQ(a.kcoarse_min, c.kcmin);
    EXPECT_EQ(a.kcoarse_max, c.kcmax);
    ASSERT_EQ(bp.nboundary, static_cast<int>(c.regions.size()));
    // simple_boundary is on exactly when at least one entry was kept as a region.
    EXPECT_EQ(bp.simple_boundary, !c.regions.empty());
    for (int ib = 1; ib <= bp.nboundary; ++ib) {
      SCOPED_TRACE(ib);
      const Region& r = c.regions[ib - 1];
      EXPECT_EQ(bp.ibound_min(ib), r.imin);
      EXPECT_EQ(bp.ibound_max(ib), r.imax);
      EXPECT_EQ(bp.jbound_min(ib), r.jmin);
      EXPECT_EQ(bp.jbound_max(ib), r.jmax);
      EXPECT_EQ(bp.kbound_min(ib), r.kmin);
      EXPECT_EQ(bp.kbound_max(ib), r.kmax);
      EXPECT_EQ(bp.boundary_type(ib), r.code);
    }
  }
}

TEST_F(HydroParams, ImposedStatesAreConservedAndFloored) {
  amr_parameters.hydro = true;
  // Entry 1 is imposed on x min, entry 2 imposed on x max, and entry 3 reflexive on y min. Only
  // entry 1 has v and w, so those are 0 for the others.
  ASSERT_TRUE(run("&init_params /\n&hydro_params gamma=1.5 smallr=1e-3 /\n"
                  "&boundary_params nboundary=3 bound_type=3,3,1\n"
                  " ibound_min=-1,1,0 ibound_max=-1,1,0 jbound_min=0,0,-1 jbound_max=0,0,-1\n"
                  " d_bound=2,1e-4,5 u_bound=3,2 v_bound=-1 w_bound=0.5 p_bound=4,1,1 /\n"));
  const auto& v = hydro_parameters.boundary_var;
  // rho = 2, m = (6, -2, 1), E = 0.5 (36 + 4 + 1) / 2 + 4 / 0.5
  EXPECT_DOUBLE_EQ(v(1, 1), 2.0);
  EXPECT_DOUBLE_EQ(v(1, 2), 6.0);
  EXPECT_DOUBLE_EQ(v(1, 3), -2.0);
  EXPECT_DOUBLE_EQ(v(1, 4), 1.0);
  EXPECT_DOUBLE_EQ(v(1, 5), 10.25 + 8.0);
  // Density floored at smallr; momenta from the given density.
  EXPECT_DOUBLE_EQ(v(2, 1), 1e-3);
  EXPECT_DOUBLE_EQ(v(2, 2), 2e-4);
  EXPECT_DOUBLE_EQ(v(2, 3), 0.0);
  // The kinetic term divides the unfloored momentum squared by the floored density, 0.5 * 4e-8 /
  // 1e-3 = 2e-5. The pressure term is 1 / (1.5 - 1) = 2.
  EXPECT_DOUBLE_EQ(v(2, 5), 0.5 * 4e-8 / 1e-3 + 2.0);
  // Every region gets its row, whatever its kind; unused rows stay 0.
  EXPECT_DOUBLE_EQ(v(3, 1), 5.0);
  // Entry 3 has u = 0, so only the pressure term remains: 1 / 0.5 = 2.
  EXPECT_DOUBLE_EQ(v(3, 5), 2.0);
  EXPECT_EQ(v(4, 1), 0.0);
}

// A case pairs a name and the namelist text with the exact stdout lines the reader should print.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string lines;
};

// Collected errors: the exact lines on process 1, nml_ok cleared, reading
// carries on.
TEST_F(HydroParams, CollectedErrorsPrintTheirLines) {
  // The direction and face messages are followed by the entry number in the 12-character integer
  // field that i11 builds.
  const std::string err = " Error in the namelist\n";
  const std::string xdir = " Check boundary conditions along X direction";
  const std::string ydir = " Check boundary conditions along Y direction";
  const std::string zdir = " Check boundary conditions along Z direction";
  const std::string face = " Check boundary conditions: entry not on exactly one face";
  // When several checks fail, the lines come out in the order the reader checks them. For example,
  // the metal error comes before the ind_rsink error, and a face error comes before the direction
  // error for the same entry.
  const std::vector<ErrorCase> cases = {
      {"metal", "&init_params /\n&physics_params metal=.true. /\n",
       " Error: metals need nvar >= ndim+3\n Modify hydro_parameters and recompile\n"},
      {"delayed_cooling", "&init_params /\n&physics_params delayed_cooling=.true. /\n",
       " Error: delayed cooling needs nvar >= ndim+3\n Modify hydro_parameters and recompile\n"},
      {"neq_chem", "&init_params /\n&physics_params neq_chem=.true. /\n",
       " Error: neq_chem has no non-equilibrium solver in this build\n"},
      {"sf_virial", "&init_params /\n&physics_params sf_virial=.true. /\n",
       " Error: sf_virial needs nvar >= ndim+3\n Modify hydro_parameters and recompile\n"},
      {"ind_rsink 0", "&init_params /\n&physics_params ind_rsink=0. /\n",
       err + " Check ind_rsink\n"},
      {"metal and ind_rsink", "&init_params /\n&physics_params ind_rsink=-1 metal=T /\n",
       " Error: metals need nvar >= ndim+3\n Modify hydro_parameters and recompile\n" + err +
           " Check ind_rsink\n"},
      {"x entry reaching past y and z",
       "&init_params /\n&boundary_params nboundary=1 bound_type=1 ibound_min=-1 ibound_max=-1\n"
       " jbound_max=1 kbound_min=-1 /\n",
       err + ydir + i11(1) + "\n" + err + zdir + i11(1) + "\n"},
      {"y entry reaching below the box along x",
       "&init_params /\n&boundary_params nboundary=2 bound_type=2*1 ibound_min=-2,-1\n"
       " ibound_max=0,-1 jbound_min=1 jbound_max=1 /\n",
       err + xdir + i11(1) + "\n"},
      {"unknown kind", "&init_params /\n&boundary_params nboundary=1 bound_type=4 ibound_min=1 "
                       "ibound_max=1 /\n",
       err + " Check bound_type" + i11(1) + "\n"},
      {"entry on two faces",
       "&init_params /\n&boundary_params nboundary=1 bound_type=1 ibound_min=-1 ibound_max=-1\n"
       " jbound_min=-1 jbound_max=-1 /\n",
       err + face + i11(1) + "\n" + err + ydir + i11(1) + "\n"},
      {"unknown solver", "&init_params /\n&hydro_params riemann='roe' /\n",
       err + " Check riemann: acoustic, exact, llf, hll or hllc\n"},
      {"unknown scheme and slope", "&init_params /\n&hydro_params scheme='ppm' slope_type=4 /\n",
       err + " Check scheme: muscl or plmde\n" + err + " Check slope_type: 0, 1, 2, 3, 7 or 8\n"},
      {"entry on no face",
       "&init_params /\n&boundary_params nboundary=2 bound_type=2,1 ibound_min=1,0 "
       "ibound_max=1,0 /\n",
       err + face + i11(2) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    amr_parameters = {};
    // hydro is switched on only when the text has a hydro_params group; otherwise the missing
    // group would be thrown as an error instead of collected.
    amr_parameters.hydro = c.text.find("hydro_params") != std::string::npos;
    hydro_parameters = {};
    physics_parameters = {};
    boundary_parameters = {};
    // Reading goes on past a collected error, so run returns normally with ok cleared and every
    // message already in out.
    EXPECT_FALSE(run(c.text));
    EXPECT_EQ(out, c.lines);
  }
}

// Physics values that no run can mean are collected errors naming the key;
// the edges of each range are accepted.
TEST_F(HydroParams, PhysicalRangesAreRefused) {
  const std::string err = " Error in the namelist\n";
  // Each refused value is echoed in a 5-decimal exponent form, such as -1 printed as -1.00000E+00.
  const std::vector<ErrorCase> refused = {
      {"units_density 0", "units_density=0", err + " units_density should be above 0, got 0.00000E+00\n"},
      {"units_time 0", "units_time=0", err + " units_time should be above 0, got 0.00000E+00\n"},
      {"units_time -1", "units_time=-1", err + " units_time should be above 0, got -1.00000E+00\n"},
      {"units_length -1", "units_length=-1", err + " units_length should be above 0, got -1.00000E+00\n"},
      {"eta_sn 2", "eta_sn=2", err + " eta_sn should lie between 0 and 1, got 2.00000E+00\n"},
      {"eta_sn -0.1", "eta_sn=-0.1", err + " eta_sn should lie between 0 and 1, got -1.00000E-01\n"},
      {"f_w", "f_w=-1", err + " f_w should not be negative, got -1.00000E+00\n"},
      {"eps_star", "eps_star=-0.01", err + " eps_star should not be negative, got -1.00000E-02\n"},
      {"n_star", "n_star=-10", err + " n_star should not be negative, got -1.00000E+01\n"},
      {"t_sne", "t_sne=-5", err + " t_sne should not be negative, got -5.00000E+00\n"},
      {"t2_star", "t2_star=-1e4", err + " t2_star should not be negative, got -1.00000E+04\n"},
      {"t_star", "t_star=-1 eps_star=0", err + " t_star should not be negative, got -1.00000E+00\n"},
      {"t2max 0", "cooling=T t2max=0", err + " t2max should be above 0 with cooling, got 0.00000E+00\n"},
      {"t2max -1", "cooling=T t2max=-1", err + " t2max should be above 0 with cooling, got -1.00000E+00\n"},
      {"two at once", "units_density=0 eta_sn=1.5",
       err + " units_density should be above 0, got 0.00000E+00\n" + err +
           " eta_sn should lie between 0 and 1, got 1.50000E+00\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    hydro_parameters = {};
    physics_parameters = {};
    amr_commons = {};
    // Each case's keys are placed inside one physics_params group, after an empty init_params
    // group.
    EXPECT_FALSE(run("&init_params /\n&physics_params " + c.text + " /\n"));
    EXPECT_EQ(out, c.lines);
  }
  // Accepted: the ends of eta_sn's range, zeros where zero means off, and
  // negative values whose effect is defined (rbubble below the two-cell
  // floor, j21 keeping the background model's own intensity, t2max without
  // cooling, where nothing reads it).
  for (const char* text : {"eta_sn=0", "eta_sn=1 f_w=0 t_sne=0 t2_star=0 eps_star=0 n_star=0 t_star=0",
                           "units_density=1e-30 units_time=1e-30 units_length=1e-30", "rbubble=-1 j21=-1",
                           "cooling=T t2max=1e-300", "cooling=F t2max=-1"}) {
    SCOPED_TRACE(text);
    hydro_parameters = {};
    physics_parameters = {};
    amr_commons = {};
    EXPECT_TRUE(run(std::string("&init_params /\n&physics_params ") + text + " /\n"));
    EXPECT_EQ(out, "");
  }
}

// Debris particles of kinetic feedback cannot live beside sink clouds.
TEST_F(HydroParams, KineticFeedbackGoesWithoutSinks) {
  // Without sinks, a positive f_w is accepted.
  EXPECT_TRUE(run("&init_params /\n&physics_params f_w=0.5 /\n"));
  amr_parameters.sink = true;
  hydro_parameters = {};
  physics_parameters = {};
  // With sinks, f_w = 0 is accepted because kinetic feedback is then off.
  EXPECT_TRUE(run("&init_params /\n&physics_params f_w=0 /\n"));
  hydro_parameters = {};
  physics_parameters = {};
  out.clear();
  EXPECT_FALSE(run("&init_params /\n&physics_params f_w=0.5 /\n"));
  EXPECT_EQ(out, " Error: sink particles and kinetic feedback (f_w > 0) cannot run together\n");
}

TEST_F(HydroParams, OnlyAKnownKernelIsResolvedForTheRun) {
  amr_parameters.hydro = true;
  // Only the last case names a known solver, scheme and slope_type, all within the length limit.
  // acoustic_x1 is refused because it has 11 characters, one more than riemann allows.
  const std::pair<const char*, bool> cases[] = {{"riemann='roe'", false},
                                                {"scheme='ppm'", false},
                                                {"slope_type=4", false},
                                                {"riemann='acoustic_x1'", false},
                                                {"riemann='exact' scheme='plmde' slope_type=7", true}};
  for (const auto& [keys, resolved] : cases) {
    hydro_parameters = {};
    physics_parameters = {};
    hydro_commons = {};
    EXPECT_EQ(run("&init_params /\n&hydro_params " + std::string(keys) + " /\n"), resolved) << keys;
    // The kernel is left empty whenever the read collects an error, so a run can never start with
    // a half-known kernel.
    EXPECT_EQ(hydro_commons.kernel.has_value(), resolved) << keys;
  }
  // The loop ends on the resolved case, so the kernel left in hydro_commons is the one built from
  // exact, plmde and 7.
  ASSERT_TRUE(hydro_commons.kernel);
  EXPECT_EQ(hydro_commons.kernel->riemann, Riemann::exact);
  EXPECT_EQ(hydro_commons.kernel->scheme, Scheme::plmde);
  EXPECT_EQ(hydro_commons.kernel->slope_type, 7);
}

TEST_F(HydroParams, TextsAtTheirWidthAreKeptWhole) {
  // Directory names are never cut, however long.
  const std::string path(200, 'p');
  // initfile without an index sets entry 1. The filetype and region_type(100) texts are exactly as
  // long as the test expects them to be kept.
  ASSERT_TRUE(run("&init_params initfile='" + path + "' filetype='" + std::string(20, 'f') +
                  "' region_type(100)='" + std::string(10, 'r') + "' /\n"));
  EXPECT_EQ(init_parameters.initfile(1), path);
  EXPECT_EQ(init_parameters.filetype.size(), 20u);
  EXPECT_EQ(hydro_parameters.region_type(100).size(), 10u);
  amr_parameters.hydro = true;
  // riemann, unlike the texts above, is refused when it is longer than its limit, and the reader
  // names that limit in the message.
  EXPECT_FALSE(run("&init_params /\n&hydro_params riemann='acoustic_x1' /\n"));
  EXPECT_EQ(out, " Error in the namelist\n Check length of riemann: at most 10 characters\n");
}

TEST_F(HydroParams, ErrorsArePrintedOnProcessOneOnlyAndNeverClearedToTrue) {
  set_log_process(false);
  // With printing off, the error still clears the flag; only the message is dropped.
  EXPECT_FALSE(run("&init_params /\n&physics_params ind_rsink=0 /\n"));
  EXPECT_EQ(out, "");
  set_log_process(true);
  // The input here is valid, so the false result shows that the reader never sets the flag back to
  // true.
  EXPECT_FALSE(run("&init_params /\n", false));
}

TEST_F(HydroParams, EntryWithoutKindIsDroppedWithAWarning) {
  // Only entry 1 has a bound_type; entry 2 has face indices but no kind.
  ASSERT_TRUE(run("&init_params /\n&boundary_params nboundary=2 bound_type(1)=1\n"
                  " ibound_min=-1,1 ibound_max=-1,1 /\n"));
  EXPECT_EQ(out, " Warning: bound_type not given, boundary entry ignored:" + i11(2) + "\n");
  EXPECT_EQ(boundary_parameters.nboundary, 1);
  EXPECT_EQ(boundary_parameters.bound_type(2), 0);
  // Only the x-min wall is kept, so the grid gains one layer along x: nx = 2.
  EXPECT_EQ(amr_parameters.nx, 2);
}

// A positive t_star or eps_star turns on star formation, and that turns on particles; a pic
// already on stays on.
TEST_F(HydroParams, StarFormationSwitchesOnParticles) {
  struct Case {
    const char* physics;
    bool pic_before, star, pic;
  };
  const std::vector<Case> cases = {
      {"", false, false, false},
      {"", true, false, true},
      {"t_star=2.", false, true, true},
      {"eps_star=0.01", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.physics);
    amr_parameters = {};
    hydro_parameters = {};
    physics_parameters = {};
    boundary_parameters = {};
    amr_parameters.pic = c.pic_before;
    ASSERT_TRUE(run(std::string("&init_params /\n&physics_params ") + c.physics + " /\n"));
    EXPECT_EQ(physics_parameters.star, c.star);
    EXPECT_EQ(amr_parameters.pic, c.pic);
  }
}

// Each switch takes the next free passive column after the ones before it. For example, with metal
// the delay column moves from 6 to 7, and with sf_virial and sf_compressive together the columns
// are 6, 7 and 8.
TEST_F(HydroParams, PassiveColumnsFollowTheSwitches) {
  struct Case {
    const char* physics;
    int idelay, ivirial1, ivirial2, ixion;
  };
  const std::vector<Case> cases = {
      {"", 6, 6, 6, 6},
      {"metal=T", 7, 7, 7, 7},
      {"delayed_cooling=T", 6, 7, 7, 7},
      {"sf_virial=T", 6, 6, 6, 7},
      {"sf_compressive=T", 6, 6, 6, 6},
      {"sf_virial=T sf_compressive=T", 6, 6, 7, 8},
      {"metal=T delayed_cooling=T sf_virial=T sf_compressive=T", 7, 8, 9, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.physics);
    hydro_parameters = {};
    physics_parameters = {};
    boundary_parameters = {};
    // The result is ignored because metal, delayed_cooling and sf_virial are collected errors
    // here, yet the indices are still set.
    run(std::string("&init_params /\n&physics_params ") + c.physics + " /\n");
    const auto& ph = physics_parameters;
    EXPECT_EQ(ph.imetal, 6);
    EXPECT_EQ(ph.idelay, c.idelay);
    EXPECT_EQ(ph.ivirial1, c.ivirial1);
    EXPECT_EQ(ph.ivirial2, c.ivirial2);
    EXPECT_EQ(ph.ixion, c.ixion);
  }
}

// With levelmin 3 and nlevelmax 6, entries 1 to 4 move to levels 3 to 6, and entry 4 is the
// default -1. Levels 1 and 2 return to -1, and entry 7 is above nlevelmax, so it stays at level 7.
TEST_F(HydroParams, JeansRefineStartsAtLevelmin) {
  amr_parameters.levelmin = 3;
  amr_parameters.nlevelmax = 6;
  ASSERT_TRUE(run("&init_params /\n&refine_params jeans_refine=1,2,3 jeans_refine(7)=9 /\n"));
  const auto& jr = hydro_parameters.jeans_refine;
  const double want[] = {-1, -1, 1, 2, 3, -1, 9, -1};
  for (int l = 1; l <= 8; ++l) EXPECT_EQ(jr(l), want[l - 1]) << "level " << l;
  // The other per-level lists wait for the run-control shift.
  EXPECT_EQ(refine_parameters.r_refine(1), -1.0);
}

// nlevelmax 150 goes past the list, but the reader does not refuse it here; the shift writes only
// inside the list, so slot 100 is fed from entry 99 and the value 7 set for entry 100 is lost.
TEST_F(HydroParams, JeansShiftStaysInsideTheListBeforeLevelsAreChecked) {
  amr_parameters.levelmin = 2;
  amr_parameters.nlevelmax = 150;
  ASSERT_TRUE(run("&init_params /\n&refine_params jeans_refine=5,6 jeans_refine(100)=7 /\n"));
  const auto& jr = hydro_parameters.jeans_refine;
  EXPECT_EQ(jr(1), -1.0);
  EXPECT_EQ(jr(2), 5.0);
  EXPECT_EQ(jr(3), 6.0);
  EXPECT_EQ(jr(100), -1.0);  // from entry 99
}

TEST_F(HydroParams, LevelShiftOfTheGasLists) {
  auto& h = hydro_parameters;
  auto& ip = init_parameters;
  auto& rp = refine_parameters;
  // Entries 1 to 3 get values that differ by list and by index, so any misplaced move shows up as
  // a wrong number.
  for (int i = 1; i <= 3; ++i) {
    rp.r_refine(i) = 10 + i;
    rp.a_refine(i) = 20 + i;
    rp.b_refine(i) = 30 + i;
    rp.x_refine(i) = 40 + i;
    rp.y_refine(i) = 50 + i;
    rp.z_refine(i) = 60 + i;
    rp.m_refine(i) = 70 + i;
    rp.exp_refine(i) = 80 + i;
    ip.initfile(i) = "ic" + std::to_string(i);
  }
  rp.r_refine(9) = 99;
  h.jeans_refine(1) = 5;
  // levelmin 4 and nlevelmax 8 move entries 1 to 5 up by 3 to levels 4 to 8, and levels 1 to 3 are
  // reset to each list's default.
  shift_hydro_level_params(4, 8);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rp.r_refine(i), -1.0);
    EXPECT_EQ(rp.a_refine(i), 1.0);
    EXPECT_EQ(rp.b_refine(i), 1.0);
    EXPECT_EQ(rp.x_refine(i), 0.0);
    EXPECT_EQ(rp.y_refine(i), 0.0);
    EXPECT_EQ(rp.z_refine(i), 0.0);
    EXPECT_EQ(rp.m_refine(i), -1.0);
    EXPECT_EQ(rp.exp_refine(i), 2.0);
    EXPECT_EQ(ip.initfile(i), "");
  }
  for (int i = 4; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const int u = i - 3;  // the user's entry
    EXPECT_EQ(rp.r_refine(i), 10 + u);
    EXPECT_EQ(rp.a_refine(i), 20 + u);
    EXPECT_EQ(rp.b_refine(i), 30 + u);
    EXPECT_EQ(rp.x_refine(i), 40 + u);
    EXPECT_EQ(rp.y_refine(i), 50 + u);
    EXPECT_EQ(rp.z_refine(i), 60 + u);
    EXPECT_EQ(rp.m_refine(i), 70 + u);
    EXPECT_EQ(rp.exp_refine(i), 80 + u);
    EXPECT_EQ(ip.initfile(i), "ic" + std::to_string(u));
  }
  // Levels 7 and 8 take the defaults of entries 4 and 5; above nlevelmax nothing moves.
  EXPECT_EQ(rp.r_refine(7), -1.0);
  EXPECT_EQ(rp.exp_refine(8), 2.0);
  EXPECT_EQ(rp.r_refine(9), 99.0);
  // jeans_refine is shifted by the reader, not here.
  EXPECT_EQ(h.jeans_refine(1), 5.0);
}

TEST_F(HydroParams, LevelShiftWithLevelminOneChangesNothing) {
  auto& ip = init_parameters;
  auto& rp = refine_parameters;
  rp.m_refine(1) = 8;
  ip.initfile(1) = "ic";
  // With levelmin 1 the shift is zero, so entries keep their places and untouched levels keep
  // their defaults.
  shift_hydro_level_params(1, 10);
  EXPECT_EQ(rp.m_refine(1), 8.0);
  EXPECT_EQ(ip.initfile(1), "ic");
  EXPECT_EQ(rp.m_refine(2), -1.0);
}

// Errors that end the run at once are printed by every process and exit 1.
TEST_F(HydroParams, MissingInitParamsEndsTheRun) {
  // The threadsafe style runs the death test in a fresh process; this suits a test that redirects
  // descriptors and changes global records.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const nml::NamelistFile file(write("&hydro_params /\n"));
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the message goes to stdout; let the death test see it
        set_log_process(false);
        bool ok = true;
        read_hydro_params(file, ok);
      },
      ::testing::ExitedWithCode(1),
      "(^|\n) You need to set up namelist &INIT_PARAMS in parameter file\n");
}

TEST_F(HydroParams, TooManyBoundaryEntriesEndTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // nboundary=101 is more entries than the reader allows, and it stops the run before any entry is
  // read.
  const nml::NamelistFile file(write("&init_params /\n&boundary_params nboundary=101 /\n"));
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        set_log_process(false);
        bool ok = true;
        read_hydro_params(file, ok);
      },
      ::testing::ExitedWithCode(1), "(^|\n) Error: nboundary>MAXBOUND\n");
}

}  // namespace
