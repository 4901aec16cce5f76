// Sequential binary files of framed records: each record is its payload
// between two 4-byte little-endian byte counts. Files are written under a
// temporary name in their directory and get their final name only when
// complete (commit), so a truncated file never carries a final name.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "util/farray.hpp"

namespace korvel {

static_assert(std::endian::native == std::endian::little, "record framing assumes a little-endian host");

class RecordFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The end of a run whose file could not be read or written: this process
// prints first_line (when not empty) and the error, and the run ends with
// status 1 (MPI abort).
[[noreturn]] void abort_on_file_error(const RecordFileError& e, const std::string& first_line = "");

// A file written under "<path>.tmp" and renamed to path by commit(). Without
// commit the temporary file is removed when the object goes away.
class AtomicFile {
 public:
  AtomicFile(std::string path, const char* mode);  // throws RecordFileError
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  void write(const void* data, std::size_t bytes);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // Flushes, closes and renames; the file is complete under its final name.
  void commit();
  const std::string& path() const { return path_; }
  const std::string& temp_path() const { return tmp_; }
  // Commit without renaming yet: the data is complete under temp_path().
  void close_pending();

 private:
  std::string path_, tmp_;
  std::FILE* f_ = nullptr;
  bool done_ = false;
};

// One piece of a record's payload.
struct RecordPiece {
  const void* data;
  std::size_t bytes;
};
struct RecordSlot {
  void* data;
  std::size_t bytes;
};

namespace detail {
template <class T>
RecordPiece piece(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return {&v, sizeof(T)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {v.data(), v.size()};
  } else if constexpr (requires { v.data(); v.size(); }) {
    using E = std::remove_cvref_t<decltype(*v.data())>;
    static_assert(std::is_arithmetic_v<E>);
    return {v.data(), static_cast<std::size_t>(v.size()) * sizeof(E)};
  } else {
    static_assert(sizeof(T) == 0, "unsupported record piece");
  }
}
template <class T>
RecordSlot slot(T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return {&v, sizeof(T)};
  } else if constexpr (requires { v.data(); v.size(); }) {
    using E = std::remove_cvref_t<decltype(*v.data())>;
    static_assert(std::is_arithmetic_v<E>);
    return {v.data(), static_cast<std::size_t>(v.size()) * sizeof(E)};
  } else {
    static_assert(sizeof(T) == 0, "unsupported record slot");
  }
}
}  // namespace detail

class RecordWriter {
 public:
  explicit RecordWriter(std::string path) : file_(std::move(path), "wb") {}
  // Writes one record holding the pieces in order: arithmetic scalars,
  // std::string (its bytes), and contiguous containers of numbers (vector,
  // span, Array1/2/3).
  template <class... A>
  void record(const A&... parts) {
    const RecordPiece p[] = {detail::piece(parts)...};
    write_pieces(p, sizeof...(A));
  }
  void write_pieces(const RecordPiece* p, std::size_t n);
  void commit() { file_.commit(); }
  AtomicFile& file() { return file_; }
  const std::string& path() const { return file_.path(); }

 private:
  AtomicFile file_;
  int nrec_ = 0;
};

class RecordReader {
 public:
  explicit RecordReader(std::string path);  // throws RecordFileError
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  // Reads the next record into the given slots; its length must be exactly
  // the slots' total size (checked on both counts before anything is read).
  template <class... A>
  void record(A&... parts) {
    const RecordSlot s[] = {detail::slot(parts)...};
    read_slots(s, sizeof...(A));
  }
  void read_slots(const RecordSlot* s, std::size_t n);
  // Reads the next record whatever its length.
  std::vector<char> raw_record();
  // Skips the next record.
  void skip();
  int records_read() const { return nrec_; }
  const std::string& path() const { return path_; }

 private:
  std::uint32_t open_record(std::size_t expected, bool check);
  void close_record(std::uint32_t len);
  [[noreturn]] void fail(const std::string& what) const;
  std::string path_;
  std::FILE* f_ = nullptr;
  int nrec_ = 0;
};

}  // namespace korvel
