// A reader run under a memory limit, inside a death test's statement: a
// file with a tail of several gigabytes (a hole, which costs no disk) cannot
// be read whole under the limit, so a reader that ends with its refusal
// shows that it refused the file without reading it.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

// Runs read with the log (standard output) sent to standard error, where a
// death test matches it, under a limit of 1 GB of address space; exits with
// status 0 when read returns.
template <class Read>
[[noreturn]] void read_under_a_memory_limit(Read&& read) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  rlimit lim;
  lim.rlim_cur = lim.rlim_max = rlim_t(1) << 30;
  setrlimit(RLIMIT_AS, &lim);
  read();
  std::exit(0);
}

}  // namespace testsupport
