/*
 * Tests the section timers kept in the shared record timer_m. Starting a timer charges the time
 * since the last switch to the timer then running (itimer, a 1-based slot, 0 when none runs), and
 * findit finds or adds a slot by its label. The summary printed by output_timer and the exit
 * status of clean_stop are checked as exact output.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "amr/timer.hpp"

using namespace korvel;

namespace {
// Busy-waits 1e-4 s of wall time so that the timer being charged gets a nonzero time.
void spin() {
  const double t0 = MPI_Wtime();
  while (MPI_Wtime() - t0 < 1e-4) {
  }
}
}  // namespace

TEST(Timer, StartingOneTimerChargesTheRunningOne) {
  timer("rho", TimerCmd::Start);
  spin();
  timer("poisson", TimerCmd::Start);
  ASSERT_EQ(timer_m.ntimer, 2);
  EXPECT_GT(timer_m.time[0], 0.0);
  EXPECT_EQ(timer_m.time[1], 0.0);
  EXPECT_EQ(timer_m.itimer, 2);
  spin();
  timer("rho", TimerCmd::Stop);  // charges poisson, reuses the slot of rho
  EXPECT_EQ(timer_m.ntimer, 2);
  EXPECT_EQ(timer_m.itimer, 0);
  EXPECT_GT(timer_m.time[1], 0.0);
  const double rho = timer_m.time[0];
  spin();
  timer("io", TimerCmd::Start);  // nothing runs: nothing is charged
  EXPECT_EQ(timer_m.time[0], rho);
  EXPECT_EQ(timer_m.labels[2], "io" + std::string(70, ' '));
  // Labels are kept at 72 characters: a longer one is cut.
  findit(std::string(80, 'x'));
  EXPECT_EQ(timer_m.labels[3], std::string(72, 'x'));
  // Cut to 72 characters this equals the label of slot 4, so no new slot is made.
  findit(std::string(72, 'x') + "yy");
  EXPECT_EQ(timer_m.ntimer, 4);
}

TEST(Timer, SingleProcessSummary) {
  auto put = [](const char* label, double t) {
    findit(label);
    // findit leaves itimer at the found slot, so itimer - 1 is that slot's 0-based time index.
    timer_m.time[timer_m.itimer - 1] = t;
  };
  put("io", 1.0);
  put("a label longer than twenty-four characters", 3.0);
  put("tiny", 0.0001);  // below 0.1 percent: hidden, but counted in the total
  // With no timer running, printing charges nothing to any slot.
  timer_m.itimer = 0;
  testing::internal::CaptureStdout();
  output_timer(false, "");
  const std::string out = testing::internal::GetCapturedStdout();
  // Total 1 + 3 + 0.0001 prints as 4.000; tiny is 0.0025 percent and is hidden. Labels are cut to
  // 24 characters.
  const std::string expected =
      "\n"
      "     seconds         %    STEP (rank=      1)\n"
      "       1.000      25.0    io                      \n"
      "       3.000      75.0    a label longer than twen\n"
      "       4.000     100.0    TOTAL\n";
  EXPECT_EQ(out, expected);
}

TEST(Timer, SummaryWithoutTimers) {
  testing::internal::CaptureStdout();
  output_timer(false, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n     seconds         %    STEP (rank=      1)\n       0.000     100.0    TOTAL\n");
}

TEST(Timer, CleanStopExitStatus) {
  EXPECT_EXIT(clean_stop(STOP_ERROR), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(clean_stop(STOP_NORMAL), testing::ExitedWithCode(0), "");
}
