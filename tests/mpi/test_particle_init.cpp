// ranks: 2 3 4
// Initial conditions on several processes, from files the test writes byte
// by byte: grafic cubes (with and without position files, a blank level
// between filled ones, per-process files) and a GADGET-2 set of two files;
// and the GADGET-2 snapshot set written by every process. Particles must
// land on their owners, with identities, masses, positions and velocities
// as the test computes them from the files.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/bisection.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/gadget.hpp"
#include "particles/init_part.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "support/mesh_build.hpp"
#include "util/log.hpp"

using namespace korvel;
using namespace meshtest;
namespace fs = std::filesystem;

namespace {

// Writes one Fortran-style unformatted record: a 4-byte length, the n payload bytes, then the same
// length again, all in host byte order. A 44-byte header therefore takes 52 bytes in the file.
void put_record(std::ofstream& out, const void* data, std::int32_t n) {
  out.write(reinterpret_cast<const char*>(&n), 4);
  out.write(static_cast<const char*>(data), n);
  out.write(reinterpret_cast<const char*>(&n), 4);
}

// MPI ranks count from 0, while fresh stores myid as rank + 1, the 1-based process number that
// cmp_cpumap results are compared with.
int rank() {
  int r;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int nprocs() {
  int s;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// All solver state lives in globals, so each test calls this first to reset every parameter and
// common block before building a mesh. It enables particles and cosmology, allows 400 grids and
// 400 particles per process, and lets only rank 0 log. init_amr must run before the particle lists
// are sized from ngridmax and connected.
void fresh(int levelmin, int nlevelmax) {
  amr_parameters = {};
  amr_commons = {};
  hydro_parameters = {};
  boundary_parameters = {};
  pm_parameters = {};
  pm_commons = {};
  init_commons = {};
  bisection = {};
  clear_cell_fields();
  amr_commons.myid = rank() + 1;
  amr_commons.ncpu = nprocs();
  set_log_process(rank() == 0);
  auto& p = amr_parameters;
  p.pic = true;
  p.cosmo = true;
  p.levelmin = levelmin;
  p.nlevelmax = nlevelmax;
  p.ngridmax = 400;
  pm_parameters.npartmax = 400;
  init_amr();
  allocate_particle_lists(amr_parameters.ngridmax);
  connect_particles();
}

// Every particle of every process: id, x(3), v(3), m, owner.
struct Part {
  std::int32_t id, owner;
  double x[3], v[3], m;
};
// Packs each local particle as 9 doubles (id, owner, x, v, m), exchanges the counts, and turns
// them into offsets by prefix sum. For 3 and 5 particles on two processes, counts are 27 and 45,
// displs are 0 and 27, and total is 72. Every process receives all particles in process order; the
// integer ids are exact as doubles.
std::vector<Part> gather() {
  const auto& q = pm_commons;
  std::vector<double> mine;
  for (std::int32_t i = 1; i <= q.npart; ++i) {
    mine.push_back(q.idp(i));
    mine.push_back(amr_commons.myid);
    for (int d = 1; d <= 3; ++d) mine.push_back(q.xp(i, d));
    for (int d = 1; d <= 3; ++d) mine.push_back(q.vp(i, d));
    mine.push_back(q.mp(i));
  }
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(nprocs()), displs(nprocs());
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < nprocs(); ++p) {
    displs[p] = total;
    total += counts[p];
  }
  std::vector<double> all(total);
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  std::vector<Part> out;
  for (int k = 0; k < total; k += 9) {
    Part p;
    p.id = static_cast<std::int32_t>(all[k]);
    p.owner = static_cast<std::int32_t>(all[k + 1]);
    for (int d = 0; d < 3; ++d) {
      p.x[d] = all[k + 2 + d];
      p.v[d] = all[k + 5 + d];
    }
    p.m = all[k + 8];
    out.push_back(p);
  }
  return out;
}

// Every particle of this process lies in its domain.
void expect_owned() {
  const auto& q = pm_commons;
  // Works through the particles in chunks of at most nvector. The last chunk takes the remainder
  // npart - start + 1, so unused slots of x stay zero and are never checked.
  for (std::int32_t start = 1; start <= q.npart; start += nvector) {
    const int n = std::min<std::int32_t>(nvector, q.npart - start + 1);
    VecPos x{};
    VecInt c{};
    for (int j = 1; j <= n; ++j)
      for (int d = 1; d <= 3; ++d) x(j, d) = q.xp(start + j - 1, d);
    cmp_cpumap(x, c, n);
    for (int j = 1; j <= n; ++j) EXPECT_EQ(c(j), amr_commons.myid) << "slot " << start + j - 1;
  }
}

// ---- grafic ----

constexpr double kBoxMpc = 100.0;
// These factors go both into init_commons and into grafic_model, so the expected particles use the
// same numbers as the reader.
constexpr double kDfact = 1.3, kVfact = 2.0, kVstart = 2.5;

// The value depends on the cell, level and axis, so velocities differ between cells, which lets
// compare_with_model match particles by velocity. Its amplitude is at most 0.1.
float cube_value(int l, int axis, int i1, int i2, int i3) {
  return static_cast<float>(0.1 * std::sin(0.7 * i1 + 1.3 * i2 + 2.9 * i3 + 0.37 * l + 1.1 * axis));
}
float pos_value(int axis, int i1, int i2, int i3) {
  return static_cast<float>(0.9 * std::cos(0.3 * i1 - 1.1 * i2 + 0.5 * i3 + axis));  // Mpc
}

// The header record is 44 bytes: three int32 sizes, then the float cell size in Mpc at offset 12,
// then zeros. Each of the n planes (index k) follows as its own record of n*n floats with i
// running fastest. For n = 4 that gives four 64-byte records.
void write_cube(const std::string& path, int n, bool position, int l, int axis) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  char header[44] = {};
  const std::int32_t nn[3] = {n, n, n};
  std::memcpy(header, nn, 12);
  const float dx = static_cast<float>(kBoxMpc / n);
  std::memcpy(header + 12, &dx, 4);
  put_record(out, header, 44);
  std::vector<float> plane(static_cast<std::size_t>(n) * n);
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        plane[(i - 1) + n * (j - 1)] = position ? pos_value(axis, i, j, k) : cube_value(l, axis, i, j, k);
    put_record(out, plane.data(), static_cast<std::int32_t>(4 * plane.size()));
  }
}

