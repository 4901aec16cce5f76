/*
 * Named wall-clock timers that charge elapsed time to one labelled slot at a time, a per-process
 * or cross-process timing summary, and the collective end of a run. A label is padded and looked
 * up by findit, and timer charges the running slot before switching to it, reading wallclock for
 * every switch. The summary gathers each slot across processes, so every process must have created
 * its slots in the same order for the rows to match. clean_stop prints that summary and finalizes
 * MPI, which is why the stop paths must be reached by every process.
 */
#include "amr/timer.hpp"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

#include "amr/amr_commons.hpp"
#include "util/fformat.hpp"
#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/record_file.hpp"
#include "util/text.hpp"

namespace korvel {

namespace {
constexpr std::size_t label_len = 72;
const std::string dashes(68, '-');

// Reads 0 until MPI is initialized, so a wallclock call made before then fixes tstart at 0 and
// later readings are raw MPI_Wtime values.
double mpi_clock() {
  int started = 0;
  MPI_Initialized(&started);
  return started ? MPI_Wtime() : 0.0;
}
}  // namespace

double wallclock() {
  auto& tm = timer_m;
  const double now = mpi_clock();
  if (!tm.clock_started) {
    tm.clock_started = true;
    tm.tstart = now;
  }
  double value = now - tm.tstart + tm.offset;
  if (value < 0.0) {  // the clock restarted at midnight
    tm.offset += 86400.0;
    value += 86400.0;
  }
  return value;
}

// Lookup is a linear scan of padded labels, so "a" and "a " name the same slot; slots are numbered
// from 1, leaving itimer 0 free to mean that no timer runs.
void findit(std::string_view label) {
  auto& tm = timer_m;
  const std::string key = pad(label, label_len);
  for (std::int32_t i = 1; i <= tm.ntimer; ++i) {
    if (tm.labels[i - 1] == key) {
      tm.itimer = i;
      return;
    }
  }
  tm.labels.push_back(key);
  tm.time.push_back(0.0);
  tm.start.push_back(0.0);
  tm.ntimer += 1;
  tm.itimer = tm.ntimer;
}

// Charging the running slot before switching keeps timers mutually exclusive: start "a" at 1.0 s
// and then "b" at 3.0 s, and "a" gains 2.0 s. A Stop with a new label still appends its slot.
void timer(std::string_view label, TimerCmd cmd) {
  auto& tm = timer_m;
  const double now = wallclock();
  if (tm.itimer > 0) tm.time[tm.itimer - 1] += now - tm.start[tm.itimer - 1];
  findit(label);
  if (cmd == TimerCmd::Start)
    tm.start[tm.itimer - 1] = now;
  else
    tm.itimer = 0;
}

void output_timer(bool write_file, const std::string& filename) {
  const auto& tm = timer_m;
  const auto& a = amr_commons;
  const float threshold = 0.001f;

  // The tiny seed keeps the percentages finite when nothing has been timed.
  double total = double(1e-9f);
  for (double v : tm.time) total += v;

  // Process 1 writes to the file when asked, else everything goes to the log.
  std::string file_text;
  const bool to_file = write_file && a.myid == 1;
  auto emit = [&](const std::string& lines) {
    if (to_file) {
      file_text += lines;
      file_text += '\n';
    } else {
      log(lines);
    }
  };
  auto label24 = [](const std::string& l) { return l.substr(0, 24); };

  if (a.ncpu == 1) {
    emit(fformat("(/a,i7,a)", "     seconds         %    STEP (rank=", a.myid, ")"));
    for (std::int32_t i = 1; i <= tm.ntimer; ++i) {
      const double ti = tm.time[i - 1];
      if (ti / total > threshold) emit(fformat("(f12.3,4x,f6.1,4x,a24)", ti, 100.0 * ti / total, label24(tm.labels[i - 1])));
    }
    emit(fformat("(f12.3,4x,f6.1,4x,a)", total, 100.0f, "TOTAL"));
  } else {
    MPI_Barrier(MPI_COMM_WORLD);
    std::vector<std::int32_t> all_ntimer(static_cast<std::size_t>(a.ncpu), 0);
    MPI_Gather(&tm.ntimer, 1, MPI_INT32_T, all_ntimer.data(), 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    std::vector<std::int32_t> marks(static_cast<std::size_t>(a.ncpu), 0);
    // Only the first process whose slot count differs from process 1's is marked; after the
    // scatter it prints its own labels, to compare with those of process 1 above.
    if (a.myid == 1) {
      const auto [mn, mx] = std::minmax_element(all_ntimer.begin(), all_ntimer.end());
      if (*mn != *mx) {
        emit("");
        emit(free_line(dashes));
        emit(free_line("Error: Inconsistent number of timers on each rank. Min, max nr:", *mn, *mx));
        emit(free_line("Timing summary below can be misleading"));
        emit(free_line("Labels of timer on rank==1 :"));
        emit(free_line(dashes));
        for (std::int32_t i = 1; i <= tm.ntimer; ++i) emit(fformat("(i3,1x,a)", i, tm.labels[i - 1]));
      }
      for (std::size_t p = 0; p < all_ntimer.size(); ++p) {
        if (all_ntimer[p] != tm.ntimer) {
          marks[p] = 1;
          break;
        }
      }
      if (std::find(marks.begin(), marks.end(), 1) != marks.end()) sleep(1);
    }
    std::int32_t marked = 0;
    MPI_Scatter(marks.data(), 1, MPI_INT32_T, &marked, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    if (marked) {
      std::string out = "\n" + free_line("Labels of timer on rank==", a.myid) + "\n" + free_line(dashes) + "\n";
      for (std::int32_t i = 1; i <= tm.ntimer; ++i) out += fformat("(i3,1x,a)", i, tm.labels[i - 1]) + "\n";
      log_all(out);  // ends with the empty line
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // Percentages are taken against the mean over processes of each process's total.
    const double gtotal = allreduce(total, MPI_SUM) / a.ncpu;
    emit(free_line(dashes));
    emit(fformat("(/a)", "     minimum       average       maximum  standard dev        std/av       %   rmn   rmx  TIMER"));
    // Every process takes part in every gather, also for slots it does not
    // have (counted as 0), so unequal timer counts cannot hang the summary.
    const std::int32_t nmax = allreduce(tm.ntimer, MPI_MAX);
    std::vector<double> vtime(static_cast<std::size_t>(a.ncpu), 0.0);
    for (std::int32_t i = 1; i <= nmax; ++i) {
      const double mine = i <= tm.ntimer ? tm.time[i - 1] : 0.0;
      MPI_Gather(&mine, 1, MPI_DOUBLE, vtime.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
      if (a.myid != 1) continue;
      // rmn and rmx print as 1-based process numbers. Example: times 2 and 4 on two processes give
      // average 3, standard dev 1, std/av 0.333. The threshold test also keeps avtime above zero
      // for the std/av division.
      const auto imn = std::min_element(vtime.begin(), vtime.end()) - vtime.begin();
      const auto imx = std::max_element(vtime.begin(), vtime.end()) - vtime.begin();
      if (vtime[imx] / gtotal <= threshold) continue;
      double avtime = 0.0;
      for (double v : vtime) avtime += v;
      avtime /= a.ncpu;
      double var = 0.0;
      for (double v : vtime) var += (v - avtime) * (v - avtime);
      const double rmstime = std::sqrt(var / a.ncpu);
      const std::string label = i <= tm.ntimer ? tm.labels[i - 1] : pad("", label_len);
      emit(fformat("(5(f12.3,2x),f6.1,2x,2i4,4x,a24)", vtime[imn], avtime, vtime[imx], rmstime, rmstime / avtime,
                   100.0 * avtime / gtotal, static_cast<std::int32_t>(imn + 1), static_cast<std::int32_t>(imx + 1),
                   label24(label)));
    }
    emit(fformat("(f12.3,4x,f6.1,4x,a)", gtotal, 100.0f, "TOTAL"));
  }

  // The text goes out in one write through AtomicFile and is committed only after that write; a
  // RecordFileError ends in abort_on_file_error.
  if (to_file) {
    try {
      AtomicFile f(filename, "w");
      f.write(file_text);
      f.commit();
    } catch (const RecordFileError& e) {
      abort_on_file_error(e);
    }
  }
}

void stop_with(const std::vector<std::string>& lines) {
  for (const auto& l : lines) log(free_line(l));
  clean_stop(STOP_ERROR);
}

void stop_if_found(const std::string& what) {
  const std::int32_t none = std::numeric_limits<std::int32_t>::max();
  // Example: processes 3 and 5 pass a message, so the minimum is 3 and only process 3 prints it;
  // when none does, the minimum stays at the int32 maximum and every process returns.
  const std::int32_t first = allreduce<std::int32_t>(what.empty() ? none : amr_commons.myid, MPI_MIN);
  if (first == none) return;
  if (amr_commons.myid == first) log_all(what);
  clean_stop(STOP_ERROR);
}

// output_timer is collective, so every process must reach this call; Finalize is skipped when MPI
// has already been finalized.
void clean_stop(int status) {
  output_timer(false, "");
  int finished = 0;
  MPI_Finalized(&finished);
  if (!finished) MPI_Finalize();
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace korvel
