// Particle files and initial conditions on one process: the particle file's
// layout read back by an independent reader, its restart reader and errors;
// the ASCII list; GADGET-2 headers at their byte offsets and round trips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_parameters.hpp"
#include "amr/cell_fields.hpp"
#include "amr/init_amr.hpp"
#include "amr/init_file.hpp"
#include "amr/physics_parameters.hpp"
#include "control/connect_subsystems.hpp"
#include "hydro/hydro_parameters.hpp"
#include "particles/gadget.hpp"
#include "amr/init_parameters.hpp"
#include "amr/random.hpp"
#include "particles/init_part.hpp"
#include "particles/particle_file.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/particle_lists.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "particles/sink_hooks.hpp"
#include "sinks/sink_commons.hpp"
#include "sinks/sink_init.hpp"
#include "support/memory_limit.hpp"
#include "support/mesh_build.hpp"
#include "support/scratch_dir.hpp"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

// Records of a framed file, each checked for equal counts.
std::vector<std::string> read_records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  std::int32_t n = 0;
  while (in.read(reinterpret_cast<char*>(&n), 4)) {
    std::string payload(static_cast<std::size_t>(n), '\0');
    in.read(payload.data(), n);
    std::int32_t m = -1;
    in.read(reinterpret_cast<char*>(&m), 4);
    EXPECT_EQ(m, n) << path;
    out.push_back(payload);
  }
  return out;
}
template <class T>
T at(const std::string& s, std::size_t offset) {
  T v;
  std::memcpy(&v, s.data() + offset, sizeof(T));
  return v;
}
void write_records(const std::string& path, const std::vector<std::string>& recs) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& r : recs) {
    const auto n = static_cast<std::int32_t>(r.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    out.write(r.data(), n);
    out.write(reinterpret_cast<const char*>(&n), 4);
  }
}
template <class T>
std::string bytes(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

class ParticleIo : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace();
    amr_parameters = {};
    amr_commons = {};
    hydro_parameters = {};
    physics_parameters = {};
    boundary_parameters = {};
    pm_parameters = {};
    pm_commons = {};
    sink_commons = {};
    sink_hooks = {};
    clear_cell_fields();
    pm_parameters.npartmax = 10;
  }
  void TearDown() override { scratch_.reset(); }
  // Particles in slots 2, 5 and 7 (the others free), with counters.
  void fill() {
    allocate_particles();
    auto& q = pm_commons;
    const std::int32_t slots[3] = {2, 5, 7};
    for (int k = 0; k < 3; ++k) {
      const std::int32_t i = slots[k];
      for (int d = 1; d <= 3; ++d) {
        q.xp(i, d) = 0.1 * i + 0.01 * d;
        q.vp(i, d) = -0.3 * i + d;
      }
      q.mp(i) = 1.0 / (i + 1);
      q.idp(i) = 100 + i;
      q.levelp(i) = 3 + k;
      if (!q.tp.empty()) q.tp(i) = k == 1 ? 2.5 : 0.0;
    }
    q.npart = 3;
    q.localseed = {11, 22, 33, 44};
    q.nstar_tot = 7;
    q.mstar_tot = 1.25;
    q.mstar_lost = 0.5;
    // The sinks connected as the start-up connects them, so that the
    // particle file counts them (fill may run twice in one case).
    sink_commons.nsink = 2;
    clear_cell_fields();
    allocate_cloud_counts();
    connect_sinks();
  }
  // Snapshot 3 (particle file and header) of the given particles on a
  // uniform level-1 mesh, written by a run with star formation, with one
  // sink when asked; the particles then read as a restart finds them.
  struct Part {
    std::int32_t id;
    double tp;
    double m = 0.01;
  };
  static void write_snapshot3(const std::vector<Part>& parts, std::int32_t nstar_tot, bool sink) {
    amr_parameters = {};
    amr_commons = {};
    pm_commons = {};
    sink_commons = {};
    clear_cell_fields();
    physics_parameters.star = true;
    amr_parameters.sink = sink;
    amr_parameters.ngridmax = 20;
    init_amr();
    meshtest::refine_uniform(1);
    allocate_particles();
    auto& q = pm_commons;
    q.npart = static_cast<std::int32_t>(parts.size());
    for (std::int32_t i = 1; i <= q.npart; ++i) {
      for (int d = 1; d <= 3; ++d) q.xp(i, d) = 0.1 * i + 0.2 * d;
      q.mp(i) = parts[i - 1].m;
      q.idp(i) = parts[i - 1].id;
      q.tp(i) = parts[i - 1].tp;
      q.levelp(i) = 1;
    }
    q.nstar_tot = nstar_tot;
    sink_commons.nsink = sink ? 1 : 0;
    if (sink) {
      allocate_cloud_counts();
      connect_sinks();
    }
    fs::create_directories("output_00003");
    backup_part("output_00003/part_00003.out");
    std::ofstream("output_00003/header_00003.txt") << " Total number of particles\n " << parts.size() << "\n";
  }
  // The restart check of the files read: taken, with npart particles, or,
  // given a refusal, ending the run with it.
  static void expect_check(const char* refusal, std::size_t npart) {
    if (refusal == nullptr) {
      check_part_file();
      EXPECT_EQ(pm_commons.npart, static_cast<std::int32_t>(npart));
      return;
    }
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          check_part_file();
        },
        ::testing::ExitedWithCode(1), refusal);
  }
  std::optional<testsupport::ScratchDir> scratch_;
};

}  // namespace

