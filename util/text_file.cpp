#include "util/text_file.hpp"

#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"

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

}  // namespace korvel
