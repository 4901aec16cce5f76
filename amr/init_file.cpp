/*
 * Reads the headers of the initial-condition cubes named per level in the parameters, checks them
 * against the coarse grid, and derives the starting expansion factor, cosmology, box size and
 * per-level growth and velocity factors. A cube's data is read plane by plane through
 * GraficPlanes. Its header must match the requested sizes and the first cube header recorded for
 * the same level. The cube is read either by every process or by process 1 alone, with each plane
 * broadcast to the others. init_file stores the per-level geometry in init_commons. init_cosmo
 * also fills amr_commons' cosmology and runs the growth factor code on it. A fault stops the whole
 * run; when all processes share a read, they stop together.
 */
#include "amr/init_file.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/growth_factor.hpp"
#include "amr/init_parameters.hpp"
#include "amr/particle_hooks.hpp"
#include "amr/timer.hpp"
#include "amr/units.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

// Three 4-byte integers and eight 4-byte reals, the layout header_record reads.
constexpr std::size_t GRAFIC_HEADER_BYTES = 44;

// A fault in a cube that this process found: message, then the end of the
// whole run.
[[noreturn]] void grafic_fault(const std::string& message) {
  log_all(free_line(message));
  abort_run();
}

// A fault that every process found (a file they all read, or one whose
// reader told the others): process 1 prints it and the run ends in order.
[[noreturn]] void grafic_fault_all(const std::string& message) {
  log(free_line(message));
  clean_stop(STOP_ERROR);
}

// Process 1's fault, when it alone reads a file for every process: shared
// with the others, so that all of them stop together. Collective.
void share_reader_fault(const std::string& fault) {
  // Every process joins the broadcast from root 0, whose flag is process 1's verdict; the other
  // processes pass an empty string, and process 1 prints the message.
  std::int32_t bad = fault.empty() ? 0 : 1;
  MPI_Bcast(&bad, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  if (bad) grafic_fault_all(fault);
}

// 2^l as a wide integer; levels beyond any cube size saturate.
std::int64_t two_to(std::int32_t l) {
  // Example: two_to(7) = 128; from 62 on, the value is the int64 maximum, so comparisons with it
  // still order correctly.
  return l < 62 ? std::int64_t{1} << l : std::numeric_limits<std::int64_t>::max();
}

// n * 2^l for the report, printed as a 4-byte integer when it is one.
FItem cells_item(std::int64_t n, std::int32_t l) {
  const std::int64_t p = two_to(l);
  // The product is tested by division so it cannot overflow; an overflowing product is shown as
  // the int64 maximum.
  const std::int64_t v = n != 0 && p > std::numeric_limits<std::int64_t>::max() / n
                             ? std::numeric_limits<std::int64_t>::max()
                             : n * p;
  if (v <= std::numeric_limits<std::int32_t>::max()) return FItem(static_cast<std::int32_t>(v));
  return FItem(v);
}

// The coarse grid must hold the cube of level levelmin: ncell coarse cells
// per axis times 2^levelmin cells (integer division, as the cube may carry
// a spare plane).
void check_coarse_grid(std::int64_t nxc, std::int64_t nyc, std::int64_t nzc) {
  const auto& ic = init_commons;
  const std::int32_t l = amr_parameters.levelmin;
  const std::int64_t p = two_to(l);
  // Example: levelmin 7 and a cube with n1 = 129 give 129 / 128 = 1, which matches nxc = 1.
  if (ic.n1(l) / p == nxc && ic.n2(l) / p == nyc && ic.n3(l) / p == nzc) return;
  const std::vector<FItem> found = {FItem("Found    n1="), FItem(ic.n1(l)), FItem(" n2="),
                                    FItem(ic.n2(l)),       FItem(" n3="),   FItem(ic.n3(l))};
  const std::vector<FItem> expected = {FItem("Expected n1="), cells_item(nxc, l), FItem(" n2="),
                                       cells_item(nyc, l),    FItem(" n3="),      cells_item(nzc, l)};
  log_all(free_line("coarser grid is not compatible with initial conditions file"));
  log_all(free_line_items(found));
  log_all(free_line_items(expected));
  clean_stop(STOP_ERROR);
}

// Records the header and file name of level l; later cubes of that level are compared with this
// header in GraficPlanes::open_and_check.
void store_geometry(std::int32_t l, const GraficHeader& hd, const std::string& name) {
  auto& ic = init_commons;
  ic.header[static_cast<std::size_t>(l)] = hd;
  ic.header_file[static_cast<std::size_t>(l)] = name;
  ic.n1(l) = hd.n1;
  ic.n2(l) = hd.n2;
  ic.n3(l) = hd.n3;
  ic.dxini(l) = hd.dxini;
  ic.xoff1(l) = hd.xoff1;
  ic.xoff2(l) = hd.xoff2;
  ic.xoff3(l) = hd.xoff3;
}

bool blank(const std::string& s) { return trim(s).empty(); }

// A 4-byte real of a header in a message, all its digits, without padding.
std::string real4_text(float x) {
  // ES14.7 pads on the left; the leading blanks are cut off.
  const std::string s = fformat("(ES14.7)", double(x));
  return s.substr(s.find_first_not_of(' '));
}

}  // namespace

