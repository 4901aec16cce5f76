// GADGET-2 snapshot files (Springel 2005, MNRAS 364, 1105; the "SnapFormat
// 1" layout of its user guide): reader, writer and the snapshot copy.
#include "particles/gadget.hpp"

#include <mpi.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <system_error>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/cmp_cpumap.hpp"
#include "amr/init_file.hpp"
#include "amr/init_parameters.hpp"
#include "amr/timer.hpp"
#include "particles/particle_checks.hpp"
#include "particles/particle_kinds.hpp"
#include "particles/pm_commons.hpp"
#include "particles/pm_parameters.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

// Field-by-field copies: the record has no padding, a C++ struct would.
// Arrays go element by element.
template <class T>
inline constexpr bool is_std_array = false;
template <class T, std::size_t N>
inline constexpr bool is_std_array<std::array<T, N>> = true;

struct Cursor {
  char* p;
  template <class T>
  void operator()(const T& v) {
    if constexpr (is_std_array<T>) {
      for (const auto& e : v) (*this)(e);
    } else {
      std::memcpy(p, &v, sizeof(T));
      p += sizeof(T);
    }
  }
};
struct ConstCursor {
  const char* p;
  template <class T>
  void operator()(T& v) {
    if constexpr (is_std_array<T>) {
      for (auto& e : v) (*this)(e);
    } else {
      std::memcpy(&v, p, sizeof(T));
      p += sizeof(T);
    }
  }
};

// The header fields in record order: the one table both directions follow.
template <class Header, class Visit>
void for_each_header_field(Header& h, Visit&& visit) {
  visit(h.npart);
  visit(h.mass);
  visit(h.time);
  visit(h.redshift);
  visit(h.flag_sfr);
  visit(h.flag_feedback);
  visit(h.nparttotal);
  visit(h.flag_cooling);
  visit(h.numfiles);
  visit(h.boxsize);
  visit(h.omega0);
  visit(h.omegalambda);
  visit(h.hubbleparam);
  visit(h.flag_stellarage);
  visit(h.flag_metals);
  visit(h.totalhighword);
  visit(h.flag_entropy_instead_u);
  visit(h.flag_doubleprecision);
  visit(h.flag_ic_info);
  visit(h.lpt_scalingfactor);
}

// Every process reads every file of a set, so every process finds a damaged
// one at the same point: the first prints why and the run ends in order.
void stop_if_damaged(const std::string& name, const std::string& what) {
  stop_if_found(what.empty() ? what : free_line("Error reading GADGET-2 file " + name + ": " + what));
}

// Total number of type-2 particles of a set: low and high 32-bit words.
std::int64_t total_count(const GadgetHeader& h) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(h.nparttotal[1])) +
         (static_cast<std::int64_t>(static_cast<std::uint32_t>(h.totalhighword[1])) << 32);
}

}  // namespace

std::array<char, gadget_header_bytes> pack_gadget_header(const GadgetHeader& h) {
  std::array<char, gadget_header_bytes> b;
  b.fill(' ');
  for_each_header_field(h, Cursor{b.data()});
  return b;
}

GadgetHeader unpack_gadget_header(const char* bytes) {
  GadgetHeader h;
  for_each_header_field(h, ConstCursor{bytes});
  return h;
}

std::string gadget_file_name(const std::string& basename, std::int32_t ifile) {
  if (input_present(basename)) return basename;
  const std::string numbered = std::string(trim_right(basename)) + "." + std::to_string(ifile);
  if (input_present(numbered)) return numbered;
  return {};
}

