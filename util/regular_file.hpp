// Every file the program reads is opened here: only a regular file is
// opened, so that a named pipe, device, socket or directory in place of an
// input file is refused at once. Opening a named pipe for reading waits for a
// writer, which would hold a run for ever.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace korvel {

// The reason a reader gives for a name that is not a regular file.
inline constexpr const char* not_regular_file = "not a regular file";

// Whether anything has the name: a file, or a named pipe, directory or other
// non-file that opening refuses. Readers of optional inputs test this, not
// whether the name is a regular file, so that a non-file in place of an
// input is refused naming it instead of being taken for an absent file.
bool input_present(const std::string& path);

class InputFile {
 public:
  enum class State { open, missing, not_regular, unreadable };

  // Opens path for reading (binary) when it names a regular file, following
  // symbolic links. Never waits and never throws.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  State state() const { return state_; }
  bool is_open() const { return state_ == State::open; }
  // No file has the name: the case a reader of an optional file treats as
  // absent.
  bool missing() const { return state_ == State::missing; }
  // Why the file is not open: not_regular_file, or the system's reason; or,
  // after read_within met a read error (error()), the system's reason for it.
  const std::string& fault() const { return fault_; }

  std::FILE* file() const { return f_; }
  // Hands the open file to the caller, who closes it.
  std::FILE* release();

  // A text file read whole is sized first, so that a file far longer than
  // any of its kind (a stray tail of gigabytes) is refused without reading
  // it. limit says whose bound most_bytes is and ends the reason: "a run
  // writes at most", "a parameter file may hold".
  //
  // Why the file is too long to read: "it holds N bytes, more than the M
  // <limit>", or an empty text when it holds at most most_bytes.
  std::string size_fault(std::uint64_t most_bytes, std::string_view limit) const;
  // Reads the whole file into text when it holds at most most_bytes (read
  // from where the file stands, which is its start for a file just opened)
  // and returns an empty text; else returns why it was not read: its size,
  // "it cannot be read (<reason>)", or "it holds more than the M bytes
  // <limit>" when it grew past the bound after it was sized.
  std::string read_within(std::string& text, std::uint64_t most_bytes, std::string_view limit);
  // Reads the next line without its newline; false at the end of the file
  // or on a read error (error() tells which).
  bool read_line(std::string& line);
  bool error() const { return f_ != nullptr && std::ferror(f_) != 0; }

 private:
  std::FILE* f_ = nullptr;
  char* line_ = nullptr;  // read_line's buffer, grown as lines need
  std::size_t line_cap_ = 0;
  State state_ = State::unreadable;
  std::string fault_;
};

}  // namespace korvel
