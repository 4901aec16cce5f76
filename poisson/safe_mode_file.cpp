#include "poisson/safe_mode_file.hpp"

#include <cstdint>
#include <sstream>
#include <string>

#include "amr/amr_parameters.hpp"
#include "amr/timer.hpp"
#include "poisson/poisson_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/text_file.hpp"

namespace korvel {

namespace {

constexpr const char* heading = "# multigrid safe mode of each level (1: switched on by a stalled V-cycle)";
// The heading, a count and a flag per level, with room to spare.
constexpr std::uint64_t most_bytes = 4096 + 4 * MAXLEVEL;

// Parses the file's text into the levels' switches; returns what is wrong,
// or an empty text.
std::string parse(const std::string& text, Array1<std::uint8_t>& safe_mode) {
  std::istringstream in(text);
  std::string line, key;
  if (!std::getline(in, line) || line != heading) return "its first line is not \"" + std::string(heading) + "\"";
  long n = -1;
  if (!(in >> key >> n) || key != "nlevelmax" || n < 1 || n > MAXLEVEL)
    return "its second line should be nlevelmax and a level count from 1 to " + std::to_string(MAXLEVEL);
  if (!(in >> key) || key != "safe_mode") return "its third line should start with safe_mode";
  for (long l = 1; l <= n; ++l) {
    int v = -1;
    if (!(in >> v) || (v != 0 && v != 1))
      return "safe_mode should give " + std::to_string(n) + " values of 0 or 1, level " + std::to_string(l) +
             " has none or another";
    if (l <= safe_mode.size()) safe_mode(l) = static_cast<std::uint8_t>(v);
  }
  if (in >> key) return "it holds more than " + std::to_string(n) + " values";
  return {};
}

}  // namespace

std::string safe_mode_text() {
  const auto& pc = poisson_commons;
  std::string text = std::string(heading) + "\nnlevelmax " + std::to_string(pc.safe_mode.size()) + "\nsafe_mode";
  for (long l = 1; l <= pc.safe_mode.size(); ++l) text += pc.safe_mode(l) ? " 1" : " 0";
  return text + "\n";
}

void output_safe_mode(const std::string& filename) { write_text_file(filename, safe_mode_text()); }

void read_safe_mode(const std::string& filename) {
  auto& pc = poisson_commons;
  // A snapshot written before the switch was kept has no file: every level
  // starts off.
  Array1<std::uint8_t> levels(pc.safe_mode.size(), 1, 0);
  const SharedTextFile f =
      read_shared_text_file(filename, most_bytes, [&](const std::string& text) { return parse(text, levels); });
  stop_if_found(f.fault);
  if (!f.present)
    log(free_line("Restart without " + filename +
                  " (a snapshot older than it): the multigrid starts every level out of safe mode"));
  for (long l = 1; l <= pc.safe_mode.size(); ++l) pc.safe_mode(l) = levels(l);
}

}  // namespace korvel
