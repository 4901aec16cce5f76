// Named, mutually exclusive wall-clock timers, the timing summary, and the
// orderly end of a run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

enum class TimerCmd { Start, Stop };

// Timer state of this process; slots in order of first use.
struct TimerState {
  std::vector<std::string> labels;  // blank-padded to 72 characters
  std::vector<double> time;         // seconds accumulated
  std::vector<double> start;        // clock reading of the last start
  std::int32_t ntimer = 0;
  std::int32_t itimer = 0;  // running slot, 0 when none
  // Wall clock.
  bool clock_started = false;
  double tstart = 0.0;
  double offset = 0.0;
};

inline TimerState timer_m;

// Seconds since the first call (MPI wall clock, with a midnight roll-over).
double wallclock();
// Charges the running timer, makes label current, then starts it or stops timing.
void timer(std::string_view label, TimerCmd cmd);
// Makes the slot of label current, appending a slot when the label is new.
void findit(std::string_view label);
// Timing summary, to filename (written by process 1) when write_file, else to
// standard output. Collective.
void output_timer(bool write_file, const std::string& filename);

// Exit status of clean_stop.
inline constexpr int STOP_NORMAL = 0;
inline constexpr int STOP_ERROR = 1;

// The orderly, collective end of a run on this process: timing summary,
// release of the main arrays, end of MPI, exit with status (0 after a normal
// end, 1 when the run ends for an error that every process detected).
[[noreturn]] void clean_stop(int status);
// The end of a run for bad settings that every process read alike: each line
// printed in free format by process 1, then clean_stop(STOP_ERROR).
[[noreturn]] void stop_with(const std::vector<std::string>& lines);
// Collective: a fault that some processes may have found at a point every
// process reaches (what not empty there). When any did, the first of them
// prints what and every process ends the run in order (clean_stop with
// STOP_ERROR), so no process is left waiting and no abort is needed;
// otherwise it returns.
void stop_if_found(const std::string& what);

}  // namespace korvel