// Level 2 covers the box; level 3 refines the cells centred inside
// (0.25, 0.75)^3 and level 4 those of level 3 inside (0.375, 0.625)^3.
bool refined(int l, const Centre& c) {
  // Levels other than 2 get the inner interval (0.375, 0.625); level 4, the finest, is never
  // refined. For example, a level-2 cell centred at 0.375 on every axis falls inside (0.25, 0.75)
  // and is refined.
  const double lo = l == 2 ? 0.25 : 0.375, hi = l == 2 ? 0.75 : 0.625;
  if (l >= 4) return false;
  for (double x : c)
    if (x < lo || x > hi) return false;
  return true;
}

void build_grafic_mesh() {
  refine_uniform(2);
  set_flags(2, [](const Centre& c) { return refined(2, c); });
  refine_level(2);
  set_flags(3, [](const Centre& c) { return refined(3, c); });
  refine_level(3);
}

struct Expected {
  double x[3], v[3], m;
};

// Particles of the leaf cells of levels 2 and 4 (level 3 is blank), from the
// cube values: displacement from the velocity cube, or from the position
// cube of level 4 when positions are given.
std::vector<Expected> grafic_model(bool pos_files_level4) {
  // Level 2 yields 64 - 8 = 56 leaf particles and level 4 yields 64, so the model holds 120
  // particles.
  std::vector<Expected> out;
  for (int l : {2, 4}) {
    const int n = 1 << l;
    const double dx = 1.0 / n;
    const double dxini = kBoxMpc / n;
    for (int i3 = 1; i3 <= n; ++i3)
      for (int i2 = 1; i2 <= n; ++i2)
        for (int i1 = 1; i1 <= n; ++i1) {
          const Centre c = {(i1 - 0.5) * dx, (i2 - 0.5) * dx, (i3 - 0.5) * dx};
          if (refined(l, c)) continue;
          // Snaps the centre to its level-3 parent. For example, 0.40625 - fmod(0.40625, 0.125) +
          // 0.0625 = 0.4375, which is a refined parent, so the cell exists.
          if (l == 4 && !refined(3, {c[0] - std::fmod(c[0], 0.125) + 0.0625, c[1] - std::fmod(c[1], 0.125) + 0.0625,
                                     c[2] - std::fmod(c[2], 0.125) + 0.0625}))
            continue;  // no level-4 cell there
          Expected e;
          for (int d = 0; d < 3; ++d) {
            // On level 2, dx * dfact / dxini = 0.25 * 1.3 / 25 = 0.013; divided by vfact 2 this is
            // 0.0065, so the displacement stays below 0.00065 of the box.
            const double disp = double(cube_value(l, d + 1, i1, i2, i3)) * (dx * kDfact / dxini) / kVfact;
            // The position cube holds a displacement in Mpc, so dividing by the box length
            // converts it to box units.
            double x = c[d] + (l == 4 && pos_files_level4 ? double(pos_value(d + 1, i1, i2, i3)) / kBoxMpc : disp);
            // Positions wrap periodically into [0, 1).
            if (x < 0.0) x += 1.0;
            if (x >= 1.0) x -= 1.0;
            e.x[d] = x;
            e.v[d] = disp * kVstart;
          }
          // The mass is the cell volume: 1/64 on level 2 and 1/4096 on level 4. Both are powers of
          // one half, so compare_with_model can compare masses exactly.
          e.m = std::pow(0.5, 3 * l);
          out.push_back(e);
        }
  }
  return out;
}

