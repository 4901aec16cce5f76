// Start of a run: MPI, the log header, the command line and every group of
// the parameter file, with derived settings and checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Reads the run's parameters on every process (collective); returns with
// identical settings everywhere, or ends the run with a message.
void read_params(int argc, char** argv);

// The restart number given as the second command-line argument, read as a
// free-form integer; nothing when the text is not an integer.
std::optional<int> parse_restart_arg(std::string_view text);

// Newest snapshot number n in [1, nrestart] whose run-information file
// exists (under dir), 0 when none; a snapshot gets that file last, once all
// its outputs are whole. Each newer snapshot folder passed over on the way
// gives one log line naming it and what it lacks.
struct RestartLookup {
  int found = 0;
  std::vector<std::string> passed_over;
};
RestartLookup find_restart(int nrestart, const std::string& dir = ".");

// Derivation and checks that run before the other subsystems' readers:
// output times, movie times, levels, capacities. Adds to nml_ok.
void derive_run_params(bool& nml_ok);
// Checks and level shifts that run after them. Adds to nml_ok; ends the run
// at once for a level or region count beyond the fixed limits, and with the
// collected errors or wrong light-cone angles.
void finish_run_params(bool& nml_ok);
// Prints each fault of the light-cone angles as a namelist error; false
// when there was one.
bool lightcone_settings_ok();
// Part of finish_run_params in sink runs: nsinkmax and the clouds of
// ir_cloud checked against what can be allocated and npartmax. Adds to nml_ok.
void check_sink_capacities(bool& nml_ok);

// Working values of the reader that are not kept as settings.
struct ReaderValues {
  double tend = 0.0, delta_tout = 0.0, aend = 0.0, delta_aout = 0.0;
  std::int32_t levelmax = -1;  // below 1: not given
  std::int64_t ngridtot = 0, nparttot = 0;
};
inline ReaderValues reader_values;

}  // namespace korvel
