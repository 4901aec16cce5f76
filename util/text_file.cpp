/*
 * Writes a whole text file through AtomicFile and reads a small one on rank 0, then broadcasts it
 * so every process parses the same text. The broadcasts go in a fixed order (status code, length,
 * then bytes) and every process must call them, since each is collective.
 */
#include "util/text_file.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "util/fformat.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/regular_file.hpp"

namespace korvel {

void write_text_file(const std::string& path, std::string_view text) {
  try {
    AtomicFile f(path, "w");
    f.write(text);
    f.commit();
  } catch (const RecordFileError& e) {
    abort_on_file_error(e);
  }
}

SharedTextFile read_shared_text_file(const std::string& path, std::uint64_t most_bytes,
                                     const std::function<std::string(const std::string&)>& parse) {
  // What process 1 found: 0 no file, 1 the text, 2 a fault in place of it.
  std::int32_t found = 0;
  std::string text;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) {
    InputFile in(path);
    if (in.is_open()) {
      found = 1;
      // One message holds the whole text; a file far longer than any run
      // writes is not read at all.
      const std::uint64_t most = std::min<std::uint64_t>(most_bytes, std::numeric_limits<int>::max());
      if (std::string fault = in.read_within(text, most, "a run writes at most"); !fault.empty()) {
        found = 2;
        text = std::move(fault);
      }
    } else if (!in.missing()) {
      found = 2;
      // Gives "it is not a regular file" for a non-file, else the system's reason for the failed
      // open.
      text = in.state() == InputFile::State::not_regular ? "it is " + in.fault()
                                                         : "it cannot be opened (" + in.fault() + ")";
    }
  }
  // Other ranks learn the length before the bytes, so they can resize text to receive them.
  MPI_Bcast(&found, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  std::int64_t len = static_cast<std::int64_t>(text.size());
  MPI_Bcast(&len, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  text.resize(static_cast<std::size_t>(len));
  // Since len is broadcast, every rank skips this broadcast alike when len is 0.
  if (len > 0) MPI_Bcast(text.data(), static_cast<int>(len), MPI_CHAR, 0, MPI_COMM_WORLD);

  SharedTextFile out;
  out.present = found != 0;
  // With found 2 the text already holds rank 0's fault, so parse runs only on file text.
  const std::string wrong = found == 2 ? text : found == 1 ? parse(text) : std::string();
  if (!wrong.empty()) out.fault = free_line("Error reading " + path + ": " + wrong);
  return out;
}

}  // namespace korvel
