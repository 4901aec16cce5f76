// The scratch directory of a test: a folder of its own in the temporary
// directory (TMPDIR, else /tmp), removed when the test ends.
//
// Its name is korvel_<suite>.<test>_<process id of the test's process>. A
// death test re-runs its test in a child process (the "threadsafe" style of
// the unit tests) whose exit skips every clean-up: the child takes its
// parent's process id, so it works in its parent's folder, and what it
// writes before it exits is what the parent checks afterwards. Removal is
// done by the process that runs the test, never by a child, from a listener
// that every test main installs (install_scratch_cleanup) at the start and
// at the end of each test, whether or not the test asked for the folder: a
// failed assertion, an early return or a folder named only inside a death
// test's statement leaves nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

// Set by install_scratch_cleanup: a folder nobody removes is never made.
inline bool scratch_cleanup_installed = false;

// The folder of a test run by process owner.
inline std::filesystem::path scratch_path(const testing::TestInfo& test, long owner) {
  std::string name = std::string("korvel_") + test.test_suite_name() + "." + test.name() + "_" +
                     std::to_string(owner);
  std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold slashes
  return std::filesystem::temp_directory_path() / name;
}

// The process that owns the folders of this process's tests: the parent of
// a death test's child, else this process.
inline long scratch_owner() {
  return testing::internal::InDeathTestChild() ? static_cast<long>(::getppid())
                                               : static_cast<long>(::getpid());
}

// The current test's folder, made on first use.
inline std::filesystem::path test_dir() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) throw std::logic_error("test_dir() outside a test");
  if (!scratch_cleanup_installed)
    throw std::logic_error("test_dir() in a test program whose main does not call install_scratch_cleanup()");
  const std::filesystem::path dir = scratch_path(*test, scratch_owner());
  std::filesystem::create_directories(dir);
  return dir;
}

// Removes the folder of each test before it starts (a folder left by an
// earlier process of the same id) and after it ends.
class ScratchCleanup : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& test) override { remove(test); }
  void OnTestEnd(const testing::TestInfo& test) override { remove(test); }

 private:
  static void remove(const testing::TestInfo& test) {
    if (testing::internal::InDeathTestChild()) return;
    const std::filesystem::path dir = scratch_path(test, scratch_owner());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) std::fprintf(stderr, "could not remove %s: %s\n", dir.c_str(), ec.message().c_str());
  }
};

// Called by a test main after InitGoogleTest.
inline void install_scratch_cleanup() {
  testing::UnitTest::GetInstance()->listeners().Append(new ScratchCleanup);
  scratch_cleanup_installed = true;
}

// The test's folder as the working directory while this lives.
class ScratchDir {
 public:
  ScratchDir() : old_(std::filesystem::current_path()), path_(test_dir()) {
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_, path_;
};

// The folder of process 0's test, shared by every process of an MPI test
// and their working directory while this lives. Made and left together
// (collective), so that process 0 removes it only after every process is
// done with it.
class SharedScratchDir {
 public:
  SharedScratchDir() : old_(std::filesystem::current_path()) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    long owner = scratch_owner();
    MPI_Bcast(&owner, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) throw std::logic_error("SharedScratchDir outside a test");
    path_ = rank == 0 ? test_dir() : scratch_path(*test, owner);
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(path_);
  }
  ~SharedScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  SharedScratchDir(const SharedScratchDir&) = delete;
  SharedScratchDir& operator=(const SharedScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_, path_;
};

}  // namespace testsupport