bool gadgetreadheader(const std::string& basename, std::int32_t ifile, GadgetHeader& header) {
  const std::string name = gadget_file_name(basename, ifile);
  if (name.empty()) {
    log_all(free_line("No file " + basename + " or " + std::string(trim_right(basename)) + "." +
                      std::to_string(ifile)));
    return false;
  }
  std::string fault;
  try {
    RecordReader in(name);
    std::array<char, gadget_header_bytes> b;
    in.record(b);
    header = unpack_gadget_header(b.data());
  } catch (const RecordFileError& e) {
    fault = e.what();
  }
  stop_if_damaged(name, fault);
  // The run starts at this expansion factor: at or below 0 it has no time.
  // Every process reads the same header, so process 1 says so for all.
  if (!(std::isfinite(header.time) && header.time > 0.0)) {
    const std::string a = fformat("(ES12.5)", header.time);
    log(free_line("Error reading GADGET-2 file " + name + ": its expansion factor a = " +
                  a.substr(a.find_first_not_of(' ')) + " should be above 0"));
    return false;
  }
  return true;
}

bool gadgetreadfile(const std::string& basename, std::int32_t ifile, GadgetHeader& header, std::vector<float>& pos,
                    std::vector<float>& vel, std::vector<std::int32_t>& ids) {
  const std::string name = gadget_file_name(basename, ifile);
  if (name.empty()) {
    log_all(free_line("No file " + basename + "." + std::to_string(ifile)));
    return false;
  }
  // What is wrong with the file, or an empty text.
  auto read_whole = [&]() -> std::string {
    try {
      RecordReader in(name);
      std::array<char, gadget_header_bytes> b;
      in.record(b);
      header = unpack_gadget_header(b.data());
      const std::int32_t n = header.npart[1];
      if (n < 0) return "negative particle count " + std::to_string(n);
      // Buffers are sized from the header only once the file's length agrees
      // with it; each record's byte counts are checked again as it is read.
      const std::uint64_t bytes3 = 12ull * static_cast<std::uint64_t>(n);
      if (bytes3 > 0xFFFFFFFFull) return "particle count too large for its records";
      // Identities of 4 or 8 bytes (sets of more than 2^31 particles carry 8).
      const std::uint64_t expected = (gadget_header_bytes + 8) + 2 * (bytes3 + 8) + (4ull * n + 8);
      const std::uint64_t expected8 = expected + 4ull * n;
      std::error_code ec;
      const std::uint64_t size = std::filesystem::file_size(name, ec);
      if (ec || (size != expected && (size != expected8 || 8ull * n > 0xFFFFFFFFull)))
        return "file holds " + std::to_string(size) + " bytes, its header announces " + std::to_string(n) +
               " particles (" + std::to_string(expected) + " bytes with 4-byte identities, " +
               std::to_string(expected8) + " with 8-byte ones)";
      pos.assign(3 * static_cast<std::size_t>(n), 0.0f);
      vel.assign(3 * static_cast<std::size_t>(n), 0.0f);
      ids.assign(static_cast<std::size_t>(n), 0);
      in.record(pos);
      in.record(vel);
      if (size == expected || n == 0) {
        in.record(ids);
        return {};
      }
      std::vector<std::int64_t> wide(static_cast<std::size_t>(n));
      in.record(wide);
      for (std::size_t k = 0; k < wide.size(); ++k) {
        if (wide[k] < std::numeric_limits<std::int32_t>::min() || wide[k] > std::numeric_limits<std::int32_t>::max())
          return "identity " + std::to_string(wide[k]) + " of particle " + std::to_string(k + 1) +
                 " does not fit in the 4-byte identities of korvel3d (the file holds 8-byte identities)";
        ids[k] = static_cast<std::int32_t>(wide[k]);
      }
      return {};
    } catch (const RecordFileError& e) {
      return e.what();
    }
  };
  stop_if_damaged(name, read_whole());
  return true;
}

