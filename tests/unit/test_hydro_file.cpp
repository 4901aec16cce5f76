// The gas file and its descriptor: the record layout, the restart read with
// its conversions and floors, and the refusal of missing, truncated or
// foreign files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hydro/backup_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "support/gas_run.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

class GasFile : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace();
    fs::create_directories("output_00003");
    gasrun::reset_all();
    // A uniform level 2 and a refined centre, so lists differ in length.
    gasrun::build_mesh(1, 1, 1, 1.0, 2, 3, 40, [](const gasrun::Pos& x, int) {
      return std::fabs(x[0] - 0.5) < 0.2 && std::fabs(x[1] - 0.5) < 0.2 && std::fabs(x[2] - 0.5) < 0.2;
    });
    hydro_parameters.gamma = 5.0 / 3.0;
    hydro_parameters.smallr = 1e-3;
    gasrun::set_state([](const gasrun::Pos& x) {
      // Densities below smallr and of zero are part of the state.
      const double rho = x[2] < 0.3 ? (x[0] < 0.3 ? 0.0 : 1e-4) : 1.0 + x[0];
      return gasrun::State{rho, 0.3 * x[1], -0.2, 0.7 * x[0], 2.0 + x[2]};
    });
    saved_ = hydro_commons.uold;
  }
  void TearDown() override { scratch_.reset(); }
  void write() { backup_hydro("output_00003/hydro_00003.out"); }
  void read() {
    amr_parameters.nrestart = 3;
    hydro_commons.uold.fill(0.0);
    read_hydro_file();
  }
  std::optional<testsupport::ScratchDir> scratch_;
  Array2<double> saved_;
};

// Every held cell of every level.
template <class F>
void each_cell(F&& f) {
  const auto& a = amr_commons;
  for (int l = 1; l <= amr_parameters.nlevelmax; ++l)
    for (int icpu = 1; icpu <= a.ncpu; ++icpu)
      for (std::int32_t g = a.headl(icpu, l); g != 0; g = a.next(g))
        for (int ind = 1; ind <= 8; ++ind) f(iskip(ind) + g);
}

TEST_F(GasFile, RoundTripRestoresTheStateWithItsFloors) {
  write();
  read();
  const auto& u = hydro_commons.uold;
    int n = 0;
  each_cell([&](std::int32_t c) {
    ++n;
    const double rho = saved_(c, idens);
    EXPECT_EQ(u(c, idens), rho);
    // Velocities divided and multiplied by the same floored density.
    for (int m = imomx; m <= imomz; ++m) EXPECT_NEAR(u(c, m), saved_(c, m), 1e-15);
    if (rho > 0.0) {
      EXPECT_NEAR(u(c, iener), saved_(c, iener), 1e-13 * (std::fabs(saved_(c, iener)) + 1.0));
    } else {
      EXPECT_EQ(u(c, iener), 0.0);
    }
  });
  EXPECT_EQ(n, 8 * (1 + 8 + 8));
}

TEST_F(GasFile, RecordsHoldPrimitiveVariablesInListOrder) {
  write();
  std::ifstream f("output_00003/hydro_00003.out00001", std::ios::binary);
  auto rec_i = [&] {
    std::int32_t n, v, m;
    f.read(reinterpret_cast<char*>(&n), 4);
    f.read(reinterpret_cast<char*>(&v), 4);
    f.read(reinterpret_cast<char*>(&m), 4);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(m, 4);
    return v;
  };
  auto rec_d = [&](std::vector<double>& v) {
    std::int32_t n, m;
    f.read(reinterpret_cast<char*>(&n), 4);
    v.resize(n / 8);
    f.read(reinterpret_cast<char*>(v.data()), n);
    f.read(reinterpret_cast<char*>(&m), 4);
    EXPECT_EQ(n, m);
  };
  EXPECT_EQ(rec_i(), 1);  // ncpu
  EXPECT_EQ(rec_i(), 5);  // variables
  EXPECT_EQ(rec_i(), 3);  // dimensions
  EXPECT_EQ(rec_i(), 3);  // nlevelmax
  EXPECT_EQ(rec_i(), 0);  // nboundary
  std::vector<double> v;
  rec_d(v);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], 5.0 / 3.0);
  // Level 1: one grid; child 1 of that grid.
  EXPECT_EQ(rec_i(), 1);
  EXPECT_EQ(rec_i(), 1);
  const std::int32_t g = amr_commons.headl(1, 1), c = iskip(1) + g;
  const double r = std::max(saved_(c, idens), 1e-3);
  rec_d(v);
  EXPECT_EQ(v[0], saved_(c, idens));
  rec_d(v);
  EXPECT_EQ(v[0], saved_(c, imomx) / r);
  rec_d(v);
  rec_d(v);
  rec_d(v);
  const double mx = saved_(c, 2), my = saved_(c, 3), mz = saved_(c, 4);
  EXPECT_EQ(v[0], (saved_(c, 5) - 0.5 * mx * mx / r - 0.5 * my * my / r - 0.5 * mz * mz / r) * (5.0 / 3.0 - 1.0));
}

