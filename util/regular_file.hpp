// Every file the program reads is opened here: only a regular file is
// opened, so that a named pipe, device, socket or directory in place of an
// input file is refused at once. Opening a named pipe for reading waits for a
// writer, which would hold a run for ever.
#pragma once

#include <cstdio>
#include <string>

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
  // Why the file is not open: not_regular_file, or the system's reason.
  const std::string& fault() const { return fault_; }

  std::FILE* file() const { return f_; }
  // Hands the open file to the caller, who closes it.
  std::FILE* release();

  // Appends the rest of the file to text; false on a read error.
  bool read_all(std::string& text);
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
