#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/named_pipe.hpp"
#include "support/scratch_dir.hpp"
#include "util/record_file.hpp"
#include "util/regular_file.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {
std::vector<unsigned char> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace

TEST(RecordFile, FramingIsLittleEndianCountsAroundPayload) {
  testsupport::ScratchDir dir;
  const fs::path p = dir.path() / "frame.out";
  {
    RecordWriter w(p.string());
    w.record(std::int32_t{7}, 2.5);
    w.commit();
  }
  const auto b = bytes_of(p);
  ASSERT_EQ(b.size(), 4u + 12u + 4u);
  EXPECT_EQ(b[0], 12);
  EXPECT_EQ(b[1] | b[2] | b[3], 0);
  EXPECT_EQ(b[4], 7);
  EXPECT_EQ(b[16], 12);
}

TEST(RecordFile, RoundTripOfScalarsArraysAndText) {
  testsupport::ScratchDir dir;
  const fs::path p = dir.path() / "round.out";
  Array1<double> xg(5, 1);
  for (long i = 1; i <= 5; ++i) xg(i) = 0.1 * i;
  std::vector<std::int32_t> ids{3, -1, 4};
  {
    RecordWriter w(p.string());
    w.record(std::int32_t{42});
    w.record(xg);
    w.record(std::string("hilbert "), ids);
    w.record();  // empty record
    w.commit();
  }
  RecordReader r(p.string());
  std::int32_t n = 0;
  r.record(n);
  EXPECT_EQ(n, 42);
  Array1<double> back(5, 1);
  r.record(back);
  for (long i = 1; i <= 5; ++i) EXPECT_EQ(back(i), 0.1 * i);
  const auto raw = r.raw_record();
  ASSERT_EQ(raw.size(), 8u + 12u);
  EXPECT_EQ(std::string(raw.data(), 8), "hilbert ");
  r.record();
  EXPECT_EQ(r.records_read(), 4);
}

TEST(RecordFile, ReaderRefusesMismatchesNamingFileAndRecord) {
  testsupport::ScratchDir dir;
  const fs::path p = dir.path() / "bad.out";
  {
    RecordWriter w(p.string());
    w.record(std::int32_t{1});
    w.record(1.0, 2.0);
    w.commit();
  }
  struct Case {
    const char* what;
    std::function<void(RecordReader&)> read;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"expected size", [](RecordReader& r) { double d; r.record(d); }, "record 1: record holds 4 bytes, expected 8"},
      {"end of file", [](RecordReader& r) { r.skip(); r.skip(); r.skip(); }, "record 3: end of file"},
  };
  for (const auto& c : cases) {
    RecordReader r(p.string());
    try {
      c.read(r);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RecordFileError& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
  // A corrupted closing count, then a payload cut short.
  const auto good = bytes_of(p);
  auto write_bytes = [&](const std::vector<unsigned char>& b, std::size_t n) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(n));
  };
  auto bad = good;
  bad[4 + 4] = 99;
  write_bytes(bad, bad.size());
  {
    RecordReader r(p.string());
    std::int32_t n;
    try {
      r.record(n);
      ADD_FAILURE() << "corrupted count accepted";
    } catch (const RecordFileError& e) {
      EXPECT_NE(std::string(e.what()).find("byte counts differ"), std::string::npos) << e.what();
    }
  }
  write_bytes(good, good.size() - 6);
  {
    RecordReader r(p.string());
    std::int32_t n;
    r.record(n);
    double d[2];
    std::span<double> s(d, 2);
    EXPECT_THROW(r.record(s), RecordFileError);
  }
}

TEST(RecordFile, UncommittedFileNeverTakesItsFinalName) {
  testsupport::ScratchDir dir;
  const fs::path p = dir.path() / "partial.out";
  fs::remove(p);
  {
    RecordWriter w(p.string());
    w.record(1.0);
    EXPECT_TRUE(fs::exists(p.string() + ".tmp"));
    EXPECT_FALSE(fs::exists(p));
  }  // abandoned: e.g. an error while writing a snapshot
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
  EXPECT_THROW(RecordReader(p.string()), RecordFileError);
  EXPECT_THROW(RecordWriter((p.parent_path() / "no_such_dir" / "x.out").string()), RecordFileError);
}

// A named pipe or a directory in place of a record file is refused at once,
// naming the file; a missing file is an error of its own.
TEST(RecordFile, OnlyARegularFileIsRead) {
  testsupport::ScratchDir dir;
  testsupport::NamedPipe pipe("pipe.out");
  fs::create_directory("dir.out");
  const struct {
    const char *name, *says;
  } cases[] = {
      {"pipe.out", "Error reading file pipe.out, record 0: not a regular file"},
      {"dir.out", "Error reading file dir.out, record 0: not a regular file"},
      {"none.out", "Cannot open file none.out: No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      RecordReader r(c.name);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RecordFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
}

// Lines as std::getline gives them: without their newline, the last one
// also without, blank lines kept, a carriage return left in place.
TEST(InputFile, ReadsLinesAsTheyAre) {
  testsupport::ScratchDir dir;
  std::ofstream("t.txt", std::ios::binary) << "one\n\n" + std::string(70000, 'x') + "\r\nlast";
  InputFile in("t.txt");
  ASSERT_TRUE(in.is_open()) << in.fault();
  std::vector<std::string> lines;
  for (std::string line; in.read_line(line);) lines.push_back(line);
  EXPECT_FALSE(in.error());
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", std::string(70000, 'x') + "\r", "last"}));
}

// A file read whole is sized first: one at its bound is read, one a byte
// longer is refused naming its size, and a tail of 8 GB (a hole) is refused
// unread. /proc/self/status, whose size reads as 0, stands for a file that
// grew after it was sized: the read stops one byte past the bound.
TEST(InputFile, ReadWithinItsBound) {
  testsupport::ScratchDir dir;
  std::ofstream("f100", std::ios::binary) << std::string(99, 'a') + "\n";
  std::ofstream("empty", std::ios::binary) << "";
  std::ofstream("sparse", std::ios::binary) << "a\n";
  ASSERT_EQ(truncate("sparse", off_t(8) << 30), 0);
  const struct {
    const char* name;
    std::uint64_t most;
    std::string says;
    std::size_t kept;  // bytes in text afterwards
  } cases[] = {
      {"f100", 100, "", 100},
      {"f100", 1000, "", 100},
      {"empty", 0, "", 0},
      {"f100", 99, "it holds 100 bytes, more than the 99 a test file may hold", 0},
      {"sparse", 1 << 20, "it holds 8589934592 bytes, more than the 1048576 a test file may hold", 0},
      {"/proc/self/status", 16, "it holds more than the 16 bytes a test file may hold", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.most));
    InputFile in(c.name);
    ASSERT_TRUE(in.is_open()) << in.fault();
    std::string text;
    EXPECT_EQ(in.read_within(text, c.most, "a test file may hold"), c.says);
    EXPECT_EQ(text.size(), c.kept);
    if (c.says.empty()) {
      const std::vector<unsigned char> whole = bytes_of(c.name);
      EXPECT_EQ(text, std::string(whole.begin(), whole.end()));
    }
    EXPECT_FALSE(in.error());
  }
}