TEST_F(GasFile, DescriptorNamesTheFiveVariables) {
  file_descriptor_hydro("hydro_file_descriptor.txt");
  std::ifstream f("hydro_file_descriptor.txt");
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(),
            "nvar        =          5\n"
            "variable # 1: density\n"
            "variable # 2: velocity_x\n"
            "variable # 3: velocity_y\n"
            "variable # 4: velocity_z\n"
            "variable # 5: thermal_pressure\n");
}

TEST_F(GasFile, RestartWithAnotherGammaConvertsWithTheNewOne) {
  write();
  hydro_parameters.gamma = 1.4;
  read();
  const std::int32_t c = iskip(8) + amr_commons.headl(1, 1);  // density 1 + x, above smallr
  const double r = saved_(c, idens), mx = saved_(c, 2), my = saved_(c, 3), mz = saved_(c, 4);
  const double ekin = 0.5 * (mx * mx + my * my + mz * mz) / r;
  const double p = (saved_(c, 5) - ekin) * (2.0 / 3.0);
  EXPECT_NEAR(hydro_commons.uold(c, iener), p / 0.4 + ekin, 1e-13);
}

using GasFileDeathTest = GasFile;

TEST_F(GasFileDeathTest, MissingTruncatedOrForeignFilesEndTheRun) {
  const std::string name = "output_00003/hydro_00003.out00001";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        read();
      },
      testing::ExitedWithCode(1), "hydro_00003.out00001");
  write();
  fs::resize_file(name, fs::file_size(name) - 20);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        read();
      },
      testing::ExitedWithCode(1), "hydro_00003.out00001");
  // A file of a build with six gas variables.
  write();
  {
    std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(12 + 4);
    const std::int32_t six = 6;
    f.write(reinterpret_cast<const char*>(&six), 4);
  }
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        read();
      },
      testing::ExitedWithCode(1), "hydro_00003.out00001 is not compatible");
}

// A state no run writes is refused when read, naming the cell and the file:
// the first cell of the file (child 1 of the first grid of level 1, centred
// at 0.25 of the unit box) gets each bad value in turn.
TEST_F(GasFileDeathTest, ValuesNoGasStateHoldsEndTheRun) {
  const std::string name = "output_00003/hydro_00003.out00001";
  struct Case {
    int column;  // 1 density .. 5 pressure
    double value;
    const char* message;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1, -1.0, "density -1.00000E\\+00 should be finite and not below 0"},
      {1, nan, "density NaN should be finite and not below 0"},
      {1, inf, "density Infinity should be finite and not below 0"},
      {3, nan, "velocity_y NaN should be finite"},
      {5, -inf, "thermal_pressure -Infinity should be finite"},
      // Unit scales of 1: light moves at 2.99792458e10 code units, and the
      // other two velocities of the cell are small against 3e10.
      {2, 1e300, "speed 1.00000\\+300 should not be above the speed of light, 2.99792E\\+10"},
      {4, -3e10, "speed 3.00000E\\+10 should not be above the speed of light, 2.99792E\\+10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    write();
    // Header: five integer records and gamma; then level 1's level and
    // count records; then the five records of child 1 of its one grid.
    const std::int64_t offset = 5 * 12 + 16 + 2 * 12 + std::int64_t(c.column - 1) * 16 + 4;
    {
      std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(offset);
      f.write(reinterpret_cast<const char*>(&c.value), 8);
    }
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          read();
        },
        testing::ExitedWithCode(1),
        std::string("Cell 1 of a grid of level 1 centred at \\(2.50000E-01, 2.50000E-01, 2.50000E-01\\): ") +
            c.message + "\n Found in file " + name);
  }
}

}  // namespace
}  // namespace korvel