std::string grafic_file_name(std::string_view dir, std::string_view field, bool multiple,
                             std::int32_t number) {
  // Trailing blanks of the directory are dropped. Example: dir "ics" and field "deltab" give
  // "ics/ic_deltab", or with multiple "ics/dir_deltab/ic_deltab." followed by title(number).
  std::string name(trim_right(dir));
  if (multiple) {
    name.append("/dir_").append(field).append("/ic_").append(field).append(".").append(title(number));
  } else {
    name.append("/ic_").append(field);
  }
  return name;
}

namespace {

// The header record at the reader's position.
GraficHeader header_record(RecordReader& r) {
  GraficHeader hd;
  std::array<float, 8> reals{};
  // Ties the buffer layout to the header size the format expects.
  static_assert(3 * sizeof(std::int32_t) + sizeof(reals) == GRAFIC_HEADER_BYTES);
  r.record(hd.n1, hd.n2, hd.n3, reals);
  hd.dxini = reals[0];
  hd.xoff1 = reals[1];
  hd.xoff2 = reals[2];
  hd.xoff3 = reals[3];
  hd.astart = reals[4];
  hd.omega_m = reals[5];
  hd.omega_l = reals[6];
  hd.h0 = reals[7];
  return hd;
}

}  // namespace

GraficHeader read_grafic_header(const std::string& path, bool every_process) {
  GraficHeader hd;
  try {
    RecordReader r(path);
    hd = header_record(r);
  } catch (const RecordFileError& e) {
    // A file every process reads fails on all of them alike, so the ordered stop can be reached
    // together.
    if (every_process) grafic_fault_all(e.what());
    grafic_fault(e.what());
  }
  return hd;
}

// ---------------------------------------------------------------- planes

struct GraficPlanes::File {
  explicit File(const std::string& path) : r(path) {}
  RecordReader r;
};

GraficPlanes::GraficPlanes(std::string path, std::int32_t n1, std::int32_t n2, std::int32_t n3,
                           bool broadcast, int level)
    : path_(std::move(path)), n1_(n1), n2_(n2), n3_(n3), broadcast_(broadcast) {
  // Without broadcast every process reads its own file; with broadcast only process 1 opens the
  // file, and the other processes receive its verdict and planes.
  reader_ = !broadcast_ || amr_commons.myid == 1;
  // A plane is one record: its byte count must fit the 4-byte frame
  // (tested by division, which cannot overflow). The sizes of a broadcast
  // cube are the same on every process.
  if (n1_ < 1 || n2_ < 1 || n3_ < 1 || n1_ > std::numeric_limits<std::int32_t>::max() / 4 / n2_) {
    const std::string fault = "File " + path_ + ": no plane of " + std::to_string(n1_) + " x " +
                              std::to_string(n2_) + " x " + std::to_string(n3_) + " cells can be read";
    if (broadcast_) grafic_fault_all(fault);
    grafic_fault(fault);
  }
  // Returns the fault rather than stopping, so that in broadcast mode every process learns of it
  // before any of them stops.
  const std::string fault = reader_ ? open_and_check(level) : std::string();
  if (broadcast_)
    share_reader_fault(fault);
  else if (!fault.empty())
    grafic_fault(fault);
}