TEST_F(ParticleIo, ParticleFileLayoutAndRestart) {
  for (bool star : {false, true}) {
    physics_parameters.star = star;
    fill();
    fs::create_directories("output_00004");
    backup_part("output_00004/part_00004.out");
    const auto r = read_records("output_00004/part_00004.out00001");
    ASSERT_EQ(r.size(), star ? 18u : 17u);
    const std::size_t sizes[18] = {4, 4, 4, 16, 4, 8, 8, 4, 24, 24, 24, 24, 24, 24, 24, 12, 12, 24};
    for (std::size_t k = 0; k < r.size(); ++k) EXPECT_EQ(r[k].size(), sizes[k]) << "record " << k + 1;
    EXPECT_EQ(at<std::int32_t>(r[0], 0), 1);
    EXPECT_EQ(at<std::int32_t>(r[1], 0), 3);
    EXPECT_EQ(at<std::int32_t>(r[2], 0), 3);
    EXPECT_EQ(at<std::int32_t>(r[3], 12), 44);
    EXPECT_EQ(at<std::int32_t>(r[4], 0), 7);
    EXPECT_EQ(at<double>(r[5], 0), 1.25);
    EXPECT_EQ(at<double>(r[6], 0), 0.5);
    EXPECT_EQ(at<std::int32_t>(r[7], 0), 2);
    // Used slots in slot order: 2, 5, 7.
    EXPECT_EQ(at<double>(r[9], 8), 0.1 * 5 + 0.02);   // y of slot 5
    EXPECT_EQ(at<double>(r[13], 16), -0.3 * 7 + 3);   // vz of slot 7
    EXPECT_EQ(at<double>(r[14], 0), 1.0 / 3);         // mass of slot 2
    EXPECT_EQ(at<std::int32_t>(r[15], 4), 105);
    EXPECT_EQ(at<std::int32_t>(r[16], 8), 5);
    if (star) {
      EXPECT_EQ(at<double>(r[17], 8), 2.5);
    }

    // Read back into slots 1..3, in the old slot order.
    pm_commons = {};
    sink_commons = {};
    allocate_particles();
    amr_parameters.nrestart = 4;
    read_part_file();
    const auto& q = pm_commons;
    EXPECT_EQ(q.npart, 3);
    EXPECT_EQ(q.idp(1), 102);
    EXPECT_EQ(q.idp(2), 105);
    EXPECT_EQ(q.idp(3), 107);
    EXPECT_EQ(q.levelp(3), 5);
    EXPECT_EQ(q.xp(2, 2), 0.1 * 5 + 0.02);
    EXPECT_EQ(q.vp(3, 3), -0.3 * 7 + 3);
    EXPECT_EQ(q.mp(1), 1.0 / 3);
    EXPECT_EQ(q.idp(4), 0);
    // A file without birth times leaves tp unsized, as the settings have it.
    ASSERT_EQ(q.tp.empty(), !star);
    if (star) {
      EXPECT_EQ(q.tp(2), 2.5);
    }
    EXPECT_EQ(q.localseed[1], 22);
    EXPECT_EQ(q.nstar_tot, 7);
    EXPECT_EQ(q.mstar_lost, 0.5);
    EXPECT_EQ(q.nsink_file, 2);
    amr_parameters.nrestart = 0;
    fs::remove_all("output_00004");
  }
  // A run whose sinks never started records none, whatever the sink list.
  fill();
  sink_hooks = {};
  fs::create_directories("output_00005");
  backup_part("output_00005/part_00005.out");
  EXPECT_EQ(at<std::int32_t>(read_records("output_00005/part_00005.out00001")[7], 0), 0);
}

TEST_F(ParticleIo, ParticleFileErrorsEndTheRun) {
  fill();
  fs::create_directories("output_00002");
  backup_part("output_00002/part_00002.out");
  amr_parameters.nrestart = 2;
  const std::string name = "output_00002/part_00002.out00001";
  const auto good = read_records(name);
  auto expect_stop = [&](const std::vector<std::string>& recs, const std::string& message) {
    write_records(name, recs);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          read_part_file();
        },
        ::testing::ExitedWithCode(1), message);
  };
  // A run on another number of processes.
  auto recs = good;
  const std::int32_t two = 2;
  recs[0].assign(reinterpret_cast<const char*>(&two), 4);
  expect_stop(recs, "File part.tmp not compatible");
  // More particles than slots, checked before anything is sized.
  recs = good;
  const std::int32_t many = 11;
  recs[2].assign(reinterpret_cast<const char*>(&many), 4);
  expect_stop(recs, "File part.tmp not compatible");
  // A truncated file names the file.
  recs = good;
  recs.resize(12);
  expect_stop(recs, "part_00002.out00001");
  // Random streams no run writes: zero (every draw 0, normal deviates never
  // leave their loop), an even number, a digit beyond base 4096.
  const char* tail = " is not a stream of the generator: four digits 0 to 4095 of an odd number\n"
                     " Found in file output_00002/part_00002.out00001";
  for (const auto& [seed, text] : {std::pair<RandomSeed, std::string>{{0, 0, 0, 0}, " 0 0 0 0"},
                                   {{12, 22, 33, 44}, " 12 22 33 44"},
                                   {{11, 4096, 33, 44}, " 11 4096 33 44"}}) {
    recs = good;
    recs[3].assign(reinterpret_cast<const char*>(seed.data()), 16);
    expect_stop(recs, "Random stream localseed =" + text + tail);
  }
  // Star formation or sinks switched on for a file without birth times: the
  // reader's message, then the setting that needs them.
  for (const auto& [star, sink, what] : {std::tuple{true, false, "star formation"},
                                          std::tuple{false, true, "sinks"},
                                          std::tuple{true, true, "star formation and sinks"}}) {
    pm_commons = {};
    physics_parameters.star = star;
    amr_parameters.sink = sink;
    allocate_particles();
    expect_stop(good, std::string("Error reading file output_00002/part_00002.out00001, record 18: end of file\n"
                                  " The particle files of output_00002 hold no birth times, so ") +
                          what + " cannot be switched on for it\n Found in file output_00002/part_00002.out00001");
  }
  // A damaged birth-time record is not taken for a missing one.
  amr_parameters.sink = false;
  recs = good;
  recs.push_back(std::string(8, '\0'));
  expect_stop(recs, "record 18: [^\n]*\n Found in file output_00002/part_00002.out00001");
  // The writer refuses a count that disagrees with the used slots.
  fill();
  pm_commons.npart = 4;
  EXPECT_EXIT(backup_part("output_00002/part_00002.out"), ::testing::ExitedWithCode(1), "");
}

