// Grafic initial-condition cubes: file names, the header and plane readers,
// and the start of a run from the headers (init_cosmo, init_file and the
// initial time). Cubes are written here byte by byte, independently of the
// program's record writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/physics_parameters.hpp"
#include "control/init_time.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

std::string re(const std::string& s) {
  std::string r;
  for (char ch : s) {
    if (std::string_view(".[]{}()\\*+?^$|").find(ch) != std::string_view::npos) r += '\\';
    r += ch;
  }
  return r;
}

struct Header {
  std::int32_t n1 = 64, n2 = 64, n3 = 64;
  float dx = 2.0f, xoff1 = 2.0f, xoff2 = 4.0f, xoff3 = 6.0f;
  float astart = 0.1f, omega_m = 1.0f, omega_l = 0.0f, h0 = 50.0f;
};

// One framed record: 4-byte length, payload, 4-byte length.
void put_record(std::FILE* f, const void* data, std::uint32_t bytes, std::uint32_t count) {
  std::fwrite(&count, 4, 1, f);
  std::fwrite(data, 1, bytes, f);
  std::fwrite(&count, 4, 1, f);
}

// A cube file: the header, then nplanes planes of n1*n2 values
// v(i, j, k) = i + 10 j + 100 k (plane_values values per plane when given).
void write_cube(const fs::path& path, const Header& h, int nplanes = 0, int plane_values = -1,
                std::uint32_t header_bytes = 44) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  unsigned char buf[44];
  std::memcpy(buf, &h.n1, 4);
  std::memcpy(buf + 4, &h.n2, 4);
  std::memcpy(buf + 8, &h.n3, 4);
  const float r[8] = {h.dx, h.xoff1, h.xoff2, h.xoff3, h.astart, h.omega_m, h.omega_l, h.h0};
  std::memcpy(buf + 12, r, 32);
  put_record(f, buf, std::min<std::uint32_t>(header_bytes, 44), header_bytes);
  const int nv = plane_values >= 0 ? plane_values : h.n1 * h.n2;
  for (int k = 1; k <= nplanes; ++k) {
    std::vector<float> v(static_cast<std::size_t>(nv), 0.0f);
    for (int idx = 0; idx < nv; ++idx) v[idx] = float(1 + idx % h.n1 + 10 * (1 + idx / h.n1) + 100 * k);
    put_record(f, v.data(), 4u * nv, 4u * nv);
  }
  std::fclose(f);
}

class Grafic : public testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    dir_ = testsupport::test_dir();
    auto& p = amr_parameters;
    p.cosmo = true;
    p.levelmin = 6;
    p.nlevelmax = 9;
    amr_commons.omega_b = 0.04;
    init_parameters.filetype = "grafic";
  }

  // Initial-condition directory of a level, with its density header.
  std::string level_dir(int l, const Header& h, const char* field = "ic_deltab") {
    const fs::path d = dir_ / ("level_" + std::to_string(l));
    write_cube(d / field, h);
    init_parameters.initfile(l) = d.string();
    return d.string();
  }
  // A message naming a file under the test directory.
  std::string re_file(const std::string& before, const std::string& in_dir, const std::string& after) const {
    return re(before + dir_.string() + in_dir + after);
  }
  template <class F>
  std::string output(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  fs::path dir_;
};

// ------------------------------------------------------------ names

TEST_F(Grafic, FileNamesAreBuiltWhole) {
  EXPECT_EQ(grafic_file_name("ics/l8   ", "deltab", false, 3), "ics/l8/ic_deltab");
  EXPECT_EQ(grafic_file_name("ics/l8", "deltab", true, 3), "ics/l8/dir_deltab/ic_deltab.00003");
  EXPECT_EQ(grafic_file_name("ics/l8", "refmap", true, 1), "ics/l8/dir_refmap/ic_refmap.00001");
  EXPECT_EQ(grafic_file_name("ics", "velcx", true, 123456), "ics/dir_velcx/ic_velcx.123456");
  const std::string deep(150, 'd');
  EXPECT_EQ(grafic_file_name(deep, "velcz", false, 0), deep + "/ic_velcz");
}

// A directory name longer than 80 characters is read from all the same.
TEST_F(Grafic, LongDirectoryNamesAreRead) {
  const fs::path d = dir_ / std::string(70, 'a') / std::string(70, 'b');
  write_cube(d / "ic_deltab", Header{});
  init_parameters.initfile(6) = d.string();
  output(init_cosmo);
  EXPECT_EQ(init_commons.n1(6), 64);
  EXPECT_EQ(amr_commons.h0, 50.0);
}

