// ranks: 4
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "amr/amr_commons.hpp"
#include "amr/timer.hpp"
#include "util/log.hpp"

using namespace korvel;

namespace {
// Resets the timer record and numbers the processes from 1, so that the 1-based rank matches the
// rmn and rmx columns; only process 1 writes the log.
void init_ids() {
  int rank, size;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  amr_commons.myid = rank + 1;
  amr_commons.ncpu = size;
  timer_m = {};
  set_log_process(amr_commons.myid == 1);
}
// Stores t in the timer slot that findit leaves selected in itimer, then clears itimer so that no
// timer stays selected for the next call.
void put(const char* label, double t) {
  findit(label);
  timer_m.time[timer_m.itimer - 1] = t;
  timer_m.itimer = 0;
}
}  // namespace

TEST(TimerSummary, StatisticsOverProcesses) {
  init_ids();
  const double io[] = {1.0, 2.0, 3.0, 6.0};
  // With 4 ranks the io times are 1, 2, 3 and 6: the minimum is on process 1, the maximum on
  // process 4, and the average is 3.
  const double t = io[amr_commons.myid - 1];
  put("io", t);
  put("hydro - godunov", 100.0 - t);  // every process totals 100 s
  testing::internal::CaptureStdout();
  output_timer(false, "");
  const std::string out = testing::internal::GetCapturedStdout();
  // Only process 1 prints the summary table; every other process must print nothing.
  if (amr_commons.myid == 1) {
    // std dev sqrt(3.5) = 1.871, std/av 0.624, 3 percent, min on 1, max on 4.
    EXPECT_NE(out.find("       1.000         3.000         6.000         1.871         0.624     3.0     1   4    io                      \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n     minimum       average       maximum  standard dev        std/av       %   rmn   rmx  TIMER\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("     100.000     100.0    TOTAL\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Inconsistent"), std::string::npos);
  } else {
    EXPECT_EQ(out, "");
  }
}

TEST(TimerSummary, UnequalTimerCountsDoNotHang) {
  init_ids();
  put("io", 5.0);
  // Process 3 holds two timers and the others hold one, which gives the minimum 1 and maximum 2 in
  // the error line.
  if (amr_commons.myid == 3) put("flag", 5.0);
  testing::internal::CaptureStdout();
  output_timer(false, "");
  const std::string out = testing::internal::GetCapturedStdout();
  if (amr_commons.myid == 1) {
    EXPECT_NE(out.find(" Error: Inconsistent number of timers on each rank. Min, max nr:           1           2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" Labels of timer on rank==1 :\n"), std::string::npos);
    EXPECT_NE(out.find("  1 io"), std::string::npos);
  }
  // Process 3 also prints its own labels, including the extra timer in slot 2.
  if (amr_commons.myid == 3) {
    EXPECT_NE(out.find(" Labels of timer on rank==           3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  2 flag"), std::string::npos) << out;
  }
}
