// A named pipe in place of a file that a reader must refuse. Opening a pipe
// for reading waits for a writer: should the reader do so, the alarm set here
// ends the test's process after a while, so the test fails instead of
// hanging. Make it inside a ScratchDir, which removes it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

class NamedPipe {
 public:
  explicit NamedPipe(const std::string& path, unsigned seconds = 120) {
    // A death test's child finds the pipe its parent made.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) ADD_FAILURE() << "cannot make the pipe " << path;
    ::alarm(seconds);
  }
  ~NamedPipe() { ::alarm(0); }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;
};

}  // namespace testsupport
