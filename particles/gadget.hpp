// GADGET-2 snapshot files (the first, record-framed layout): a 256-byte
// header record, then positions (3N 4-byte reals, x y z per particle),
// velocities (3N 4-byte reals) and identities (N 4-byte integers), N the
// count of type 2 (dark matter) in the file's header. File k of a set is
// "<base>.<k>"; a single file may carry the bare base name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

struct GadgetCosmology;

struct GadgetHeader {
  std::array<std::int32_t, 6> npart{};
  std::array<double, 6> mass{};
  double time = 0.0;
  double redshift = 0.0;
  std::int32_t flag_sfr = 0;
  std::int32_t flag_feedback = 0;
  std::array<std::int32_t, 6> nparttotal{};
  std::int32_t flag_cooling = 0;
  std::int32_t numfiles = 0;
  double boxsize = 0.0;
  double omega0 = 0.0;
  double omegalambda = 0.0;
  double hubbleparam = 0.0;
  std::int32_t flag_stellarage = 0;
  std::int32_t flag_metals = 0;
  std::array<std::int32_t, 6> totalhighword{};
  std::int32_t flag_entropy_instead_u = 0;
  std::int32_t flag_doubleprecision = 0;
  std::int32_t flag_ic_info = 0;
  float lpt_scalingfactor = 0.0f;
};

inline constexpr std::size_t gadget_header_bytes = 256;

// The 256 bytes of the header record (the last 48 blank) and back.
std::array<char, gadget_header_bytes> pack_gadget_header(const GadgetHeader& h);
GadgetHeader unpack_gadget_header(const char* bytes);

// File ifile of the set: the bare base name when such a file exists, else
// "<base>.<ifile>"; empty when neither exists.
std::string gadget_file_name(const std::string& basename, std::int32_t ifile);

// Reads the header of file ifile; false (after printing "No file ...") when
// the file does not exist, or (process 1 printing why) when its expansion
// factor is not above 0. Collective, since every process reads the same
// header: a damaged file ends the run in order, named once.
bool gadgetreadheader(const std::string& basename, std::int32_t ifile, GadgetHeader& header);
// Reads file ifile whole: its header and npart(2) positions, velocities and
// identities (pos and vel 3 per particle). Every record's length is checked
// against the header before anything is read. Collective, since every
// process reads every file of a set: a damaged file ends the run in order,
// named once. Identities may be stored in 4 or 8 bytes; an 8-byte one beyond
// the range of 4 bytes ends the run so, naming the width.
bool gadgetreadfile(const std::string& basename, std::int32_t ifile, GadgetHeader& header, std::vector<float>& pos,
                    std::vector<float>& vel, std::vector<std::int32_t>& ids);
// Writes "<base>.<ifile>" with npart(2) particles from pos, vel and ids.
void gadgetwritefile(const std::string& basename, std::int32_t ifile, const GadgetHeader& header,
                     const std::vector<float>& pos, const std::vector<float>& vel, const std::vector<std::int32_t>& ids);

// This process's file of a GADGET-2 snapshot set (collective: the total
// count is summed over the processes).
void savegadget(const std::string& filename);
// Dark-matter particles of the GADGET-2 initial conditions owned by this
// process (every process reads every file).
void load_gadget();

// The cosmology of the set basename, from the header of its first file;
// false (after the reader's message) when it cannot be read. Local.
bool read_gadget_cosmology(const std::string& basename, GadgetCosmology& g);

}  // namespace korvel
