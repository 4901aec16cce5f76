#include "util/make_dir.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {

// Why name could not be made: the part of it that exists as something other
// than a directory (the name itself or a folder on its way), else the
// system's reason for code.
std::string make_dir_reason(const std::string& name, const std::error_code& code) {
  namespace fs = std::filesystem;
  std::vector<fs::path> parts;
  for (const fs::path& part : fs::path(name))
    if (!part.empty()) parts.push_back(part);  // a closing '/' gives an empty last part
  fs::path prefix;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    prefix /= parts[k];
    std::error_code ec;
    const fs::file_status st = fs::status(prefix, ec);
    if (fs::exists(st) && !fs::is_directory(st))
      return (k + 1 == parts.size() ? std::string(trim(name)) : prefix.string()) + " exists and is not a directory";
  }
  return std::string(trim(name)) + ": " + code.message();
}

}  // namespace

void make_dir(const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(name, ec);
  // create_directories reports nothing when the directory exists already;
  // a regular file of that name is still an error.
  if (!ec && std::filesystem::is_directory(name, ec)) return;
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  log_all(free_line("Error - Could not create ", trim(name), " error code=", ec.value()));
  log_all(free_line(make_dir_reason(name, ec)));
  abort_run();
}

}  // namespace korvel