// ------------------------------------------------------------ headers

TEST_F(Grafic, HeaderValuesAreReadBack) {
  Header h;
  h.n1 = 3;
  h.n2 = 5;
  h.n3 = 7;
  h.omega_m = 0.3f;
  h.omega_l = 0.7f;
  h.h0 = 70.0f;
  write_cube(dir_ / "ic_deltab", h);
  const GraficHeader g = read_grafic_header((dir_ / "ic_deltab").string());
  EXPECT_EQ(g.n1, 3);
  EXPECT_EQ(g.n2, 5);
  EXPECT_EQ(g.n3, 7);
  EXPECT_EQ(g.dxini, 2.0f);
  EXPECT_EQ(g.xoff1, 2.0f);
  EXPECT_EQ(g.xoff2, 4.0f);
  EXPECT_EQ(g.xoff3, 6.0f);
  EXPECT_EQ(g.astart, 0.1f);
  EXPECT_EQ(g.omega_m, 0.3f);
  EXPECT_EQ(g.omega_l, 0.7f);
  EXPECT_EQ(g.h0, 70.0f);
}

TEST_F(Grafic, HeaderOfWrongSizeIsRefused) {
  const std::string path = (dir_ / "ic_deltab").string();
  write_cube(path, Header{}, 0, -1, 40);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        read_grafic_header(path);
      },
      testing::ExitedWithCode(1),
      re_file(" Error reading file ", "/ic_deltab", ", record 1: record holds 40 bytes, expected 44\n"));
}

// Einstein-de Sitter cube at a = 0.1 on level 6 of a one-cell coarse grid.
TEST_F(Grafic, EinsteinDeSitterHeadersSetTheCosmology) {
  const std::string d = level_dir(6, Header{});
  const std::string out = output(init_cosmo);
  EXPECT_EQ(out, " Reading file " + d +
                     "/ic_deltab\n"
                     " Cosmological parameters:\n"
                     " aexp= 1.000E-01 H0= 5.000E+01 km s-1 Mpc-1\n"
                     " omega_m=  1.000 omega_l=  0.000 omega_b=  0.040\n"
                     " box size= 6.400E+01 h-1 Mpc\n"
                     " Initial conditions for level =   6\n"
                     " dx= 1.000E+00 h-1 Mpc\n"
                     " n1=  64 n2=  64 n3=  64\n"
                     " xoff= 1.000E+00 yoff= 2.000E+00 zoff= 3.000E+00 h-1 Mpc\n");
  const auto& a = amr_commons;
  const auto& ic = init_commons;
  const double a0 = double(0.1f);
  EXPECT_EQ(a.aexp, a0);
  EXPECT_EQ(a.aexp_ini, a0);  // left at 10, it takes the header's value
  EXPECT_EQ(a.omega_m, 1.0);
  EXPECT_EQ(a.omega_l, 0.0);
  EXPECT_EQ(a.omega_k, 0.0);
  EXPECT_EQ(a.h0, 50.0);
  EXPECT_EQ(a.boxlen_ini, 64.0);  // 64 cells of 2 Mpc, h = 0.5
  EXPECT_EQ(amr_commons.mass_sph, 0.04 * std::pow(0.5, 18));
  EXPECT_EQ(ic.nlevelmax_part, 6);
  EXPECT_EQ(ic.astart(6), a0);
  EXPECT_EQ(ic.dxini(6), 2.0);
  EXPECT_EQ(ic.xoff3(6), 6.0);
  // Growth in EdS: D = 0.4 a, f = 1, so a f H = sqrt(1/a) H0 and, at the start, sqrt(a).
  EXPECT_EQ(ic.dfact(6), 1.0);
  EXPECT_NEAR(ic.vfact(6), std::sqrt(1.0 / a0) * 50.0, 1e-6 * ic.vfact(6));
  EXPECT_NEAR(ic.vfact_start, std::sqrt(a0), 1e-6);
  EXPECT_EQ(ic.vfact(1), ic.vfact_start);
}

