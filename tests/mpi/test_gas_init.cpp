// ranks: 1 3
// Initial gas state from grafic baryon cubes written here byte by byte: a
// density contrast (one cell below the floor), three velocity cubes and no
// temperature cube, read plane by plane with a broadcast or per process with
// `multiple`, give in every own cell the conserved state computed here from
// the cube values. With three processes and a one-grid level, two processes
// hold no grid and still join every plane broadcast.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/units.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_flow.hpp"
#include "hydro/init_hydro.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

void put_record(std::FILE* f, const void* data, std::uint32_t bytes) {
  std::fwrite(&bytes, 4, 1, f);
  std::fwrite(data, 1, bytes, f);
  std::fwrite(&bytes, 4, 1, f);
}

// Cube value of field ivar (1 density contrast, 2..4 velocities in km/s) at
// 1-based cube cell (i, j, k).
float cube_value(int ivar, int i, int j, int k) {
  if (ivar == 1) return i == 1 && j == 1 && k == 1 ? -0.95f : 0.01f * float(i + 2 * j + 3 * k) - 0.2f;
  return float(ivar) * 10.0f * float(i) - 7.0f * float(j) + 0.5f * float(k * ivar);
}

void write_cube(const fs::path& path, int ivar, int n, float dxini) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  unsigned char hdr[44];
  const std::int32_t ns[3] = {n, n, n};
  const float reals[8] = {dxini, 0.0f, 0.0f, 0.0f, 0.02f, 0.3f, 0.7f, 70.0f};
  std::memcpy(hdr, ns, 12);
  std::memcpy(hdr + 12, reals, 32);
  put_record(f, hdr, 44);
  std::vector<float> plane(std::size_t(n) * n);
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) plane[std::size_t(i - 1 + n * (j - 1))] = cube_value(ivar, i, j, k);
    put_record(f, plane.data(), 4u * n * n);
  }
  std::fclose(f);
}

struct Case {
  int levelmin;
  bool multiple;
};

}  // namespace