std::string GraficPlanes::open_and_check(int level) {
  GraficHeader hd;
  try {
    file_ = std::make_unique<File>(path_);
    hd = header_record(file_->r);
  } catch (const RecordFileError& e) {
    return e.what();
  }
  if (hd.n1 != n1_ || hd.n2 != n2_ || hd.n3 != n3_)
    return "File " + path_ + " holds a cube of " + std::to_string(hd.n1) + " x " + std::to_string(hd.n2) + " x " +
           std::to_string(hd.n3) + " cells, expected " + std::to_string(n1_) + " x " + std::to_string(n2_) + " x " +
           std::to_string(n3_);
  // A level outside 1..MAXLEVEL, or one with no stored header, has nothing to compare against.
  if (level < 1 || level > MAXLEVEL) return {};
  const auto& ic = init_commons;
  const std::string& first = ic.header_file[static_cast<std::size_t>(level)];
  if (first.empty()) return {};
  const GraficHeader& h0 = ic.header[static_cast<std::size_t>(level)];
  const std::pair<const char*, std::pair<float, float>> fields[] = {
      {"dx", {hd.dxini, h0.dxini}},       {"xoff1", {hd.xoff1, h0.xoff1}},     {"xoff2", {hd.xoff2, h0.xoff2}},
      {"xoff3", {hd.xoff3, h0.xoff3}},    {"astart", {hd.astart, h0.astart}},  {"omega_m", {hd.omega_m, h0.omega_m}},
      {"omega_l", {hd.omega_l, h0.omega_l}}, {"h0", {hd.h0, h0.h0}}};
  // Bit patterns are compared, so the values must match exactly; a NaN then matches itself, and
  // 0.0 and -0.0 differ.
  for (const auto& [what, v] : fields)
    if (std::bit_cast<std::uint32_t>(v.first) != std::bit_cast<std::uint32_t>(v.second))
      return "File " + path_ + " has header " + what + " = " + real4_text(v.first) + ", the first cube of level " +
             std::to_string(level) + ", " + first + ", has " + real4_text(v.second);
  return {};
}

GraficPlanes::~GraficPlanes() = default;

std::int32_t GraficPlanes::read(Array2<float>& plane) {
  // The buffer must have the plane's shape, because the record read and the broadcast fill exactly
  // n1 * n2 values.
  if (plane.size(1) != n1_ || plane.size(2) != n2_)
    grafic_fault("File " + path_ + ": plane buffer of " + std::to_string(plane.size(1)) + " x " +
                 std::to_string(plane.size(2)) + " values for planes of " + std::to_string(n1_) + " x " +
                 std::to_string(n2_));
  if (k_ >= n3_) grafic_fault("File " + path_ + ": all " + std::to_string(n3_) + " planes have been read");
  // Counted before reading, so the message and the return value give the plane's 1-based number.
  ++k_;
  std::string fault;
  if (reader_) {
    try {
      std::span<float> values(plane.data(), static_cast<std::size_t>(plane.size()));
      file_->r.record(values);
    } catch (const RecordFileError& e) {
      // A short, long or unreadable plane: name the plane as well as the record.
      fault = "File " + path_ + ", plane " + std::to_string(k_) + " of " + std::to_string(n3_) + ": " + e.what();
    }
  }
  if (broadcast_) {
    // The fault is shared before the broadcast, so no process waits for data that process 1 could
    // not read.
    share_reader_fault(fault);
    MPI_Bcast(plane.data(), n1_ * n2_, MPI_FLOAT, 0, MPI_COMM_WORLD);
  } else if (!fault.empty()) {
    grafic_fault(fault);
  }
  // Number of the plane just filled, from 1 to n3.
  return k_;
}

// ---------------------------------------------------------------- headers

void init_file() {
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  auto& ic = init_commons;

  if (p.verbose) log(free_line("Entering init_file"));

  // Starts one below levelmin and gains one for each level whose file is read, so it ends at
  // levelmin - 1 plus the count of files.
  ic.nlevelmax_part = p.levelmin - 1;
  for (std::int32_t l = p.levelmin; l <= p.nlevelmax; ++l) {
    if (blank(ip.initfile(l))) continue;
    const std::string name = grafic_file_name(ip.initfile(l), "d", false, 0);
    if (!input_present(name)) {
      log(free_line("File " + name + " does not exist"));
      clean_stop(STOP_ERROR);
    }
    log(free_line("Reading file ", name));
    // Every process reads this same header, so a faulty header stops all of them in order.
    store_geometry(l, read_grafic_header(name, true), name);
    ++ic.nlevelmax_part;
  }

  // Coarse cells per axis are inclusive index ranges, hence the + 1.
  check_coarse_grid(p.icoarse_max - p.icoarse_min + 1, p.jcoarse_max - p.jcoarse_min + 1,
                    p.kcoarse_max - p.kcoarse_min + 1);

  for (std::int32_t l = p.levelmin; l <= ic.nlevelmax_part; ++l) {
    log(fformat(R"((" Initial conditions for level =",I4))", l));
    log(fformat(R"((" n1=",I4," n2=",I4," n3=",I4))", ic.n1(l), ic.n2(l), ic.n3(l)));
    log(fformat(R"((" dx=",1pe10.3))", ic.dxini(l)));
    log(fformat(R"((" xoff=",1pe10.3," yoff=",1pe10.3," zoff=", 1pe10.3))", ic.xoff1(l), ic.xoff2(l),
                ic.xoff3(l)));
  }
}