// A file cut inside its birth-time record (three particles: 24 bytes of
// payload, 32 with the byte counts) is refused as cut there, naming the file
// and the record, whether or not the restart reads birth times. Cut within
// its leading byte count, it cannot be told from bytes appended to a file
// without birth times: without star formation it holds data past its last
// record, or is cut there. A whole record of another length there is data
// past the last record, or, when birth times are read, named as the reader
// finds it.
TEST_F(ParticleIo, AFileCutInItsBirthTimeRecordIsNamedAsCut) {
  physics_parameters.star = true;
  fill();
  fs::create_directories("output_00002");
  backup_part("output_00002/part_00002.out");
  amr_parameters.nrestart = 2;
  const std::string name = "output_00002/part_00002.out00001";
  auto recs = read_records(name);
  ASSERT_EQ(recs.size(), 18u);
  std::uintmax_t body = 0;
  for (std::size_t k = 0; k < 17; ++k) body += recs[k].size() + 8;
  const std::string found = "\n Found in file " + name + " by process 1";
  struct Case {
    std::uintmax_t kept;  // bytes of record 18 left
    const char* reader;   // the reader's reason
  };
  const Case cuts[] = {{2, "end of file"}, {12, "truncated record of 24 bytes"}, {28, "truncated record of 24 bytes"}};
  for (bool star : {false, true}) {
    for (const Case& c : cuts) {
      SCOPED_TRACE(std::to_string(c.kept) + (star ? " bytes kept, star formation on" : " bytes kept"));
      write_records(name, recs);
      fs::resize_file(name, body + c.kept);
      pm_commons = {};
      physics_parameters.star = star;
      allocate_particles();
      const std::string cut = "is cut in record 18 \\(birth times\\): it holds " + std::to_string(c.kept) +
                              " of the record's 32 bytes \\(byte counts and payload\\)";
      EXPECT_EXIT(
          {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            read_part_file();
          },
          ::testing::ExitedWithCode(1),
          star || c.kept >= 4
              ? "Error reading file " + name + ", record 18: " + c.reader + "\n File " + name + " " + cut + found
              : " File " + name + " holds data past its last record\n or it " + cut + found);
    }
  }
  // A whole record of 8 bytes in place of the birth times: no cut.
  auto bad = recs;
  bad[17] = std::string(8, '\0');
  write_records(name, bad);
  for (bool star : {false, true}) {
    pm_commons = {};
    physics_parameters.star = star;
    allocate_particles();
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          read_part_file();
        },
        ::testing::ExitedWithCode(1),
        (star ? "record 18: record holds 8 bytes, expected 24" : "File " + name + " holds data past its last record") +
            found);
  }
}

namespace {

// An ASCII list in ic/ic_part and a one-process mesh at levelmin 2.
class AsciiList : public ParticleIo {
 protected:
  void start(const std::string& text) {
    fs::create_directories("ic");
    std::ofstream("ic/ic_part") << text;
    auto& p = amr_parameters;
    p.pic = true;
    p.levelmin = 2;
    p.nlevelmax = 2;
    p.ngridmax = 20;
    init_parameters.initfile(2) = "ic";
    init_amr();
    allocate_particle_lists(amr_parameters.ngridmax);
    connect_particles();
  }
};

}  // namespace

TEST_F(AsciiList, LinesBecomeParticlesNumberedByLine) {
  std::string text = "0,0,0,1,2,3,0.5 trailing text is ignored\n";
  for (int k = 2; k <= 10; ++k) text += "0.1 -0.2 0.3  " + std::to_string(k) + " 0 0 0.25\n";
  start(text);
  init_part();
  const auto& q = pm_commons;
  ASSERT_EQ(q.npart, 10);  // exactly npartmax
  EXPECT_EQ(q.xp(1, 1), 0.5);
  EXPECT_EQ(q.xp(1, 3), 0.5);
  EXPECT_EQ(q.vp(1, 2), 2.0);
  EXPECT_EQ(q.mp(1), 0.5);
  EXPECT_EQ(q.idp(1), 1);
  EXPECT_EQ(q.levelp(1), 2);
  EXPECT_EQ(q.xp(7, 2), -0.2 + 0.5);
  EXPECT_EQ(q.vp(7, 1), 7.0);
  EXPECT_EQ(q.idp(10), 10);
  // A second call changes nothing.
  pm_commons.mp(1) = 9.0;
  init_part();
  EXPECT_EQ(pm_commons.mp(1), 9.0);
}