// The fresh start then gets t and aexp from the tables at the header's a.
TEST_F(Grafic, FreshCosmologicalStartInterpolatesTheTables) {
  level_dir(6, Header{});
  amr_parameters.debug = true;
  physics_parameters.cooling = true;
  const std::string out = output(init_time);
  EXPECT_NE(out.find(" Computing Friedman model\n Age of the Universe (in unit of 1/H0)= 6.456E-01\n"
                     " Computing cooling model\n Starting with T/mu (K) = "),
            std::string::npos)
      << out;
  const auto& a = amr_commons;
  const double a0 = double(0.1f);
  EXPECT_LT(a.t, a.tau_frw(999));
  EXPECT_GT(a.t, a.tau_frw(1000));
  EXPECT_NEAR(a.t, -2.0 * (1.0 / std::sqrt(a0) - 1.0), 1e-8);
  EXPECT_NEAR(a.aexp, a0, 1e-15);
  EXPECT_NEAR(a.hexp, std::sqrt(a0), 1e-9);
  EXPECT_NEAR(a.texp, 2.0 / 3.0 * (std::pow(a0, 1.5) - 1.0), 1e-6);
}

// Flat Lambda (4-byte omegas 0.3 and 0.7): omega_k completes the sum, the
// tables accept it, and the starting a comes back from the tables.
TEST_F(Grafic, FlatLambdaHeadersStartTheRun) {
  Header h;
  h.omega_m = 0.3f;
  h.omega_l = 0.7f;
  h.h0 = 70.0f;
  h.astart = 0.02f;
  h.n1 = h.n2 = h.n3 = 128;
  amr_parameters.levelmin = 7;
  level_dir(7, h);
  output(init_time);
  const auto& a = amr_commons;
  EXPECT_EQ(a.omega_k, (1.0 - double(0.7f)) - double(0.3f));
  EXPECT_NEAR(a.boxlen_ini, 128 * 2.0 * 0.7, 1e-12);
  EXPECT_NEAR(a.aexp, double(0.02f), 1e-15);
  EXPECT_EQ(a.aexp_ini, double(0.02f));
  EXPECT_LT(a.t, a.tau_frw(999));
  EXPECT_GT(a.t, a.tau_frw(1000));
  // Deep in matter domination the growth is close to that of EdS:
  // f = 1 and a H = sqrt(omega_m / a) H0 up to corrections of order
  // (omega_l / omega_m) a^3 ~ 2e-5.
  EXPECT_NEAR(init_commons.vfact(7), std::sqrt(double(0.3f) / double(0.02f)) * 70.0,
              1e-4 * init_commons.vfact(7));
}

// A zoom: level 7 starts earlier than level 6; the run starts at the
// earliest, and the coarser level's displacement grows by D(a)/D(astart).
TEST_F(Grafic, ZoomLevelsStartAtTheEarliestExpansionFactor) {
  Header h7;
  h7.n1 = h7.n2 = h7.n3 = 32;
  h7.astart = 0.05f;
  level_dir(6, Header{});
  level_dir(7, h7);
  output(init_cosmo);
  const auto& a = amr_commons;
  const auto& ic = init_commons;
  EXPECT_EQ(a.aexp, double(0.05f));
  EXPECT_EQ(ic.nlevelmax_part, 7);
  EXPECT_NEAR(ic.dfact(6), double(0.05f) / double(0.1f), 1e-6);
  EXPECT_EQ(ic.dfact(7), 1.0);
  EXPECT_EQ(amr_commons.mass_sph, 0.04 * std::pow(0.5, 21));  // the last level read

  // A starting factor below 1 in the parameters wins over the headers.
  amr_commons = {};
  amr_commons.omega_b = 0.04;
  init_commons = {};
  amr_commons.aexp_ini = 0.02;
  output(init_cosmo);
  EXPECT_EQ(amr_commons.aexp, 0.02);
  EXPECT_NEAR(init_commons.dfact(6), 0.02 / double(0.1f), 1e-6);
  EXPECT_NEAR(init_commons.dfact(7), 0.02 / double(0.05f), 1e-6);
}

// A blank level between two filled ones is skipped: the count of levels
// does not include it, yet the finer level gets its growth factors.
TEST_F(Grafic, BlankLevelBetweenFilledOnesIsSkipped) {
  Header h8;
  h8.n1 = h8.n2 = h8.n3 = 16;
  h8.astart = 0.05f;
  level_dir(6, Header{});
  level_dir(8, h8);
  init_parameters.filetype = "ascii";  // reads the same density headers
  const std::string out = output(init_cosmo);
  const auto& ic = init_commons;
  EXPECT_EQ(ic.nlevelmax_part, 7);
  EXPECT_EQ(ic.n1(7), 0);
  EXPECT_EQ(ic.n1(8), 16);
  EXPECT_EQ(amr_commons.aexp, double(0.05f));
  EXPECT_EQ(ic.dfact(8), 1.0);
  EXPECT_NEAR(ic.vfact(8), std::sqrt(1.0 / double(0.05f)) * 50.0, 1e-4);
  // The report covers levels levelmin..nlevelmax_part.
  EXPECT_NE(out.find(" Initial conditions for level =   7\n dx= 0.000E+00 h-1 Mpc\n n1=   0"),
            std::string::npos)
      << out;
}