void cosmo_from_gadget(const GadgetCosmology& g) {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& ic = init_commons;

  // Gadget type t is index t - 1, so only index 1 (type 2) may hold particles.
  for (int type : {1, 3, 4, 5, 6}) {
    if (g.nparttotal[type - 1] != 0) {
      log_all(free_line("Non DM particles present in bin ", type));
      clean_stop(STOP_ERROR);
    }
  }
  // A zero header mass for type 2 means its particles carry masses of their own, which this path
  // does not take.
  if (g.mass[1] == 0.0) {
    log_all(free_line("Particles have different masses, not supported"));
    clean_stop(STOP_ERROR);
  }
  a.omega_m = g.omega0;
  a.omega_l = g.omegalambda;
  a.h0 = 100.0 * g.hubbleparam;
  a.boxlen_ini = g.boxsize;
  a.aexp = g.time;
  a.aexp_ini = g.time;

  const std::int32_t l = p.levelmin;
  ic.nlevelmax_part = l;
  ic.xoff1(l) = 0.0;
  ic.xoff2(l) = 0.0;
  ic.xoff3(l) = 0.0;
  ic.astart(l) = a.aexp;
  // Baryon fraction times the volume fraction 1/8^l of a level-l cell.
  amr_commons.mass_sph = a.omega_b / a.omega_m * std::pow(0.5, 3 * l);
  // Example: boxsize 100, hubbleparam 0.7, l = 7, nx = 1 gives 100 / (0.7 * 128) ≈ 1.116.
  ic.dxini(l) = a.boxlen_ini / (a.h0 / 100.0 * (static_cast<double>(two_to(l)) * p.nx));
}