TEST_F(AsciiList, BadListsEndTheRunNamingTheLine) {
  struct Case {
    std::string text, message;
  };
  std::string eleven;
  for (int k = 1; k <= 11; ++k) eleven += "0 0 0 0 0 0 1\n";
  const Case cases[] = {
      {"0 0 0 0 0 0 1\n0 0 0 0 0 0 1\n0 0 x 0 0 0 1\n", "ic/ic_part at line +3"},
      {"0 0 0 0 0 0\n", "at line +1"},
      {"0 0 0 0 0 0 1\n\n", "at line +2"},
      {eleven, "npartmax should be greater than +11"},
      // Values no particle can hold, refused before the particle is kept
      // (boxlen 1: positions -0.5..0.5 from the centre, the upper face in).
      {"0 0 0 0 0 0 1\n0.5 0.5 0.5 0 0 0 1\n0 0.6 0 0 0 0 1\n",
       "The particle of line 3 lies outside the box: y = 1.10000E\\+00\n Found in file ic/ic_part by process 1"},
      {"-0.5000001 0 0 0 0 0 1\n", "The particle of line 1 lies outside the box: x = -1.00000E-07"},
      {"nan 0 0 0 0 0 1\n", "The particle of line 1 lies outside the box: x = NaN"},
      {"0 0 0 0 inf 0 1\n", "The particle of line 1 has velocity vy = Infinity"},
      {"0 0 0 0 0 0 -1\n", "The particle of line 1 has mass -1.00000E\\+00, not above 0"},
      {"0 0 0 0 0 0 0\n", "The particle of line 1 has mass 0.00000E\\+00, not above 0"},
  };
  for (const auto& c : cases) {
    amr_commons = {};
    pm_commons = {};
    clear_cell_fields();
    start(c.text);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          init_part();
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(AsciiList, AMissingListIsAnErrorAndCreatesNoFile) {
  start("");
  fs::remove("ic/ic_part");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_part();
      },
      ::testing::ExitedWithCode(1), "File ic/ic_part does not exist");
  EXPECT_FALSE(fs::exists("ic/ic_part"));
}

namespace {

// A one-file GADGET-2 set "gics" of the given particles in a box of 50, with
// identities of 4 or 8 bytes.
void write_gadget_set(const std::vector<float>& pos, const std::vector<float>& vel,
                      const std::vector<std::int64_t>& ids, int id_bytes) {
  GadgetHeader h;
  const auto n = static_cast<std::int32_t>(ids.size());
  h.npart[1] = n;
  h.nparttotal[1] = n;
  h.mass[1] = 1.0;
  h.numfiles = 1;
  h.boxsize = 50.0;
  h.time = 0.5;  // a header needs an expansion factor above 0
  std::string idrec;
  for (const std::int64_t id : ids) {
    const auto narrow = static_cast<std::int32_t>(id);
    idrec += id_bytes == 8 ? std::string(reinterpret_cast<const char*>(&id), 8)
                           : std::string(reinterpret_cast<const char*>(&narrow), 4);
  }
  const auto hb = pack_gadget_header(h);
  write_records("gics", {std::string(hb.data(), hb.size()), bytes(pos), bytes(vel), idrec});
}

}  // namespace

TEST_F(AsciiList, GadgetIdentitiesOfFourOrEightBytes) {
  const std::vector<float> pos = {10, 20, 30, 40, 45, 5, 25, 25, 25}, vel = {100, 0, 0, 0, -200, 0, 0, 0, 50};
  for (int width : {4, 8}) {
    amr_commons = {};
    pm_commons = {};
    clear_cell_fields();
    start("");
    amr_parameters.cosmo = true;
    init_parameters.filetype = "gadget";
    init_parameters.initfile(2) = "gics";
    amr_commons.aexp = 0.25;
    // As generators write them: from 0, and any 4-byte value.
    write_gadget_set(pos, vel, {0, 2147483647, -9}, width);
    init_part();
    const auto& q = pm_commons;
    ASSERT_EQ(q.npart, 3) << width;
    EXPECT_EQ(q.idp(1), 0) << width;
    EXPECT_EQ(q.idp(2), 2147483647) << width;
    EXPECT_EQ(q.idp(3), -9) << width;
    EXPECT_EQ(q.xp(2, 2), double(45.0f) / 50.0);
    EXPECT_EQ(q.vp(2, 2), -200.0 * (((std::sqrt(0.25) / 50.0) * 0.25) / 100.0));
    EXPECT_EQ(q.mp(3), 1.0 / 3.0);
  }
}

// A cosmological start from a GADGET-2 set takes the cosmology and the box
// from the first file's header; a set that is not there ends the run.
TEST_F(AsciiList, GadgetHeaderGivesTheCosmology) {
  start("");
  amr_parameters.cosmo = true;
  amr_commons.omega_b = 0.045;
  init_parameters.filetype = "gadget";
  init_parameters.initfile(2) = "cics";
  GadgetHeader h;
  h.npart[1] = h.nparttotal[1] = 1;
  h.mass[1] = 2.0;
  h.numfiles = 1;
  h.boxsize = 64.0;
  h.time = 0.125;
  h.omega0 = 0.3;
  h.omegalambda = 0.7;
  h.hubbleparam = 0.5;
  const auto hb = pack_gadget_header(h);
  const std::vector<float> one_particle = {1, 2, 3};
  write_records("cics.0", {std::string(hb.data(), hb.size()), bytes(one_particle), bytes(one_particle),
                           std::string(4, '\0')});
  init_cosmo();
  const auto& a = amr_commons;
  EXPECT_EQ(a.aexp, 0.125);
  EXPECT_EQ(a.aexp_ini, 0.125);
  EXPECT_EQ(a.h0, 50.0);
  EXPECT_EQ(a.omega_m, 0.3);
  EXPECT_EQ(a.omega_l, 0.7);
  EXPECT_EQ(a.boxlen_ini, 64.0);
  EXPECT_EQ(init_commons.nlevelmax_part, 2);
  EXPECT_EQ(init_commons.dxini(2), 64.0 / 0.5 / 4.0);

  init_parameters.initfile(2) = "elsewhere";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_cosmo();
      },
      ::testing::ExitedWithCode(1), "No file elsewhere or elsewhere.0");
}

