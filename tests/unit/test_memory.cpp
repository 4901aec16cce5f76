// Resident memory from the process statistics and its log line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "amr/memory.hpp"

namespace korvel {
namespace {

// Fields 3..52 of a statistics line whose resident set size (field 24) is 12345.
const std::string tail =
    " S 1 1234 1234 0 -1 4194560 1500 0 0 0 10 5 0 0 20 0 1 0 987654 123456789 12345 "
    "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0";

TEST(Memory, ResidentPagesFromStatisticsText) {
  EXPECT_EQ(getmem_text("4321 (korvel3d)" + tail + "\n"), 12345.0f);
  // A command name with blanks and parentheses shifts no field.
  EXPECT_EQ(getmem_text("4321 (my (odd) run 2)" + tail + "\n"), 12345.0f);
  // Only the first line counts.
  EXPECT_EQ(getmem_text("4321 (a)" + tail + "\nsecond line 1 2 3 ) 9 9\n"), 12345.0f);
  // Too few fields or no number: nothing sensible to report.
  EXPECT_EQ(getmem_text("4321 (korvel3d) S 1 2 3\n"), 0.0f);
  EXPECT_EQ(getmem_text("\n"), 0.0f);
}

TEST(Memory, EmptyReadIsReported) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(getmem_text(""), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Problem in checking free memory\n");
}

TEST(Memory, StatisticsFiles) {
  float pages = -1.0f;
  getmem(pages);  // this process, which certainly uses some memory
  EXPECT_GT(pages, 0.0f);

  const auto dir = std::filesystem::temp_directory_path() / ("korvel_mem_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  testing::internal::CaptureStdout();
  getmem(pages, dir / "missing");
  EXPECT_EQ(pages, 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // a missing file is silent

  { std::ofstream(dir / "empty"); }
  testing::internal::CaptureStdout();
  getmem(pages, dir / "empty");
  EXPECT_EQ(pages, 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Problem in checking free memory\n");

  { std::ofstream(dir / "stat") << "77 (k v)" << tail; }  // no final newline
  getmem(pages, dir / "stat");
  EXPECT_EQ(pages, 12345.0f);
  std::filesystem::remove_all(dir);
}

TEST(Memory, UsedMemoryLines) {
  const struct {
    float pages;
    const char* line;
  } cases[] = {
      {0.0f, ""},
      {0.25f, ""},                                   // exactly 1024 bytes: nothing
      {0.5f, " Used memory:      2.0 kB\n"},
      {256.0f, " Used memory:   1024.0 kB\n"},         // 1 MiB is not above 2^20
      {512.0f, " Used memory:      2.0 MB\n"},
      {262144.0f, " Used memory:   1024.0 MB\n"},      // 1 GiB is not above 2^30
      {300000.0f, " Used memory:    1.144 GB\n"},      // 1228800000 / 2^30 = 1.1444
      {1073741824.0f, " Used memory:    4.000 TB\n"},  // 2^42 bytes
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    writemem(c.pages);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.pages;
  }
}

}  // namespace
}  // namespace korvel