void gadgetwritefile(const std::string& basename, std::int32_t ifile, const GadgetHeader& header,
                     const std::vector<float>& pos, const std::vector<float>& vel,
                     const std::vector<std::int32_t>& ids) {
  const std::string name = std::string(trim_right(basename)) + "." + std::to_string(ifile);
  try {
    RecordWriter out(name);
    out.record(pack_gadget_header(header));
    out.record(pos);
    out.record(vel);
    out.record(ids);
    out.commit();
  } catch (const RecordFileError& e) {
    log_all(free_line("Error - Could not write " + name));
    log_all(e.what());
    abort_run();
  }
}

void savegadget(const std::string& filename) {
  const auto& a = amr_commons;
  const auto& q = pm_commons;
  // 64-bit total: sets of more than 2^31 particles keep the right mass and
  // carry the high word in totalhighword.
  const std::int64_t ntot = allreduce<std::int64_t>(q.npart, MPI_SUM);
  GadgetHeader h;
  h.npart[1] = q.npart;
  h.mass[1] = ntot > 0 ? a.boxlen_ini * a.boxlen_ini * a.boxlen_ini * (2.7755e11 * a.omega_m) / double(ntot) / 1e10
                       : 0.0;
  h.time = a.aexp;
  h.redshift = 1.0 / a.aexp - 1.0;
  h.nparttotal[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ntot & 0xFFFFFFFF));
  h.totalhighword[1] = static_cast<std::int32_t>(ntot >> 32);
  h.numfiles = a.ncpu;
  h.boxsize = a.boxlen_ini;
  h.omega0 = a.omega_m;
  h.omegalambda = a.omega_l;
  h.hubbleparam = a.h0 / 100.0;

  std::vector<float> pos, vel;
  std::vector<std::int32_t> ids;
  pos.reserve(3 * static_cast<std::size_t>(q.npart));
  vel.reserve(3 * static_cast<std::size_t>(q.npart));
  ids.reserve(static_cast<std::size_t>(q.npart));
  const double vfac = a.boxlen_ini * 100.0 / a.aexp / std::sqrt(a.aexp);
  std::int32_t ipart = 0;
  for (std::int32_t i = 1; i <= pm_parameters.npartmax; ++i) {
    if (is_free(i)) continue;
    ++ipart;
    if (ipart > q.npart) {
      log_all(free_line(a.myid, "Ipart=", ipart, "exceeds", q.npart));
      abort_run();
    }
    for (int d = 1; d <= ndim; ++d) {
      pos.push_back(static_cast<float>(q.xp(i, d) * a.boxlen_ini));
      vel.push_back(static_cast<float>(q.vp(i, d) * vfac));
    }
    ids.push_back(q.idp(i));
  }
  // Fewer used slots than npart: the header would promise particles the
  // file does not hold.
  if (ipart != q.npart) {
    log_all(free_line(a.myid, "Ipart=", ipart, "differs from", q.npart));
    abort_run();
  }
  gadgetwritefile(filename, a.myid - 1, h, pos, vel, ids);
}

