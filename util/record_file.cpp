/*
 * Writes and reads sequential binary files in which each record is a 4-byte count, the payload,
 * then the same count again. RecordWriter sends every record through an AtomicFile, which writes
 * under "<path>.tmp" and takes the final name only on commit. RecordReader checks both counts of a
 * record, and the expected length when given, before reading any payload. Both classes number
 * records from 1 in nrec_ for their error messages.
 */
#include "util/record_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "util/log.hpp"
#include "util/mpi_util.hpp"
#include "util/regular_file.hpp"

namespace korvel {

void abort_on_file_error(const RecordFileError& e, const std::string& first_line) {
  if (!first_line.empty()) log_all(first_line);
  log_all(e.what());
  abort_run();
}

// tmp_ may use path_ because path_ is declared, and so initialised, first.
AtomicFile::AtomicFile(std::string path, const char* mode) : path_(std::move(path)), tmp_(path_ + ".tmp") {
  f_ = std::fopen(tmp_.c_str(), mode);
  if (!f_) throw RecordFileError("Cannot open file " + path_ + " for writing: " + std::strerror(errno));
}

AtomicFile::~AtomicFile() {
  if (f_) std::fclose(f_);
  // Every exit that did not finish commit, a failed rename included, removes the temporary file.
  if (!done_) std::remove(tmp_.c_str());
}

void AtomicFile::write(const void* data, std::size_t bytes) {
  // A zero-byte write returns early, so an empty piece never reaches fwrite.
  if (bytes == 0) return;
  if (std::fwrite(data, 1, bytes, f_) != bytes)
    throw RecordFileError("Error writing file " + path_ + ": " + std::strerror(errno));
}

void AtomicFile::close_pending() {
  if (!f_) return;
  // The file is closed even when the flush fails, and f_ is cleared before any throw, so the
  // destructor never closes it twice.
  const bool ok = std::fflush(f_) == 0;
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  if (!ok || !closed) throw RecordFileError("Error writing file " + path_ + ": " + std::strerror(errno));
}

void AtomicFile::commit() {
  close_pending();
  if (std::rename(tmp_.c_str(), path_.c_str()) != 0)
    throw RecordFileError("Cannot rename " + tmp_ + " to " + path_ + ": " + std::strerror(errno));
  // Set only after the rename succeeds; until then the destructor would remove the temporary file.
  done_ = true;
}

void RecordWriter::write_pieces(const RecordPiece* p, std::size_t n) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < n; ++k) total += p[k].bytes;
  // The record is counted before the size check, so the message numbers it from 1.
  ++nrec_;
  // Counts above 2^31 - 1 are refused, so each count written also fits a signed 32-bit integer.
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw RecordFileError("Record " + std::to_string(nrec_) + " of file " + path() + " is too large (" +
                          std::to_string(total) + " bytes)");
  const auto len = static_cast<std::uint32_t>(total);
  // The count is written in host order, which the header's static_assert fixes as little-endian.
  file_.write(&len, 4);
  for (std::size_t k = 0; k < n; ++k) file_.write(p[k].data, p[k].bytes);
  file_.write(&len, 4);
}

RecordReader::RecordReader(std::string path) : path_(std::move(path)) {
  InputFile in(path_);
  if (in.state() == InputFile::State::not_regular) fail(in.fault());
  if (!in.is_open()) throw RecordFileError("Cannot open file " + path_ + ": " + in.fault());
  f_ = in.release();
}

RecordReader::~RecordReader() {
  if (f_) std::fclose(f_);
}

void RecordReader::fail(const std::string& what) const {
  throw RecordFileError("Error reading file " + path_ + ", record " + std::to_string(nrec_) + ": " + what);
}

std::uint32_t RecordReader::open_record(std::size_t expected, bool check) {
  ++nrec_;
  std::uint32_t head = 0;
  // A missing or partial leading count is reported as end of file.
  if (std::fread(&head, 4, 1, f_) != 1) fail("end of file");
  if (check && head != expected)
    fail("record holds " + std::to_string(head) + " bytes, expected " + std::to_string(expected));
  // Check the closing count before trusting the length.
  const long pos = std::ftell(f_);
  std::uint32_t tail = 0;
  if (std::fseek(f_, static_cast<long>(head), SEEK_CUR) != 0 || std::fread(&tail, 4, 1, f_) != 1)
    fail("truncated record of " + std::to_string(head) + " bytes");
  if (tail != head)
    fail("byte counts differ (" + std::to_string(head) + " before, " + std::to_string(tail) + " after)");
  std::fseek(f_, pos, SEEK_SET);
  return head;
}

// Skips the trailing count, which open_record has already checked.
void RecordReader::close_record(std::uint32_t /*len*/) { std::fseek(f_, 4, SEEK_CUR); }

void RecordReader::read_slots(const RecordSlot* s, std::size_t n) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < n; ++k) total += s[k].bytes;
  // The record must be exactly the slots' total: an int32 and a double expect 12 bytes.
  const std::uint32_t len = open_record(total, true);
  for (std::size_t k = 0; k < n; ++k)
    if (s[k].bytes && std::fread(s[k].data, 1, s[k].bytes, f_) != s[k].bytes) fail("short read");
  close_record(len);
}

std::vector<char> RecordReader::raw_record() {
  // With no length check, a record of any size is accepted.
  const std::uint32_t len = open_record(0, false);
  std::vector<char> v(len);
  if (len && std::fread(v.data(), 1, len, f_) != len) fail("short read");
  close_record(len);
  return v;
}

void RecordReader::skip() {
  const std::uint32_t len = open_record(0, false);
  // open_record has checked both counts, so this seek lands on the trailing count.
  std::fseek(f_, static_cast<long>(len), SEEK_CUR);
  close_record(len);
}

}  // namespace korvel
