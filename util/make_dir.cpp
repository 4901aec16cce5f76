#include "util/make_dir.hpp"

#include <filesystem>
#include <system_error>

#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/text.hpp"

namespace korvel {

void make_dir(const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(name, ec);
  // create_directories reports nothing when the directory exists already;
  // a regular file of that name is still an error.
  if (!ec && std::filesystem::is_directory(name, ec)) return;
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  log_all(free_line("Error - Could not create ", trim(name), " error code=", ec.value()));
  abort_run();
}

}  // namespace korvel
