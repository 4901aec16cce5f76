/*
 * Turns SIGUSR1 into a snapshot request: the handler bumps a counter that the coarse step compares
 * with the requests it has already served.
 */
#include "control/output_signal.hpp"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "amr/amr_commons.hpp"

namespace korvel {

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the signal flag must be lock-free");

void output_signal(int /*signo*/) {
  // Only async-signal-safe operations: one direct write of the whole line.
  static const char line[] = " SIGNAL 10: Output will be written to disk during next main step.\n";
  if (amr_commons.myid == 1) {
    const ssize_t rc = ::write(STDOUT_FILENO, line, sizeof(line) - 1);
    (void)rc;
  }
  // A counter, not a flag: a signal arriving during a snapshot write still leaves a request for a
  // later step.
  snapshot_requests.output_now.fetch_add(1);
}

void install_output_signal() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = output_signal;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls resume rather than fail.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace korvel
