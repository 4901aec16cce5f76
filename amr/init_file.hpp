// Initial-condition headers and grafic cubes.
//
// A grafic cube is one binary file per field and level of record-framed
// sequential records: record 1 is the 44-byte header (n1, n2, n3 as 4-byte
// integers, then dx, xoff1, xoff2, xoff3, astart, omega_m, omega_l, h0 as
// 4-byte reals; lengths in Mpc, h0 in km/s/Mpc), then n3 records, one per
// plane k = 1..n3 along z, of n1*n2 4-byte reals with x varying fastest.
//
// Every reader of cubes (headers here; refinement map, particles and gas
// later) uses the names, the header reader and the plane reader below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "util/farray.hpp"

namespace korvel {

// Header record of a grafic cube, as stored.
struct GraficHeader {
  std::int32_t n1 = 0, n2 = 0, n3 = 0;
  float dxini = 0.0f;
  float xoff1 = 0.0f, xoff2 = 0.0f, xoff3 = 0.0f;
  float astart = 0.0f;
  float omega_m = 0.0f, omega_l = 0.0f;
  float h0 = 0.0f;
};

// Geometry and growth factors of the initial-condition cube of every level
// (entries 1..MAXLEVEL; levels without a file keep the defaults).
struct InitCommons {
  Array1<std::int32_t> n1{MAXLEVEL, 1, 0}, n2{MAXLEVEL, 1, 0}, n3{MAXLEVEL, 1, 0};
  Array1<double> dxini{MAXLEVEL, 1, 0.0};                                                    // cell size, Mpc
  Array1<double> xoff1{MAXLEVEL, 1, 0.0}, xoff2{MAXLEVEL, 1, 0.0}, xoff3{MAXLEVEL, 1, 0.0};  // Mpc
  Array1<double> astart{MAXLEVEL, 1, 0.0};  // expansion factor of the level's fields
  Array1<double> dfact{MAXLEVEL, 1, 1.0};   // displacement factor D(aexp)/D(astart)
  Array1<double> vfact{MAXLEVEL, 1, 0.0};   // a f H at astart, km/s/Mpc
  // a f H/H0 at the starting expansion factor (the velocity factor of the
  // particles at the start). Entry 1 of vfact holds the same value when
  // levelmin > 1; with levelmin = 1 that entry is the level-1 factor, so
  // readers take the start factor from here.
  double vfact_start = 0.0;
  std::int32_t nlevelmax_part = 0;  // finest level with initial conditions
  bool nlevelmax_part_kept = false;  // restored from a snapshot: no guess from the masses
  // Header of the first cube read on each level and that cube's file (empty
  // for a level without one): every other cube of the level must carry the
  // same header.
  std::vector<GraficHeader> header = std::vector<GraficHeader>(MAXLEVEL + 1);
  std::vector<std::string> header_file = std::vector<std::string>(MAXLEVEL + 1);
};

inline InitCommons init_commons;

// File of field (e.g. "deltab", "velcx", "refmap") under the directory dir
// of one level: dir/ic_<field>, or with per-process files
// dir/dir_<field>/ic_<field>.NNNNN with number as five digits. The name is
// built whole, whatever the length of dir; trailing blanks of dir are dropped.
std::string grafic_file_name(std::string_view dir, std::string_view field, bool multiple,
                             std::int32_t number);

// Reads the header record of the cube at path on this process. A file that
// cannot be opened or whose first record is not a 44-byte header is reported
// (naming the file) and ends the whole run with status 1: in order
// (clean_stop) when every_process reads the same file at this point, else by
// an abort.
GraficHeader read_grafic_header(const std::string& path, bool every_process = false);

// Reads the planes of one cube in order, one plane at a time.
//
// With broadcast, one file serves every process: process 1 alone opens it
// and reads each plane, which is then broadcast to all; every process must
// construct the reader and read every plane (collective). Without broadcast
// (per-process files with `multiple`, or one file every process reads whole)
// this process reads the file itself.
//
// The file's header must give the expected n1, n2, n3 (with level > 0: be
// the header of the level's first cube, every field) and every plane record
// must hold n1*n2 4-byte reals; anything else is reported, naming the file
// and the record, and ends the whole run with status 1: in order
// (clean_stop, every process told by process 1) with broadcast, else by an
// abort.
class GraficPlanes {
 public:
  GraficPlanes(std::string path, std::int32_t n1, std::int32_t n2, std::int32_t n3, bool broadcast,
               int level = 0);
  ~GraficPlanes();
  GraficPlanes(const GraficPlanes&) = delete;
  GraficPlanes& operator=(const GraficPlanes&) = delete;

  // Reads the next plane into plane, which must be sized (n1, n2), and
  // returns its number k (1..n3).
  std::int32_t read(Array2<float>& plane);
  const std::string& path() const { return path_; }

 private:
  struct File;
  std::string path_;
  std::int32_t n1_, n2_, n3_;
  bool broadcast_;
  bool reader_;  // this process reads the file
  std::int32_t k_ = 0;
  std::unique_ptr<File> file_;
  // Opens the file and checks its header; the fault found, or empty.
  std::string open_and_check(int level);
};

// Cube geometry of every level from the "/ic_d" headers of a run without
// cosmology, with the coarse-grid test and the report.
void init_file();

// Cosmology, starting expansion factor, box size, cube geometry and growth
// factors of every level from the initial-condition headers of a fresh
// cosmological run.
void init_cosmo();

// Settings a GADGET-2 initial-condition header gives to a cosmological run.
struct GadgetCosmology {
  std::int32_t nparttotal[6] = {};  // particles of each type (types 1..6 at 0..5)
  double mass[6] = {};              // mass of each type, 0 when per particle
  double omega0 = 0.0, omegalambda = 0.0, hubbleparam = 0.0;
  double boxsize = 0.0;  // h^-1 Mpc
  double time = 0.0;     // expansion factor
};

// Takes the cosmology and the geometry of level levelmin from a GADGET-2
// header: only dark matter (type 2) of one mass is accepted; anything else
// ends the run (every process detects it).
void cosmo_from_gadget(const GadgetCosmology& g);

}  // namespace korvel