// The cube sizes 2^l and cell sizes 100/2^l Mpc match what write_cube puts in the headers.
void set_grafic_geometry(const std::string& dir2, const std::string& dir4) {
  auto& ip = init_parameters;
  ip.filetype = "grafic";
  ip.initfile(2) = dir2;
  ip.initfile(3) = "";
  ip.initfile(4) = dir4;
  auto& ic = init_commons;
  for (int l : {2, 3, 4}) {
    ic.n1(l) = ic.n2(l) = ic.n3(l) = 1 << l;
    ic.dxini(l) = kBoxMpc / (1 << l);
    ic.dfact(l) = kDfact;
    ic.vfact(l) = kVfact;
  }
  ic.vfact_start = kVstart;
  amr_commons.boxlen_ini = kBoxMpc;
  amr_commons.omega_m = 1.0;
  amr_commons.omega_b = 0.0;
}

void compare_with_model(const std::vector<Expected>& model) {
  auto got = gather();
  ASSERT_EQ(got.size(), model.size());
  // Identities 1..N, each process's a consecutive run in process order.
  std::sort(got.begin(), got.end(), [](const Part& a, const Part& b) { return a.id < b.id; });
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].id, static_cast<std::int32_t>(k + 1));
    if (k > 0) {
      EXPECT_GE(got[k].owner, got[k - 1].owner);
    }
  }
  // Matched by velocity, which differs between cells.
  auto by_v = [](const auto& a, const auto& b) { return std::lexicographical_compare(a.v, a.v + 3, b.v, b.v + 3); };
  auto want = model;
  std::sort(got.begin(), got.end(), by_v);
  std::sort(want.begin(), want.end(), by_v);
  for (std::size_t k = 0; k < got.size(); ++k) {
    for (int d = 0; d < 3; ++d) {
      // Round-off of a few products and one sum of numbers below 1.
      EXPECT_NEAR(got[k].v[d], want[k].v[d], 1e-14) << k;
      EXPECT_NEAR(got[k].x[d], want[k].x[d], 1e-14) << k;
    }
    EXPECT_EQ(got[k].m, want[k].m);
  }
  expect_owned();
}

