// The star event log on a disk that fills: the rows of a call are buffered
// and reach the disk when the writer closes the log, so a full disk shows
// there (or at a row, once the buffer is full). Either way the run ends with
// status 1 and the message names the file. /dev/full stands in for a full
// disk: it takes every open and refuses every write with ENOSPC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "amr/run_state.hpp"
#include "particles/pm_commons.hpp"
#include "stars/star_log.hpp"
#include "tests/support/scratch_dir.hpp"

using namespace korvel;
namespace fs = std::filesystem;

TEST(StarLog, FullDiskEndsTheRunNamingTheFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  testsupport::ScratchDir scratch;
  run_state = {};
  pm_commons = {};
  run_state.ifout = 4;
  fs::create_directories("output_00003");
  const std::string name = star_log_name(3);
  ASSERT_EQ(name, "output_00003/stars_00003.out00001");
  // A death test's child runs the test again in the same directory.
  if (!fs::is_symlink(name)) fs::create_symlink("/dev/full", name);
  const std::string message = "Error writing file " + name + ": No space left on device";
  StarEvent e;
  e.kind = 1;
  e.id = 7;
  // A fresh file (the header only), a file appended to, and rows enough to
  // fill the write buffer before the close.
  for (int rows : {0, 1, 1000}) {
    SCOPED_TRACE(rows);
    pm_commons.star_log_interval = rows == 1 ? 3 : 0;
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          StarLog out = open_star_log();
          for (int r = 0; r < rows; ++r) write_star_event(out, e);
          close_star_log(out);
        },
        ::testing::ExitedWithCode(1), message);
  }
  // The same calls on a disk with room write the header and the rows.
  fs::remove(name);
  pm_commons.star_log_interval = 0;
  StarLog out = open_star_log();
  write_star_event(out, e);
  close_star_log(out);
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(fs::file_size(name), star_log_header().size() + 1 + star_log_row(e).size() + 1);
}
