// Resident memory from the process statistics and its log line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>


#include "amr/memory.hpp"
#include "util/farray.hpp"
#include "support/scratch_dir.hpp"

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

  const auto dir = testsupport::test_dir();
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

// Large arrays start as zero pages: resident memory follows what is
// touched, not the size asked for. Values start at zero, copies are deep and
// a reshape keeps the leading values.
TEST(Memory, ArraysBecomeResidentWhereTouched) {
  float before = 0.0f, sized = 0.0f, touched = 0.0f;
  const long n = 16L << 20;  // 128 MB of reals
  getmem(before);
  Array1<double> big(n);
  getmem(sized);
  EXPECT_EQ(big(1), 0.0);
  EXPECT_EQ(big(n), 0.0);
  for (long i = 1; i <= n / 2; i += 512) big(i) = 1.0;  // one store per page, first half
  getmem(touched);
  const float page_mb = 4096.0f / 1048576.0f;
  EXPECT_LT((sized - before) * page_mb, 8.0f);
  EXPECT_GT((touched - sized) * page_mb, 56.0f);
  EXPECT_LT((touched - sized) * page_mb, 72.0f);

  Array2<std::int32_t> a(100000, 3);
  a(7, 2) = 5;
  Array2<std::int32_t> b = a;
  b(7, 2) = 6;
  EXPECT_EQ(a(7, 2), 5);
  EXPECT_EQ(b(99999, 3), 0);
  a.reshape(200000, 2);
  EXPECT_EQ(a(7, 1), 0);
  EXPECT_EQ(a(100007, 1), 5);  // element 100007 of the storage, kept
  Array1<std::int32_t> c(1000);
  c(1000) = 3;
  c.reshape(10);
  c.reshape(1000);
  EXPECT_EQ(c(1000), 3);  // shrinking keeps the memory
}

}  // namespace
}  // namespace korvel