TEST(GasFromCubes, ConvertedPrimitiveStateInEveryOwnCell) {
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const Case cases[] = {{1, false}, {3, false}, {3, true}};
  for (const Case& c : cases) {
    amr_parameters = {};
    amr_commons = {};
    hydro_parameters = {};
    boundary_parameters = {};
    init_commons = {};
    clear_cell_fields();
    auto& p = amr_parameters;
    auto& a = amr_commons;
    auto& h = hydro_parameters;
    auto& ip = init_parameters;
    auto& ic = init_commons;
    a.myid = rank + 1;
    a.ncpu = size;
    set_log_process(rank == 0);

    const int l = c.levelmin;
    const int n = 1 << l;
    const std::string dir = "ic_l" + std::to_string(l) + (c.multiple ? "_multiple" : "");
    const char* names[4] = {"deltab", "velcx", "velcy", "velcz"};  // no temperature cube
    const float dxini = 0.5f;
    if (c.multiple || rank == 0) {
      fs::remove_all(c.multiple ? dir + "/dir_deltab/ic_deltab." + title(a.myid) : dir);
      for (int v = 1; v <= 4; ++v) write_cube(grafic_file_name(dir, names[v - 1], c.multiple, a.myid), v, n, dxini);
    }
    MPI_Barrier(MPI_COMM_WORLD);

    // What the start-up of a cosmological run takes from the headers.
    p.cosmo = true;
    p.hydro = true;
    p.levelmin = p.nlevelmax = l;
    p.ngridmax = 2000;
    p.boxlen = 1.0;
    ip.initfile(l) = dir;
    ip.multiple = c.multiple;
    h.gamma = 5.0 / 3.0;
    a.aexp = 0.02;
    a.omega_m = 0.3;
    a.omega_l = 0.7;
    a.omega_b = 0.045;
    a.h0 = 70.0;
    a.boxlen_ini = n * double(dxini) * 0.7;
    ic.n1(l) = ic.n2(l) = ic.n3(l) = n;
    ic.dxini(l) = dxini;
    ic.dfact(l) = 1.3;
    ic.vfact(l) = 95.0;
    ic.vfact_start = 0.9;
    init_amr();
    meshtest::refine_uniform(l);
    hydro_commons = {};
    create_hydro_arrays();
    connect_gas();
    const Array2<double>& uold_store = hydro_commons.uold;

    testing::internal::CaptureStdout();
    init_flow_fine(l);
    const std::string out = testing::internal::GetCapturedStdout();
    if (rank == 0) {
      EXPECT_NE(out.find("Reading file " + dir), std::string::npos) << out;
      EXPECT_NE(out.find(" not found"), std::string::npos) << out;  // the temperature cube
    }

    // The state computed here from the cube values.
    double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
    units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
    const double t2 = 0.01356 / (0.02 * 0.02) / scale_T2;
    const double dx_loc = std::ldexp(1.0, -l) * a.scale;
    const double floor_d = double(0.1f) * 0.045 / 0.3;  // the floor is the 4-byte 0.1
    int cells = 0;
    for (std::int32_t g = a.headl(a.myid, l); g != 0; g = a.next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const auto x = meshtest::child_centre(g, ind, l);
        int idx[3];
        for (int d = 0; d < 3; ++d) idx[d] = int(std::floor(x[d] * n)) + 1;
        const double delta = cube_value(1, idx[0], idx[1], idx[2]);
        const double rho = std::max((1.0 + 1.3 * delta) * 0.045 / 0.3, floor_d);
        double vel[3], ekin = 0.0;
        for (int d = 0; d < 3; ++d) {
          vel[d] = 1.3 * 0.9 * dx_loc / double(dxini) * cube_value(d + 2, idx[0], idx[1], idx[2]) / 95.0;
          ekin += 0.5 * rho * vel[d] * vel[d];
        }
        const double e = ekin + t2 * rho / (5.0 / 3.0 - 1.0);
        const std::int32_t cell = cell_index(ind, g);
        const double tol = 1e-12;  // round-off of a few operations
        EXPECT_NEAR(uold_store(cell, 1), rho, tol * rho) << "cube cell " << idx[0] << idx[1] << idx[2];
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(uold_store(cell, 2 + d), rho * vel[d], tol * (std::fabs(rho * vel[d]) + 1e-300));
        EXPECT_NEAR(uold_store(cell, 5), e, tol * e);
        if (idx[0] == 1 && idx[1] == 1 && idx[2] == 1) {
          EXPECT_EQ(uold_store(cell, 1), floor_d);
        }
        ++cells;
      }
    int total = 0;
    MPI_Allreduce(&cells, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(total, n * n * n) << "levelmin " << l;
    // The temperature setting of the start.
    EXPECT_DOUBLE_EQ(amr_commons.t2_start, 0.01356 / (0.02 * 0.02));
    // Stop together: the next case reads with collective broadcasts.
    int failed = ::testing::Test::HasFailure() ? 1 : 0, any = 0;
    MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (any) break;
  }
}

// A level without cubes takes the regions, at the cell centres in user
// units: here a box of boxlen 3 with boundary layers on the x faces, so that
// positions are shifted by the lower layer and scaled by the box length.
TEST(GasFromRegions, EveryOwnCellTakesTheStateOfItsRegion) {
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  amr_parameters = {};
  amr_commons = {};
  hydro_parameters = {};
  boundary_parameters = {};
  init_commons = {};
  clear_cell_fields();
  auto& p = amr_parameters;
  auto& a = amr_commons;
  auto& h = hydro_parameters;
  auto& ip = init_parameters;
  auto& bp = boundary_parameters;
  a.myid = rank + 1;
  a.ncpu = size;
  set_log_process(rank == 0);
  p.hydro = true;
  p.levelmin = p.nlevelmax = 3;
  p.ngridmax = 4000;
  p.boxlen = 3.0;
  p.nx = 3;
  p.icoarse_min = p.icoarse_max = 1;
  bp.simple_boundary = true;
  bp.nboundary = 2;
  bp.boundary_type(1) = 11;
  bp.boundary_type(2) = 12;
  bp.ibound_min(2) = bp.ibound_max(2) = 2;
  ip.initfile(3) = "no_such_directory";
  h.gamma = 1.4;
  // A ball of radius 1 about (1, 2, 1.5) in a background at rest.
  h.nregion = 2;
  h.region_type(1) = "square";
  h.region_type(2) = "square";
  h.length_x(1) = h.length_y(1) = h.length_z(1) = 100.0;
  h.exp_region(1) = 10.0;
  h.d_region(1) = 1.0;
  h.p_region(1) = 1.0;
  h.x_center(2) = 1.0;
  h.y_center(2) = 2.0;
  h.z_center(2) = 1.5;
  h.length_x(2) = h.length_y(2) = h.length_z(2) = 2.0;
  h.d_region(2) = 4.0;
  h.u_region(2) = -1.0;
  h.p_region(2) = 2.0;
  init_amr();
  a.init = true;
  for (int cycle = 1; cycle <= p.nlevelmax; ++cycle) {
    flag();
    refine();
  }
  a.init = false;
  hydro_commons = {};
  create_hydro_arrays();
  connect_gas();
  init_flow_fine(3);

  int inside = 0, cells = 0;
  for (std::int32_t g = a.headl(a.myid, 3); g != 0; g = a.next(g))
    for (int ind = 1; ind <= 8; ++ind) {
      const auto c = meshtest::child_centre(g, ind, 3);
      const double x = (c[0] - 1.0) * 3.0, y = c[1] * 3.0, z = c[2] * 3.0;
      const bool in = (x - 1.0) * (x - 1.0) + (y - 2.0) * (y - 2.0) + (z - 1.5) * (z - 1.5) < 1.0;
      const double d = in ? 4.0 : 1.0, u = in ? -1.0 : 0.0, pr = in ? 2.0 : 1.0;
      const std::int32_t cell = cell_index(ind, g);
      EXPECT_EQ(hydro_commons.uold(cell, 1), d);
      EXPECT_EQ(hydro_commons.uold(cell, 2), d * u);
      EXPECT_EQ(hydro_commons.uold(cell, 3), 0.0);
      EXPECT_DOUBLE_EQ(hydro_commons.uold(cell, 5), 0.5 * d * u * u + pr / 0.4);
      inside += in;
      ++cells;
    }
  int total[2] = {0, 0}, mine[2] = {inside, cells};
  MPI_Allreduce(mine, total, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total[1], 512);
  EXPECT_GT(total[0], 0);
  EXPECT_LT(total[0], 512);
}
