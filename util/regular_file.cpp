#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvel {

bool input_present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

InputFile::InputFile(const std::string& path) {
  // Opened without waiting: a named pipe opens at once without a writer, and
  // the descriptor's own type is what is checked, so the file cannot be
  // swapped between the check and the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    state_ = err == ENOENT || err == ENOTDIR ? State::missing : State::unreadable;
    fault_ = std::strerror(err);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    fault_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    state_ = State::not_regular;
    fault_ = not_regular_file;
    return;
  }
  // Reads of a regular file never wait; the flag is cleared all the same so
  // that the stream sees an ordinary descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (f_ = ::fdopen(fd, "rb")) == nullptr) {
    fault_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  state_ = State::open;
}

InputFile::~InputFile() {
  if (f_) std::fclose(f_);
  std::free(line_);
}

std::FILE* InputFile::release() {
  std::FILE* f = f_;
  f_ = nullptr;
  return f;
}

std::string InputFile::size_fault(std::uint64_t most_bytes, std::string_view limit) const {
  struct stat st {};
  if (::fstat(::fileno(f_), &st) != 0) return std::string("it cannot be sized (") + std::strerror(errno) + ")";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= most_bytes) return {};
  return "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(most_bytes) + " " +
         std::string(limit);
}

std::string InputFile::read_within(std::string& text, std::uint64_t most_bytes, std::string_view limit) {
  if (std::string fault = size_fault(most_bytes, limit); !fault.empty()) return fault;
  // One byte past the bound is enough to tell a file that grew after it was
  // sized; the rest of it is never read.
  char buf[65536];
  std::uint64_t left = std::max(most_bytes, most_bytes + 1);  // no bound wraps to 0
  while (left > 0) {
    const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)), f_);
    if (n == 0) break;
    text.append(buf, n);
    left -= n;
  }
  if (std::ferror(f_) != 0) {
    fault_ = std::strerror(errno);
    return "it cannot be read (" + fault_ + ")";
  }
  if (left == 0) return "it holds more than the " + std::to_string(most_bytes) + " bytes " + std::string(limit);
  return {};
}

bool InputFile::read_line(std::string& line) {
  const ssize_t n = ::getline(&line_, &line_cap_, f_);
  if (n < 0) return false;
  line.assign(line_, static_cast<std::size_t>(n > 0 && line_[n - 1] == '\n' ? n - 1 : n));
  return true;
}

}  // namespace korvel