void load_gadget() {
  const auto& a = amr_commons;
  const auto& p = amr_parameters;
  auto& q = pm_commons;
  std::int32_t ipart = 0;
  const std::string base = init_parameters.initfile(p.levelmin);
  if (!trim(base).empty()) {
    GadgetHeader h;
    if (!gadgetreadheader(base, 0, h)) clean_stop(STOP_ERROR);
    const std::int64_t total = total_count(h);
    if (total <= 0 || h.boxsize <= 0.0 || h.numfiles <= 0) {
      log(free_line("GADGET-2 file " + base + " holds no dark-matter particles or no box"));
      clean_stop(STOP_ERROR);
    }
    const double gadgetvfact = ((std::sqrt(a.aexp) / h.boxsize) * a.aexp) / 100.0;
    const double massparticles = 1.0 / static_cast<double>(total);
    const std::int32_t numfiles = h.numfiles;
    std::int64_t seen = 0;
    for (std::int32_t f = 0; f < numfiles; ++f) {
      GadgetHeader hf;
      std::vector<float> pos, vel;
      std::vector<std::int32_t> ids;
      // Every process reads the same files, so every process stops alike.
      if (!gadgetreadfile(base, f, hf, pos, vel, ids)) clean_stop(STOP_ERROR);
      const std::int32_t n = hf.npart[1];
      seen += n;
      if (p.debug) log_all(free_line(a.myid, ":Read ", n, " from gadget file ", f));
      for (std::int32_t start = 0; start < n; start += nvector) {
        const int nb = std::min<std::int32_t>(nvector, n - start);
        VecPos x{};
        VecInt c{};
        for (int j = 1; j <= nb; ++j)
          for (int d = 1; d <= ndim; ++d)
            x(j, d) = static_cast<double>(pos[3 * static_cast<std::size_t>(start + j - 1) + d - 1]) / h.boxsize;
        // Every process reads every file, so each refuses a bad particle
        // before any owner is looked up.
        for (int j = 1; j <= nb; ++j) {
          const std::size_t k = static_cast<std::size_t>(start + j - 1);
          const double xj[3] = {x(j, 1), x(j, 2), x(j, 3)};
          const double vj[3] = {static_cast<double>(vel[3 * k]) * gadgetvfact,
                                static_cast<double>(vel[3 * k + 1]) * gadgetvfact,
                                static_cast<double>(vel[3 * k + 2]) * gadgetvfact};
          // Identities are kept as stored (generators start them at 0 or
          // 1), but a negative one would make the particle a sink's cloud.
          std::string fault = motion_fault(xj, vj, massparticles);
          if (fault.empty() && p.sink && ids[k] < 0)
            fault = "has a negative identity, which in a run with sinks names a sink's cloud particle";
          if (!fault.empty())
            refuse_input_everywhere(
                "Particle " + std::to_string(k + 1) + " (identity " + std::to_string(ids[k]) + ") " + fault,
                gadget_file_name(base, f));
        }
        cmp_cpumap(x, c, nb);
        for (int j = 1; j <= nb; ++j) {
          if (c(j) != a.myid) continue;
          if (ipart + 1 > pm_parameters.npartmax) {
            log_all(free_line("For ", a.myid, ipart + 1, " exceeds ", pm_parameters.npartmax));
            abort_run();
          }
          ++ipart;
          const std::size_t k = static_cast<std::size_t>(start + j - 1);
          for (int d = 1; d <= ndim; ++d) {
            q.xp(ipart, d) = x(j, d);
            q.vp(ipart, d) = static_cast<double>(vel[3 * k + d - 1]) * gadgetvfact;
          }
          q.mp(ipart) = massparticles;
          q.levelp(ipart) = p.levelmin;
          q.idp(ipart) = ids[k];
        }
      }
      if (p.debug) log_all(free_line(a.myid, ":Processed ", n, " ipart now ", ipart));
    }
    // The files of the set must hold the total their headers announce.
    if (seen != total) {
      log(free_line("GADGET-2 files " + base + " hold", seen, "particles, their header announces", total));
      clean_stop(STOP_ERROR);
    }
    const std::string set = std::string(trim(base));
    q.npart = ipart;
    check_unique_identities([&](std::int32_t) { return "the GADGET-2 files " + set; });
  }
  q.npart = ipart;
  log_all(free_line("npart=", q.npart, "/", pm_parameters.npartmax));
}

// The cosmology of a GADGET-2 initial-condition set, from its first file.
bool read_gadget_cosmology(const std::string& basename, GadgetCosmology& g) {
  GadgetHeader header;
  if (!gadgetreadheader(basename, 0, header)) return false;
  for (int k = 0; k < 6; ++k) {
    g.nparttotal[k] = header.nparttotal[k];
    g.mass[k] = header.mass[k];
  }
  g.omega0 = header.omega0;
  g.omegalambda = header.omegalambda;
  g.hubbleparam = header.hubbleparam;
  g.boxsize = header.boxsize;
  g.time = header.time;
  return true;
}

}  // namespace korvel