void init_cosmo() {
  auto& a = amr_commons;
  const auto& p = amr_parameters;
  const auto& ip = init_parameters;
  auto& ic = init_commons;

  if (p.verbose) log(free_line("Entering init_cosmo"));

  if (blank(ip.initfile(p.levelmin))) {
    log_all(free_line("You need to specifiy at least one level of initial condition"));
    clean_stop(STOP_ERROR);
  }

  // Levels whose headers were read.
  std::array<bool, MAXLEVEL + 1> has_file{};

  const std::string filetype(trim_right(ip.filetype));
  if (filetype == "grafic" || filetype == "ascii") {
    // Larger than any starting expansion factor, so the std::min below keeps the smallest astart
    // over the levels read.
    a.aexp = 2.0;  // start of a minimum
    ic.nlevelmax_part = p.levelmin - 1;
    for (std::int32_t l = p.levelmin; l <= p.nlevelmax; ++l) {
      if (blank(ip.initfile(l))) continue;
      const std::string name = grafic_file_name(ip.initfile(l), "deltab", ip.multiple, a.myid);
      if (ip.multiple) {
        // Files of their own: the processes that miss theirs say so, and
        // the reduction tells every process to stop.
        const bool missing = !input_present(name);
        // Collective: a process that has its file must still take part, so that it learns that
        // another process missed its own.
        if (allreduce_or(missing)) {
          if (missing) log_all(free_line("File " + name + " does not exist"));
          clean_stop(STOP_ERROR);
        }
      } else if (!input_present(name)) {
        log(free_line("File " + name + " does not exist"));
        clean_stop(STOP_ERROR);
      }
      log(free_line("Reading file ", name));
      // With a shared file every process finds the same fault; with files of their own, the
      // failing process alone ends the run.
      const GraficHeader hd = read_grafic_header(name, !ip.multiple);
      store_geometry(l, hd, name);
      ic.astart(l) = hd.astart;
      // The cosmology is overwritten level by level, so the last level read decides it.
      a.omega_m = hd.omega_m;
      a.omega_l = hd.omega_l;
      a.h0 = hd.h0;
      ++ic.nlevelmax_part;
      a.aexp = std::min(a.aexp, ic.astart(l));
      amr_commons.mass_sph = a.omega_b / a.omega_m * std::pow(0.5, 3 * l);
      has_file[static_cast<std::size_t>(l)] = true;
    }
    // An aexp_ini below 1 takes the place of the files' earliest astart; otherwise the run takes
    // aexp_ini from the files.
    if (a.aexp_ini < 1.0) {
      a.aexp = a.aexp_ini;
    } else {
      a.aexp_ini = a.aexp;
    }
    if (!ip.multiple) check_coarse_grid(p.nx, p.ny, p.nz);
    // Example: nx = 1, levelmin 7, dxini 0.78125 and h0 = 70 give 128 * 0.78125 * 0.7 = 70 h-1
    // Mpc.
    a.boxlen_ini = static_cast<double>(p.nx) * static_cast<double>(two_to(p.levelmin)) *
                   ic.dxini(p.levelmin) * a.h0 / 100.0;
  } else if (filetype == "gadget") {
    if (p.verbose)
      log(free_line("Reading in gadget format from " + std::string(trim(ip.initfile(p.levelmin)))));
    GadgetCosmology g;
    if (!particle_hooks.read_gadget_cosmology ||
        !particle_hooks.read_gadget_cosmology(std::string(trim(ip.initfile(p.levelmin))), g))
      clean_stop(STOP_ERROR);
    cosmo_from_gadget(g);
  } else {
    log_all(free_line("Unsupported input format " + pad(ip.filetype, filetype_len)));
    clean_stop(STOP_ERROR);
  }

  log(fformat(R"((" Cosmological parameters:"))"));
  log(fformat(R"((" aexp=",1pe10.3," H0=",1pe10.3," km s-1 Mpc-1"))", a.aexp, a.h0));
  log(fformat(R"((" omega_m=",F7.3," omega_l=",F7.3," omega_b=",F7.3))", a.omega_m, a.omega_l, a.omega_b));
  log(fformat(R"((" box size=",1pe10.3," h-1 Mpc"))", a.boxlen_ini));

  // Computed before the growth loop and vfact_start, which both use it.
  a.omega_k = (1.0 - a.omega_l) - a.omega_m;

  // Growth factors of every level that has a cube; a level left blank has
  // no starting expansion factor and needs none.
  for (std::int32_t l = p.levelmin; l <= p.nlevelmax; ++l) {
    // Level levelmin is always kept: the gadget path sets its astart without marking has_file.
    if (!has_file[static_cast<std::size_t>(l)] && l != p.levelmin) continue;
    const double as = ic.astart(l);
    // Ratio of the linear growth at the run's start to that at the level's own starting time.
    ic.dfact(l) = d1a(a.aexp) / d1a(as);
    ic.vfact(l) = fpeebl(as) * std::sqrt(a.omega_m / as + a.omega_l * as * as + a.omega_k) * a.h0;
  }

  const double hh = a.h0 / 100.0;
  for (std::int32_t l = p.levelmin; l <= ic.nlevelmax_part; ++l) {
    log(fformat(R"((" Initial conditions for level =",I4))", l));
    log(fformat(R"((" dx=",1pe10.3," h-1 Mpc"))", ic.dxini(l) * hh));
    if (!ip.multiple) {
      log(fformat(R"((" n1=",I4," n2=",I4," n3=",I4))", ic.n1(l), ic.n2(l), ic.n3(l)));
      log(fformat(R"((" xoff=",1pe10.3," yoff=",1pe10.3," zoff=", 1pe10.3," h-1 Mpc"))", ic.xoff1(l) * hh,
                  ic.xoff2(l) * hh, ic.xoff3(l) * hh));
    } else {
      log_all(
          fformat(R"((" myid=",I4," n1=",I4," n2=",I4," n3=",I4))", a.myid, ic.n1(l), ic.n2(l), ic.n3(l)));
      log_all(fformat(R"((" myid=",I4," xoff=",1pe10.3," yoff=",1pe10.3," zoff=", 1pe10.3," h-1 Mpc"))",
                      a.myid, ic.xoff1(l) * hh, ic.xoff2(l) * hh, ic.xoff3(l) * hh));
    }
  }

  // Velocity factor at the starting time, without h0.
  ic.vfact_start =
      fpeebl(a.aexp) * a.aexp * std::sqrt(a.omega_l * a.aexp * a.aexp + a.omega_m / a.aexp + a.omega_k);
  // Level 1 has no cube below levelmin, so it takes the start value.
  if (p.levelmin > 1) ic.vfact(1) = ic.vfact_start;
}

}  // namespace korvel
