// The multigrid's safe mode kept with a snapshot: written and read back level
// by level, absent in snapshots written without it, refused when damaged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/records.hpp"
#include "amr/amr_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/safe_mode_file.hpp"
#include "support/named_pipe.hpp"
#include "support/scratch_dir.hpp"
#include "util/log.hpp"

namespace {

using namespace korvel;

void levels(int n) {
  reset_records();
  amr_commons.myid = amr_commons.ncpu = 1;
  set_log_process(true);
  poisson_commons.safe_mode = Array1<std::uint8_t>(n, 1, 0);
}

void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

TEST(SafeModeFile, WrittenLevelsComeBackAndOthersStayOff) {
  testsupport::ScratchDir dir;
  levels(8);
  poisson_commons.safe_mode(5) = 1;
  poisson_commons.safe_mode(8) = 1;
  output_safe_mode("s.txt");
  std::ifstream in("s.txt");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "# multigrid safe mode of each level (1: switched on by a stalled V-cycle)\n"
                 "nlevelmax 8\nsafe_mode 0 0 0 0 1 0 0 1\n");

  // The same run, and runs with fewer or more levels than the file.
  for (int n : {8, 6, 10}) {
    levels(n);
    poisson_commons.safe_mode(1) = 1;  // whatever was set is replaced
    read_safe_mode("s.txt");
    for (int l = 1; l <= n; ++l) EXPECT_EQ(poisson_commons.safe_mode(l), l == 5 || l == 8) << "level " << l << " of " << n;
  }
}

TEST(SafeModeFile, SnapshotWithoutTheFileStartsEveryLevelOffAndSaysSo) {
  testsupport::ScratchDir dir;
  levels(4);
  poisson_commons.safe_mode(2) = 1;
  testing::internal::CaptureStdout();
  read_safe_mode("missing.txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Restart without missing.txt (a snapshot older than it): the multigrid starts every level out of safe "
            "mode\n");
  for (int l = 1; l <= 4; ++l) EXPECT_EQ(poisson_commons.safe_mode(l), 0) << l;
}

// A named pipe or a directory in place of the file ends the run naming it,
// at once: reading a pipe would wait for a writer.
TEST(SafeModeFile, FileThatIsNotARegularFileEndsTheRunNamingIt) {
  testsupport::ScratchDir dir;
  testsupport::NamedPipe pipe("pipe.txt");
  std::filesystem::create_directory("dir.txt");
  for (const char* name : {"pipe.txt", "dir.txt"}) {
    levels(3);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the log is standard output
          read_safe_mode(name);
        },
        testing::ExitedWithCode(1), std::string(" Error reading ") + name + ": it is not a regular file\n")
        << name;
  }
}

TEST(SafeModeFile, DamagedFileEndsTheRunNamingIt) {
  const std::string head = "# multigrid safe mode of each level (1: switched on by a stalled V-cycle)\n";
  const struct {
    std::string text, says;
  } cases[] = {
      {"", "its first line is not \"# multigrid safe mode of each level \\(1: switched on by a stalled "
           "V-cycle\\)\"\n"},
      {head + "nlevelmax 0\nsafe_mode\n", "its second line should be nlevelmax and a level count from 1 to 100"},
      {head + "levels 3\nsafe_mode 0 0 0\n", "its second line should be nlevelmax"},
      {head + "nlevelmax 3\nmode 0 0 0\n", "its third line should start with safe_mode"},
      {head + "nlevelmax 3\nsafe_mode 0 1\n", "safe_mode should give 3 values of 0 or 1, level 3 has none or another"},
      {head + "nlevelmax 3\nsafe_mode 0 2 0\n", "safe_mode should give 3 values of 0 or 1, level 2 has none or another"},
      {head + "nlevelmax 3\nsafe_mode 0 0 0 1\n", "it holds more than 3 values"},
  };
  testsupport::ScratchDir dir;
  for (const auto& c : cases) {
    write("bad.txt", c.text);
    levels(3);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the log is standard output
          read_safe_mode("bad.txt");
        },
        testing::ExitedWithCode(1), " Error reading bad.txt: " + c.says)
        << c.text;
  }
}

}  // namespace
