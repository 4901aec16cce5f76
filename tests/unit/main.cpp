// Unit tests run as a single MPI process, so code that asks MPI for the
// process number or the clock works as in a one-process run.
#include <gtest/gtest.h>
#include <mpi.h>

#include "support/scratch_dir.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Each test's scratch folder goes when the test ends.
  testsupport::install_scratch_cleanup();
  // Death tests re-run this binary instead of forking a process that
  // already started MPI. The child replays its test up to the statement that
  // ends it, so a test must not hold standard output captured across a death
  // test: gtest's capture file, always in /tmp whatever TMPDIR says, is
  // removed only by GetCapturedStdout, which the child never reaches.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MPI_Init(&argc, &argv);
  const int rc = RUN_ALL_TESTS();
  MPI_Finalize();
  return rc;
}
