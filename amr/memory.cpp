/*
 * Reads the resident set size of this process from a proc stat file, logs a page count in readable
 * units, and asks the system for physical memory. getmem opens the file and passes its whole text
 * to getmem_text, which parses only the first line and returns field 24 as a float page count.
 * writemem turns such a count into bytes at 4096 per page. Read and parse failures give 0 rather
 * than an error.
 */
#include "amr/memory.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "util/fformat.hpp"
#include "util/log.hpp"

namespace korvel {

std::uint64_t machine_memory() {
  // sysconf returns -1 when it cannot answer, so either count at or below zero gives 0 instead of
  // a wrapped product.
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

float getmem_text(std::string_view text) {
  if (text.empty()) {
    log(free_line("Problem in checking free memory"));
    return 0.0f;
  }
  // Without a newline, find gives npos and substr keeps the whole text.
  const std::string_view line = text.substr(0, text.find('\n'));
  // The command name (field 2, in parentheses) may itself hold blanks and
  // parentheses; the fields after the last ')' are fixed: state is the first
  // of them and the resident set size (field 24) the 22nd.
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return 0.0f;
  std::size_t pos = close + 1;
  std::string_view field;
  // Token 1 after ')' is field 3, the state, so the 22nd token is field 24; a line with fewer
  // tokens gives 0.
  for (int n = 0; n < 22; ++n) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return 0.0f;
    // The last token has no blank after it, so npos is clamped to the line's end.
    const auto end = std::min(line.find_first_of(" \t", pos), line.size());
    field = line.substr(pos, end - pos);
    pos = end;
  }
  std::int64_t pages = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), pages);
  // A token such as 12k parses only in part and is rejected, as are overflow and a non-number.
  if (ec != std::errc() || ptr != field.data() + field.size()) return 0.0f;
  return static_cast<float>(pages);
}

void getmem(float& outmem, const std::filesystem::path& statfile) {
  std::ifstream in(statfile);
  if (!in) {
    outmem = 0.0f;
    return;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  outmem = getmem_text(text);
}

void getmem(float& outmem) { getmem(outmem, "/proc/self/stat"); }

void writemem(float usedmem) {
  // 4-byte real arithmetic throughout.
  const float bytes = 4096.0f * usedmem;
  constexpr float kb = 1024.0f, mb = 1048576.0f, gb = 1073741824.0f, tb = 1099511627776.0f;
  if (bytes > tb) {
    log(fformat("(' Used memory:',F9.3,' TB')", bytes / tb));
  } else if (bytes > gb) {
    log(fformat("(' Used memory:',F9.3,' GB')", bytes / gb));
  } else if (bytes > mb) {
    log(fformat("(' Used memory:',F9.1,' MB')", bytes / mb));
  } else if (bytes > kb) {
    log(fformat("(' Used memory:',F9.1,' kB')", bytes / kb));
  }
}

}  // namespace korvel