TEST_F(Grafic, CoarseGridMustHoldTheCube) {
  amr_parameters.levelmin = 8;
  for (int n : {256, 257}) {
    SCOPED_TRACE(n);
    Header h;
    h.n1 = h.n2 = h.n3 = n;
    level_dir(8, h);
    output(init_cosmo);
    EXPECT_EQ(init_commons.n1(8), n);
  }
  Header h;
  h.n1 = h.n2 = h.n3 = 255;
  level_dir(8, h);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_cosmo();
      },
      testing::ExitedWithCode(1),
      re(" coarser grid is not compatible with initial conditions file\n"
         " Found    n1=         255  n2=         255  n3=         255\n"
         " Expected n1=         256  n2=         256  n3=         256\n"));
}

TEST_F(Grafic, MissingOrUnusableInputEndsTheRun) {
  struct Case {
    const char* what;
    const char* filetype;
    bool blank;
    std::string expected;
  };
  const std::string d = (dir_ / "nowhere").string();
  const Case cases[] = {
      {"missing file", "grafic", false, re_file(" File ", "/nowhere/ic_deltab", " does not exist\n")},
      {"no level", "grafic", true, re(" You need to specifiy at least one level of initial condition\n")},
      {"format", "gadget2", false, re(" Unsupported input format gadget2             \n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    init_parameters.filetype = c.filetype;
    init_parameters.initfile(6) = c.blank ? "   " : d;
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          init_cosmo();
        },
        testing::ExitedWithCode(1), c.expected);
  }
}

// With per-process files each process reads its own header and reports it.
TEST_F(Grafic, PerProcessHeaders) {
  init_parameters.multiple = true;
  const fs::path d = dir_ / "ics";
  Header h;
  h.n1 = 48;  // a process's part need not fill the coarse grid
  write_cube(d / "dir_deltab" / "ic_deltab.00001", h);
  init_parameters.initfile(6) = d.string();
  const std::string out = output(init_cosmo);
  EXPECT_NE(out.find(" Reading file " + d.string() + "/dir_deltab/ic_deltab.00001\n"), std::string::npos);
  EXPECT_NE(out.find(" myid=   1 n1=  48 n2=  64 n3=  64\n"
                     " myid=   1 xoff= 1.000E+00 yoff= 2.000E+00 zoff= 3.000E+00 h-1 Mpc\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(init_commons.n1(6), 48);

  // A process without its file ends the whole run.
  init_parameters.initfile(6) = (dir_ / "other").string();
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_cosmo();
      },
      testing::ExitedWithCode(1),
      re_file(" File ", "/other/dir_deltab/ic_deltab.00001", " does not exist\n"));
}

// ------------------------------------------------------------ init_file

TEST_F(Grafic, NonCosmologicalHeadersGiveTheGeometry) {
  auto& p = amr_parameters;
  p.cosmo = false;
  p.levelmin = 5;
  p.icoarse_max = 1;  // two coarse cells along x
  Header h;
  h.n1 = 64;
  h.n2 = h.n3 = 32;
  h.dx = 0.5f;
  const std::string d = level_dir(5, h, "ic_d");
  const std::string out = output(init_time);
  EXPECT_EQ(out, " Reading file " + d +
                     "/ic_d\n"
                     " Initial conditions for level =   5\n"
                     " n1=  64 n2=  32 n3=  32\n"
                     " dx= 5.000E-01\n"
                     " xoff= 2.000E+00 yoff= 4.000E+00 zoff= 6.000E+00\n");
  EXPECT_EQ(init_commons.nlevelmax_part, 5);
  EXPECT_EQ(init_commons.dxini(5), 0.5);
  EXPECT_EQ(amr_commons.aexp, 1.0);
  EXPECT_EQ(amr_commons.h0, 1.0);  // the cosmology of the header is not used

  p.icoarse_max = 0;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_file();
      },
      testing::ExitedWithCode(1),
      re(" Found    n1=          64  n2=          32  n3=          32\n"
         " Expected n1=          32  n2=          32  n3=          32\n"));
}