TEST_F(AsciiList, GadgetParticlesThatNoRunCanHoldEndTheRun) {
  struct Case {
    std::vector<float> pos, vel;
    std::vector<std::int64_t> ids;
    int width;
    std::string message;
    bool sink = false;
  };
  const std::vector<float> pos = {10, 20, 30, 40, 45, 5}, vel = {1, 2, 3, 4, 5, 6};
  const float nan = std::nanf("");
  const Case cases[] = {
      {pos, vel, {1, 2147483648LL}, 8,
       "identity 2147483648 of particle 2 does not fit in the 4-byte identities of korvel3d \\(the file holds "
       "8-byte identities\\)"},
      {{10, 20, 30, 75, 45, 5}, vel, {1, 2}, 4, "Particle 2 \\(identity 2\\) lies outside the box: x = 1.50000E\\+00"},
      {{10, 20, -125, 40, 45, 5}, vel, {1, 2}, 4, "Particle 1 \\(identity 1\\) lies outside the box: z = -2.50000E\\+00"},
      {{10, 20, 30, nan, 45, 5}, vel, {1, 2}, 4, "Particle 2 \\(identity 2\\) lies outside the box: x = NaN"},
      {pos, {1, 2, 3, 4, nan, 6}, {1, 2}, 4, "Particle 2 \\(identity 2\\) has velocity vy = NaN"},
      {pos, vel, {5, 5}, 4, "Identity 5 is held by two particles, in the GADGET-2 files gics\n"},
      {pos, vel, {0, 0}, 8, "Identity 0 is held by two particles, in the GADGET-2 files gics\n"},
      {pos, vel, {2, -1}, 4,
       "Particle 2 \\(identity -1\\) has a negative identity, which in a run with sinks names a sink's cloud "
       "particle\n Found in file gics by process 1",
       true},
  };
  for (const auto& c : cases) {
    amr_commons = {};
    pm_commons = {};
    clear_cell_fields();
    start("");
    amr_parameters.cosmo = true;
    init_parameters.filetype = "gadget";
    init_parameters.initfile(2) = "gics";
    amr_commons.aexp = 0.25;
    amr_parameters.sink = c.sink;
    write_gadget_set(c.pos, c.vel, c.ids, c.width);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          init_part();
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(ParticleIo, GadgetHeaderOffsetsAndRoundTrip) {
  GadgetHeader h;
  h.npart = {0, 3, 0, 0, 0, 0};
  h.mass[1] = 0.125;
  h.time = 0.02;
  h.redshift = 49.0;
  h.nparttotal = {0, 7, 0, 0, 0, 0};
  h.numfiles = 4;
  h.boxsize = 100.0;
  h.omega0 = 0.3;
  h.omegalambda = 0.7;
  h.hubbleparam = 0.7;
  h.totalhighword[1] = 1;
  h.flag_ic_info = 5;
  h.lpt_scalingfactor = 1.5f;
  const std::vector<float> pos = {1, 2, 3, 4, 5, 6, 7, 8, 9.5f}, vel = {-1, -2, -3, -4, -5, -6, -7, -8, -9};
  const std::vector<std::int32_t> ids = {10, 20, 30};
  gadgetwritefile("snap", 2, h, pos, vel, ids);
  const auto r = read_records("snap.2");
  ASSERT_EQ(r.size(), 4u);
  ASSERT_EQ(r[0].size(), 256u);
  EXPECT_EQ(at<std::int32_t>(r[0], 4), 3);
  EXPECT_EQ(at<double>(r[0], 32), 0.125);
  EXPECT_EQ(at<double>(r[0], 72), 0.02);
  EXPECT_EQ(at<double>(r[0], 80), 49.0);
  EXPECT_EQ(at<std::int32_t>(r[0], 100), 7);
  EXPECT_EQ(at<std::int32_t>(r[0], 124), 4);
  EXPECT_EQ(at<double>(r[0], 128), 100.0);
  EXPECT_EQ(at<double>(r[0], 144), 0.7);
  EXPECT_EQ(at<std::int32_t>(r[0], 172), 1);
  EXPECT_EQ(at<std::int32_t>(r[0], 200), 5);
  EXPECT_EQ(at<float>(r[0], 204), 1.5f);
  EXPECT_EQ(r[0].substr(208), std::string(48, ' '));
  EXPECT_EQ(r[1], bytes(pos));
  EXPECT_EQ(r[2], bytes(vel));
  EXPECT_EQ(r[3], bytes(ids));

  GadgetHeader back;
  std::vector<float> p2, v2;
  std::vector<std::int32_t> i2;
  ASSERT_TRUE(gadgetreadfile("snap", 2, back, p2, v2, i2));
  EXPECT_EQ(back.nparttotal[1], 7);
  EXPECT_EQ(back.totalhighword[1], 1);
  EXPECT_EQ(back.lpt_scalingfactor, 1.5f);
  EXPECT_EQ(p2, pos);
  EXPECT_EQ(v2, vel);
  EXPECT_EQ(i2, ids);
  // A bare base name is found first.
  fs::copy_file("snap.2", "single");
  ASSERT_TRUE(gadgetreadheader("single", 0, back));
  EXPECT_EQ(back.numfiles, 4);
  EXPECT_FALSE(gadgetreadheader("none", 0, back));
  // A header without a positive expansion factor gives the run no start
  // time: refused, naming the file.
  for (double a : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(a);
    auto bad = r;
    std::memcpy(bad[0].data() + 72, &a, 8);
    write_records("bad_a", bad);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gadgetreadheader("bad_a", 0, back));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" Error reading GADGET-2 file bad_a: its expansion factor a = "), std::string::npos) << out;
    EXPECT_NE(out.find(" should be above 0\n"), std::string::npos) << out;
  }

  // A file shorter than its header announces is refused before any buffer
  // is sized from the header.
  auto recs = r;
  recs[3].resize(8);
  write_records("snap.3", recs);
  EXPECT_EXIT(gadgetreadfile("snap", 3, back, p2, v2, i2), ::testing::ExitedWithCode(1), "");
  recs = r;
  std::int32_t huge = 2000000000;
  std::memcpy(recs[0].data() + 4, &huge, 4);
  write_records("snap.3", recs);
  EXPECT_EXIT(gadgetreadfile("snap", 3, back, p2, v2, i2), ::testing::ExitedWithCode(1), "");
}

