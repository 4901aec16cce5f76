// Main of the MPI tests: every process runs every test; process 1 reports
// through gtest's printer, the others print only their failures, prefixed
// with their process number. The run fails when any process fails.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "amr/virtual_boundaries.hpp"
#include "support/scratch_dir.hpp"

namespace {
class FailurePrinter : public ::testing::EmptyTestEventListener {
 public:
  explicit FailurePrinter(int myid) : myid_(myid) {}
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (r.failed())
      std::fprintf(stderr, "[process %d] %s:%d: %s\n", myid_,
                   r.file_name() ? r.file_name() : "?", r.line_number(), r.summary());
  }
 private:
  int myid_;
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Each test's scratch folders go when the test ends.
  testsupport::install_scratch_cleanup();
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter(rank + 1));
  }
  // KORVEL_SYNC_SENDS in the environment makes the exchange sends synchronous
  // (amr_commons default), which shows that no exchange relies on MPI buffering.
  int rc = RUN_ALL_TESTS();
  int any = 0;
  MPI_Allreduce(&rc, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return any;
}