// ------------------------------------------------------------ GADGET-2

TEST_F(Grafic, GadgetHeaderOfDarkMatterOnly) {
  GadgetCosmology g;
  g.nparttotal[1] = 128 * 128 * 128;
  g.mass[1] = 3.97;
  g.omega0 = 0.3;
  g.omegalambda = 0.7;
  g.hubbleparam = 0.7;
  g.boxsize = 100.0;
  g.time = 0.02;
  amr_parameters.levelmin = 7;
  cosmo_from_gadget(g);
  const auto& a = amr_commons;
  EXPECT_EQ(a.aexp, 0.02);
  EXPECT_EQ(a.aexp_ini, 0.02);
  EXPECT_EQ(a.h0, 70.0);
  EXPECT_EQ(a.boxlen_ini, 100.0);
  EXPECT_EQ(init_commons.nlevelmax_part, 7);
  EXPECT_NEAR(init_commons.dxini(7), 100.0 / 0.7 / 128, 1e-12);
  EXPECT_EQ(init_commons.astart(7), 0.02);

  g.nparttotal[0] = 5;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        cosmo_from_gadget(g);
      },
      testing::ExitedWithCode(1), re(" Non DM particles present in bin            1\n"));
  g.nparttotal[0] = 0;
  g.mass[1] = 0.0;
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        cosmo_from_gadget(g);
      },
      testing::ExitedWithCode(1), re(" Particles have different masses, not supported\n"));
}

// ------------------------------------------------------------ planes

TEST_F(Grafic, PlanesAreReadInOrderWithXFastest) {
  Header h;
  h.n1 = 3;
  h.n2 = 2;
  h.n3 = 4;
  const std::string path = (dir_ / "ic_velcx").string();
  write_cube(path, h, 4);
  for (bool broadcast : {true, false}) {
    SCOPED_TRACE(broadcast);
    GraficPlanes planes(path, 3, 2, 4, broadcast);
    Array2<float> plane(3, 2);
    for (int k = 1; k <= 4; ++k) {
      ASSERT_EQ(planes.read(plane), k);
      for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(plane(i, j), float(i + 10 * j + 100 * k));
    }
  }
}

TEST_F(Grafic, BadPlaneRecordsAreRefused) {
  Header h;
  h.n1 = 3;
  h.n2 = 2;
  h.n3 = 4;
  const std::string path = (dir_ / "ic_velcx").string();
  write_cube(path, h, 4, 5);  // planes of 5 values instead of 6
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        GraficPlanes planes(path, 3, 2, 4, true);
        Array2<float> plane(3, 2);
        planes.read(plane);
      },
      testing::ExitedWithCode(1),
      re_file(" File ", "/ic_velcx", ", plane 1 of 4: Error reading file ") + re(dir_.string()) +
          re("/ic_velcx, record 2: record holds 20 bytes, expected 24\n"));

  // A cube of other dimensions than the level's.
  write_cube(path, h, 4);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        GraficPlanes planes(path, 2, 3, 4, false);
      },
      testing::ExitedWithCode(1),
      re_file(" File ", "/ic_velcx", " holds a cube of 3 x 2 x 4 cells, expected 2 x 3 x 4\n"));

  // A cube with planes missing.
  write_cube(path, h, 2);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        GraficPlanes planes(path, 3, 2, 4, false);
        Array2<float> plane(3, 2);
        for (int k = 1; k <= 4; ++k) planes.read(plane);
      },
      testing::ExitedWithCode(1), re_file(" Error reading file ", "/ic_velcx", ", record 4: end of file\n"));

  // The other cubes of a level carry the header of its first, every field.
  const std::string first = (dir_ / "ic_deltab").string();
  write_cube(first, h, 4);
  init_commons.header[3] = read_grafic_header(first);
  init_commons.header_file[3] = first;
  write_cube(path, h, 4);
  {
    GraficPlanes same(path, 3, 2, 4, false, 3);
  }
  Header other = h;
  other.astart = 0.125f;
  write_cube(path, other, 4);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        GraficPlanes planes(path, 3, 2, 4, true, 3);
      },
      testing::ExitedWithCode(1),
      re_file(" File ", "/ic_velcx", " has header astart = 1.2500000E-01, the first cube of level 3, ") + re(first) +
          re(", has 1.0000000E-01\n"));
}

}  // namespace
}  // namespace korvel