TEST_F(ParticleIo, SavegadgetScalesAndCountsInSixtyFourBits) {
  amr_commons.boxlen_ini = 100.0;
  amr_commons.omega_m = 0.3;
  amr_commons.aexp = 0.02;
  amr_commons.h0 = 70.0;
  fill();
  savegadget("gsnap");
  const auto r = read_records("gsnap.0");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(at<std::int32_t>(r[0], 4), 3);
  EXPECT_EQ(at<std::int32_t>(r[0], 100), 3);
  EXPECT_EQ(at<std::int32_t>(r[0], 124), 1);
  // boxlen_ini^3 * 2.7755e11 * omega_m / N / 1e10.
  EXPECT_DOUBLE_EQ(at<double>(r[0], 32), 1e6 * 2.7755e11 * 0.3 / 3 / 1e10);
  EXPECT_DOUBLE_EQ(at<double>(r[0], 152), 0.7);
  // Slot 5's x in box units and vz of slot 7 in km/s.
  EXPECT_EQ(at<float>(r[1], 12), static_cast<float>((0.1 * 5 + 0.01) * 100.0));
  EXPECT_EQ(at<float>(r[2], 32), static_cast<float>((-0.3 * 7 + 3) * (100.0 * 100.0 / 0.02 / std::sqrt(0.02))));
  EXPECT_EQ(at<std::int32_t>(r[3], 8), 107);
}

TEST_F(ParticleIo, RestartFindsTheFinestLevelFromTheLightestDarkMatter) {
  // Dark matter of level 8, (1 - omega_b/omega_m) 0.5^24, and a lighter star
  // that does not count.
  physics_parameters.star = true;
  fill();
  auto& q = pm_commons;
  const double m8 = (1.0 - 0.045 / 0.3) * std::pow(0.5, 24);
  q.mp(2) = 8 * m8;
  q.mp(5) = 0.5 * m8;  // its tp is 2.5: a star
  q.mp(7) = m8;
  q.nstar_tot = 105;  // the star's identity
  sink_commons.nsink = 0;
  fs::create_directories("output_00003");
  backup_part("output_00003/part_00003.out");
  std::ofstream("output_00003/header_00003.txt") << " Total number of particles\n                    3\n";
  pm_commons = {};
  allocate_particles();
  // The restored mesh the particles are checked against: one coarse cell
  // and its level-1 grid, levels up to those of the particles.
  amr_parameters.nlevelmax = 5;
  amr_parameters.ngridmax = 20;
  init_amr();
  meshtest::refine_uniform(1);
  amr_parameters.nrestart = 3;
  amr_parameters.cosmo = true;
  amr_commons.t = 3.0;  // after the star's birth
  amr_commons.omega_m = 0.3;
  amr_commons.omega_b = 0.045;
  init_commons.nlevelmax_part = 0;
  pm_commons.xp.clear();  // init_part allocates
  init_part();
  EXPECT_EQ(init_commons.nlevelmax_part, 8);
  EXPECT_EQ(pm_commons.npart, 3);
}

