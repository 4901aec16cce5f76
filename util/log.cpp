/*
 * Sends log text to standard output and flushes after every write; log and log_raw write only
 * while the process flag is set, whereas log_all always writes.
 */
#include "util/log.hpp"

#include <cstdio>

namespace korvel {

namespace {
// Starts true, so every process writes until set_log_process(false) is called.
bool g_log_process = true;

void put(std::string_view text, bool newline) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (newline) std::fputc('\n', stdout);
  std::fflush(stdout);
}
}  // namespace

bool log_process() { return g_log_process; }
void set_log_process(bool writes) { g_log_process = writes; }

void log(std::string_view lines) {
  if (g_log_process) put(lines, true);
}
void log_all(std::string_view lines) { put(lines, true); }
void log_raw(std::string_view text) {
  if (g_log_process) put(text, false);
}

}  // namespace korvel
