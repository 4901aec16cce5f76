#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <unistd.h>
#include <fstream>
#include <vector>

#include "util/record_file.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {
fs::path scratch(const char* name) {
  return testsupport::test_dir() / name;
}
std::vector<unsigned char> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace

TEST(RecordFile, FramingIsLittleEndianCountsAroundPayload) {
  const auto p = scratch("frame.out");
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
  const auto p = scratch("round.out");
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
  const auto p = scratch("bad.out");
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
  const auto p = scratch("partial.out");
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
