// A directory of its own for one test, removed when the test ends.
//
// A death test re-runs its test in a child process (the "threadsafe" style
// every test binary uses). The child works in its parent's directory, so that
// what the child writes before it exits is what the parent checks afterwards,
// and the parent's removal takes everything: the child neither wipes the
// directory when it starts nor removes it (it exits inside the checked
// statement).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

class ScratchDir {
 public:
  // base/<prefix><test name>_<pid of the test's own process>; with enter it
  // becomes the working directory until the end of the test.
  explicit ScratchDir(const std::string& prefix, bool enter = true,
                      const std::filesystem::path& base = std::filesystem::current_path())
      : old_(std::filesystem::current_path()), entered_(enter) {
    namespace fs = std::filesystem;
    const bool child = testing::internal::InDeathTestChild();
    const int owner = child ? getppid() : getpid();
    path_ = base / (prefix + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                    std::to_string(owner));
    if (!child) fs::remove_all(path_);
    fs::create_directories(path_);
    if (enter) fs::current_path(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    if (entered_) std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_, path_;
  bool entered_;
};

}  // namespace testsupport