// Each test runs in its own directory named after the test. Rank 0 recreates it, and the barrier
// keeps the other ranks from entering it before it exists. In TearDown, the barrier keeps rank 0
// from deleting files another rank may still be reading.
class ParticleInit : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = old_ / (std::string("pinit_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    if (rank() == 0) {
      fs::remove_all(dir_);
      fs::create_directories(dir_);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(dir_);
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(old_);
    if (rank() == 0) fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

}  // namespace

TEST_F(ParticleInit, GraficCubesWithABlankLevelAndPositionFiles) {
  if (rank() == 0) {
    for (int axis = 1; axis <= 3; ++axis) {
      // The axis letter is x, y or z.
      const std::string a(1, "xyz"[axis - 1]);
      write_cube("lev2/ic_velc" + a, 4, false, 2, axis);
      write_cube("lev4/ic_velc" + a, 16, false, 4, axis);
      write_cube("lev4/ic_posc" + a, 16, true, 4, axis);
    }
  }
  // The files are written by rank 0 only, so every rank waits here before reading them.
  MPI_Barrier(MPI_COMM_WORLD);
  fresh(2, 4);
  build_grafic_mesh();
  set_grafic_geometry("lev2", "lev4");
  init_part();
  // Level 2 is displaced by its velocity cube, level 4 by its position cube.
  compare_with_model(grafic_model(true));
}

TEST_F(ParticleInit, GraficPerProcessFiles) {
  if (rank() == 0)
    for (int p = 1; p <= nprocs(); ++p)
      for (int axis = 1; axis <= 3; ++axis) {
        const std::string a(1, "xyz"[axis - 1]);
        // Zero-pads the process number to five digits, so 3 becomes 00003.
        const std::string num = std::string(5 - std::to_string(p).size(), '0') + std::to_string(p);
        write_cube("lev2/dir_velc" + a + "/ic_velc" + a + "." + num, 4, false, 2, axis);
        // Every process's files hold the same cube values, so the expected particles match those
        // of grafic_model(false).
        write_cube("lev4/dir_velc" + a + "/ic_velc" + a + "." + num, 16, false, 4, axis);
      }
  MPI_Barrier(MPI_COMM_WORLD);
  fresh(2, 4);
  build_grafic_mesh();
  set_grafic_geometry("lev2", "lev4");
  init_parameters.multiple = true;
  init_part();
  compare_with_model(grafic_model(false));
}

TEST_F(ParticleInit, GadgetSetOfTwoFilesAndTheSnapshotSet) {
  constexpr int kPer = 100;
  constexpr double kBox = 50.0;
  // The global particle index is f * kPer + k. Its fractional part times kBox lies in [0, 50).
  auto pos_of = [&](int f, int k, int d) { return static_cast<float>(std::fmod(0.37 * (f * kPer + k) * (d + 1.7), 1.0) * kBox); };
  auto vel_of = [&](int f, int k, int d) { return static_cast<float>(std::sin(0.11 * (f * kPer + k) + d) * 300.0); };
  if (rank() == 0)
    for (int f = 0; f < 2; ++f) {
      std::ofstream out("gics." + std::to_string(f), std::ios::binary);
      char h[256];
      std::memset(h, ' ', sizeof h);
      // In the GADGET-2 header, npart and npartTotal hold six counts each. Offsets 4 and 100 are
      // the type-1 entries, 124 is the number of files, 128 is the box size and 72 is the
      // expansion factor. The mass table stays zero.
      std::memset(h, 0, 208);
      const std::int32_t npart = kPer, total = 2 * kPer, numfiles = 2;
      std::memcpy(h + 4, &npart, 4);
      std::memcpy(h + 100, &total, 4);
      std::memcpy(h + 124, &numfiles, 4);
      std::memcpy(h + 128, &kBox, 8);
      const double a = 0.25;  // a header needs an expansion factor above 0
      std::memcpy(h + 72, &a, 8);
      put_record(out, h, 256);
      std::vector<float> pos, vel;
      std::vector<std::int32_t> ids;
      for (int k = 0; k < kPer; ++k) {
        for (int d = 0; d < 3; ++d) {
          pos.push_back(pos_of(f, k, d));
          vel.push_back(vel_of(f, k, d));
        }
        // The ids are spaced by 3 from 5000, so they are not renumbered 1..N.
        ids.push_back(5000 + 3 * (f * kPer + k));
      }
      put_record(out, pos.data(), 4 * 3 * kPer);
      put_record(out, vel.data(), 4 * 3 * kPer);
      put_record(out, ids.data(), 4 * kPer);
    }
  MPI_Barrier(MPI_COMM_WORLD);
  fresh(2, 2);
  refine_uniform(2);
  init_parameters.filetype = "gadget";
  init_parameters.initfile(2) = "gics";
  amr_commons.aexp = 0.25;
  init_part();

  // With a = 0.25: 0.5 / 50 * 0.25 / 100 = 2.5e-5, so a velocity of 300 becomes 0.0075.
  const double vfact = ((std::sqrt(0.25) / kBox) * 0.25) / 100.0;
  auto got = gather();
  ASSERT_EQ(got.size(), 200u);
  std::sort(got.begin(), got.end(), [](const Part& a, const Part& b) { return a.id < b.id; });
  for (int g = 0; g < 200; ++g) {
    const int f = g / kPer, k = g % kPer;
    EXPECT_EQ(got[g].id, 5000 + 3 * g);
    // 0.005 is 1/200, an equal share of a unit total mass among the 200 particles.
    EXPECT_EQ(got[g].m, 0.005);
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(got[g].x[d], double(pos_of(f, k, d)) / kBox);
      EXPECT_EQ(got[g].v[d], double(vel_of(f, k, d)) * vfact);
    }
  }
  expect_owned();

  // The snapshot set: one file per process, each announcing the whole set.
  amr_commons.boxlen_ini = kBox;
  amr_commons.omega_m = 0.3;
  savegadget("gsnap");
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    std::int64_t sum = 0;
    for (int p = 0; p < nprocs(); ++p) {
      std::ifstream in("gsnap." + std::to_string(p), std::ios::binary);
      ASSERT_TRUE(in) << p;
      // The first 264 bytes are the 4-byte marker, the 256-byte header and the closing marker, so
      // header offsets are shifted by 4.
      char rec[264];
      in.read(rec, 264);
      std::int32_t n, total, numfiles;
      std::memcpy(&n, rec + 4 + 4, 4);
      std::memcpy(&total, rec + 4 + 100, 4);
      std::memcpy(&numfiles, rec + 4 + 124, 4);
      EXPECT_EQ(total, 200);
      EXPECT_EQ(numfiles, nprocs());
      sum += n;
      in.seekg(0, std::ios::end);
      // A file with n particles has the 264-byte header record, two 12n-byte vector records and
      // one 4n-byte id record, each with 8 marker bytes. For n = 50 this is 264 + 2 * 608 + 208 =
      // 1688.
      EXPECT_EQ(static_cast<std::int64_t>(in.tellg()), 264 + 2 * (12 * n + 8) + (4 * n + 8));
    }
    EXPECT_EQ(sum, 200);
  }
}