// Identities, birth times and masses of a particle file at a restart: each
// case writes its particles (identity, birth time, mass) with its star
// count, and the restart either takes them or stops naming the particle and
// the file. Dark matter keeps any identity; dark matter and stars are
// numbered apart, so only a repeat within one kind is refused; stars are
// numbered 1..nstar_tot and born between the run's start and the snapshot's
// time; no particle is heavier than the mass whose Schwarzschild radius is
// the box.
TEST_F(ParticleIo, RestartChecksIdentitiesWithinEachKindAndBirthTimes) {
  enum Time { plain, conformal, proper };
  struct Case {
    const char* what;
    Time time;
    bool sink;
    std::int32_t nstar_tot;
    std::vector<Part> parts;
    const char* refusal;  // nullptr: the restart takes the file
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Non-cosmological runs start at t = 0; the snapshot is at t = 2. The
  // cosmological table below starts at tau = -3 (proper time -0.9); the
  // snapshot is at tau = -0.5 (proper time -0.2).
  const Case cases[] = {
      {"dark matter of identity 0 and below", plain, false, 0, {{0, 0.0}, {-5, 0.0}, {3, 0.0}}, nullptr},
      {"a star and dark matter of one identity", plain, false, 3, {{3, 0.0}, {3, 1.5}}, nullptr},
      {"a star born at the first step", plain, false, 1, {{1, std::numeric_limits<double>::min()}}, nullptr},
      {"birth time 0: dark matter", plain, false, 0, {{1, 0.0}, {2, 0.0}}, nullptr},
      {"debris of one star count", plain, false, 0, {{-2, 1.0}, {-2, 1.5}}, nullptr},
      {"clouds of one sink", plain, true, 0, {{-1, 0.0}, {-1, 0.0}, {1, 0.0}}, nullptr},
      {"two dark-matter particles of one identity", plain, false, 9, {{4, 0.0}, {5, 1.0}, {4, 0.0}},
       "Identity 4 is held by two particles, in output_00003/part_00003.out00001\n"},
      {"two dark-matter particles of identity 0", plain, false, 0, {{0, 0.0}, {0, 0.0}},
       "Identity 0 is held by two particles, in output_00003/part_00003.out00001\n"},
      {"two stars of one identity", plain, false, 5, {{4, 1.0}, {4, 0.0}, {4, 1.5}},
       "Identity 4 is held by two particles, in output_00003/part_00003.out00001\n"},
      {"a star above nstar_tot", plain, false, 5, {{5, 1.0}, {6, 1.0}},
       "Particle 2 \\(identity 6\\) is a star with an identity above the count of stars formed, nstar_tot = 5\n"
       " Found in file output_00003/part_00003.out00001 by process 1"},
      {"a star with nstar_tot damaged to 0", plain, false, 0, {{1, 1.0}},
       "Particle 1 \\(identity 1\\) is a star with an identity above the count of stars formed, nstar_tot = 0"},
      {"a birth placed right after the snapshot", plain, false, 1, {{1, 2.0 + 1e-9}}, nullptr},
      {"a birth after the snapshot", plain, false, 1, {{1, 1e30}},
       "Particle 1 \\(identity 1\\) has birth time 1.00000E\\+30, after the time of the snapshot, 2.00000E\\+00"},
      {"a negative birth time", plain, false, 1, {{1, -0.5}},
       "Particle 1 \\(identity 1\\) has birth time -5.00000E-01, before the start of the run, 0.00000E\\+00"},
      {"debris born before the start", plain, false, 0, {{-1, -1e30}},
       "Particle 1 \\(identity -1\\) has birth time -1.00000E\\+30, before the start of the run"},
      {"a birth time that is not finite", plain, false, 1, {{1, inf}},
       "Particle 1 \\(identity 1\\) has birth time Infinity"},
      {"a cloud of a sink not in use", plain, true, 0, {{-2, 0.5}},
       "Particle 1 \\(identity -2\\) has an identity that no particle of a run holds"},
      {"identity 0 with a birth time in a sink run", plain, true, 0, {{0, 0.5}},
       "Particle 1 \\(identity 0\\) has an identity that no particle of a run holds"},
      {"cosmological stars between start and snapshot", conformal, false, 2, {{1, -2.9}, {2, -0.5}}, nullptr},
      {"a cosmological star born before the table", conformal, false, 1, {{1, -3.5}},
       "has birth time -3.50000E\\+00, before the start of the run, -3.00000E\\+00"},
      {"a cosmological star born after the snapshot", conformal, false, 1, {{1, -0.4}},
       "has birth time -4.00000E-01, after the time of the snapshot, -5.00000E-01"},
      // Unit scales of 1 and G = 1: c = 2.99792458e10 and the mass whose
      // Schwarzschild radius 2 m / c^2 is the box size 1 is c^2 / 2 =
      // 4.49377e20; the bound holds for stars and dark matter alike.
      {"a star and dark matter below the bound", plain, false, 1, {{1, 1.0, 4.49e20}, {1, 0.0, 4.49e20}}, nullptr},
      {"a star of mass 1e300", plain, false, 1, {{1, 1.0, 1e300}},
       "Particle 1 \\(identity 1\\) has a mass of 1.00000\\+300, above 4.49378E\\+20, the mass whose "
       "Schwarzschild radius 2 G m / c\\^2 is the box size\n"
       " Found in file output_00003/part_00003.out00001 by process 1"},
      {"dark matter above the bound", plain, false, 0, {{5, 0.0}, {6, 0.0, 4.5e20}},
       "Particle 2 \\(identity 6\\) has a mass of 4.50000E\\+20, above 4.49378E\\+20"},
      {"proper birth times", proper, false, 1, {{1, -0.85}}, nullptr},
      {"a proper birth time after the snapshot", proper, false, 1, {{1, -0.1}},
       "has birth time -1.00000E-01, after the time of the snapshot, -2.00000E-01"},
      {"a proper birth time before the table", proper, false, 1, {{1, -0.95}},
       "has birth time -9.50000E-01, before the start of the run, -9.00000E-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_snapshot3(c.parts, c.nstar_tot, c.sink);
    auto& p = amr_parameters;
    pm_commons = {};
    allocate_particles();
    p.nrestart = 3;
    auto& a = amr_commons;
    a.t = 2.0;
    if (c.time != plain) {
      p.cosmo = true;
      p.use_proper_time = c.time == proper;
      a.n_frw = 2;
      a.tau_frw.resize_bounds(0, 2);
      a.t_frw.resize_bounds(0, 2);
      a.tau_frw(0) = 0.0, a.tau_frw(1) = -1.0, a.tau_frw(2) = -3.0;
      a.t_frw(0) = 0.0, a.t_frw(1) = -0.5, a.t_frw(2) = -0.9;
      a.t = -0.5;
      a.texp = -0.2;
    }
    read_part_file();
    expect_check(c.refusal, c.parts.size());
    fs::remove_all("output_00003");
  }
}

// Star formation switched off at a restart of a run with stars: the birth
// times of the file are kept, so the star that shares identity 2 with a dark
// matter particle and the debris of one star count are not taken for
// repeated dark matter, and the next particle file is the one read.
TEST_F(ParticleIo, StarFormationSwitchedOffKeepsTheBirthTimes) {
  physics_parameters.star = true;
  amr_parameters.ngridmax = 20;
  init_amr();
  meshtest::refine_uniform(1);
  allocate_particles();
  auto& q = pm_commons;
  const std::int32_t ids[4] = {2, 2, -1, -1};
  const double births[4] = {0.0, 1.5, 1.0, 1.5};
  q.npart = 4;
  for (std::int32_t i = 1; i <= q.npart; ++i) {
    for (int d = 1; d <= 3; ++d) q.xp(i, d) = 0.1 * i + 0.2 * d;
    q.mp(i) = 0.01;
    q.idp(i) = ids[i - 1];
    q.tp(i) = births[i - 1];
    q.levelp(i) = 1;
  }
  q.nstar_tot = 2;
  fs::create_directories("output_00003");
  backup_part("output_00003/part_00003.out");
  std::ofstream("output_00003/header_00003.txt") << " Total number of particles\n 4\n";

  physics_parameters.star = false;
  pm_commons = {};
  allocate_particles();
  ASSERT_TRUE(q.tp.empty());
  amr_parameters.nrestart = 3;
  amr_commons.t = 2.0;
  read_part_file();
  check_part_file();
  ASSERT_FALSE(q.tp.empty());
  EXPECT_TRUE(is_dark_matter(1));
  EXPECT_TRUE(is_star(2));
  EXPECT_TRUE(is_debris(3) && is_debris(4));
  fs::create_directories("output_00004");
  backup_part("output_00004/part_00004.out");
  const auto before = read_records("output_00003/part_00003.out00001");
  ASSERT_EQ(before.size(), 18u);
  EXPECT_EQ(read_records("output_00004/part_00004.out00001"), before);
}

// The particle header of a restart is sized before it is read: one of 64
// KiB (its count, then a tail of NUL bytes) is taken, a longer one is
// refused naming its size, and a tail of 8 GB (a hole) is refused without
// being read (under a memory limit of 1 GB).
TEST_F(ParticleIo, RestartSizesTheHeaderBeforeReadingIt) {
  amr_parameters.ngridmax = 20;
  init_amr();
  meshtest::refine_uniform(1);
  allocate_particles();
  auto& q = pm_commons;
  q.npart = 2;
  for (std::int32_t i = 1; i <= q.npart; ++i) {
    for (int d = 1; d <= 3; ++d) q.xp(i, d) = 0.1 * i + 0.2 * d;
    q.mp(i) = 0.01;
    q.idp(i) = i;
    q.levelp(i) = 1;
  }
  fs::create_directories("output_00003");
  backup_part("output_00003/part_00003.out");
  pm_commons = {};
  allocate_particles();
  amr_parameters.nrestart = 3;
  read_part_file();
  const std::string header = "output_00003/header_00003.txt";
  const struct {
    off_t size;
    const char* refusal;  // nullptr: the restart takes the header
  } cases[] = {
      {65536, nullptr},
      {65537, "it holds 65537 bytes, more than the 65536 a run writes at most\n"},
      {off_t(8) << 30, "it holds 8589934592 bytes, more than the 65536 a run writes at most\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::ofstream(header) << " Total number of particles\n 2\n";
    ASSERT_EQ(truncate(header.c_str(), c.size), 0);
    if (c.refusal == nullptr) {
      check_part_file();
      EXPECT_EQ(pm_commons.npart, 2);
      continue;
    }
    EXPECT_EXIT(testsupport::read_under_a_memory_limit([] { check_part_file(); }), ::testing::ExitedWithCode(1),
                " Restart failed: cannot read output_00003/header_00003.txt: " + std::string(c.refusal));
  }
}

// Birth-time records removed from a snapshot's files, restarted without
// star formation: a star count above 0 is refused as stars without birth
// times (not as dark matter sharing identities with them), while files
// without stars are taken and real repeats still named.
TEST_F(ParticleIo, StarsWithoutBirthTimesAreRefused) {
  struct Case {
    const char* what;
    std::vector<Part> parts;
    std::int32_t nstar_tot;
    const char* refusal;  // nullptr: the restart takes the file
  };
  const Case cases[] = {
      {"a star sharing identity 2 with dark matter", {{2, 0.0}, {2, 1.5}, {3, 0.0}}, 1,
       "Restart failed: output_00003/part_00003.out00001 gives the count of stars formed nstar_tot = 1, but the "
       "particle files of output_00003 hold no birth times to tell the stars from dark matter\n"},
      {"dark matter only", {{1, 0.0}, {2, 0.0}, {3, 0.0}}, 0, nullptr},
      {"two dark-matter particles of one identity", {{4, 0.0}, {5, 0.0}, {4, 0.0}}, 0,
       "Identity 4 is held by two particles, in output_00003/part_00003.out00001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_snapshot3(c.parts, c.nstar_tot, false);
    // The birth-time record removed.
    const std::string name = "output_00003/part_00003.out00001";
    auto recs = read_records(name);
    ASSERT_EQ(recs.size(), 18u);
    recs.pop_back();
    write_records(name, recs);

    physics_parameters.star = false;
    pm_commons = {};
    allocate_particles();
    amr_parameters.nrestart = 3;
    amr_commons.t = 2.0;
    read_part_file();
    ASSERT_TRUE(pm_commons.tp.empty());
    expect_check(c.refusal, c.parts.size());
    fs::remove_all("output_00003");
  }
}

TEST_F(ParticleIo, UnsupportedFiletypeStopsTheRun) {
  amr_parameters.cosmo = true;
  init_parameters.filetype = "tipsy";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_part();
      },
      ::testing::ExitedWithCode(1), "Unsupported format file tipsy");
}

TEST_F(AsciiList, GraficNeedsAUnitBoxWithoutBoundaryLayers) {
  amr_parameters.boxlen = 2.0;
  start("");
  amr_parameters.cosmo = true;
  init_parameters.filetype = "grafic";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        init_part();
      },
      ::testing::ExitedWithCode(1), "Grafic particle initial conditions need");
}
