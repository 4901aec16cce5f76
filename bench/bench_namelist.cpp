// Reading a namelist group with one key of many items, for two inputs:
//   list:    key = 'a', 'a', 'a', ...      (a text array)
//   opened:  key = a( a( a( ...            (each item looks like the start
//            of an indexed key, whose closing parenthesis never comes)
// For each, the time per item at 12,500 to 100,000 items; a reader linear in
// the input keeps it constant, so the last column (time at n over time at
// n/2) stays near 2.
//
//   bench_namelist
//
// The inputs are written to a scratch file of the program's own in the
// temporary directory (TMPDIR), removed at the end, also when a SIGTERM,
// SIGINT or SIGHUP stops the program.
#include <limits.h>  // PATH_MAX
#include <signal.h>
#include <stdlib.h>  // mkstemp
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/bench_args.hpp"
#include "util/namelist.hpp"

namespace {

const benchargs::Program kProgram{
    "bench_namelist",
    "Time per item of long namelist keys at 12,500 to 100,000 items (a linear reader keeps it constant).",
    benchargs::Launch::alone,
    {}};

using korvel::nml::Group;
using korvel::nml::NamelistFile;

// The signals that stop the program on a terminal or from a batch system.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The scratch file's path for the stop handler, which may only call
// async-signal-safe functions: written once, before the handler is set.
char g_scratch_path[PATH_MAX];

// Removes the scratch file, then stops the program by the same signal with
// its default action, so that the exit status still says which one.
extern "C" void remove_scratch_and_stop(int sig) {
  unlink(g_scratch_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Sets the stop handler for the stop signals this program was not told to
// ignore (a nohup run goes on at a hangup), or puts back the actions it
// replaced (restore).
void stop_handlers(bool restore) {
  static struct sigaction replaced[std::size(kStopSignals)];
  static bool handled[std::size(kStopSignals)];
  for (std::size_t k = 0; k < std::size(kStopSignals); ++k) {
    if (restore) {
      if (handled[k]) sigaction(kStopSignals[k], &replaced[k], nullptr);
      handled[k] = false;
      continue;
    }
    struct sigaction current {};
    sigaction(kStopSignals[k], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction stop {};
    stop.sa_handler = remove_scratch_and_stop;
    sigemptyset(&stop.sa_mask);
    for (int other : kStopSignals) sigaddset(&stop.sa_mask, other);
    handled[k] = sigaction(kStopSignals[k], &stop, &replaced[k]) == 0;
  }
}

// Holds the stop signals back while the scratch file and the handler are
// set up or taken down together, so that a stop never finds one without
// the other: a stop that came meanwhile acts once both are there, or gone.
class StopsBlocked {
 public:
  StopsBlocked() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : kStopSignals) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &saved_);
  }
  StopsBlocked(const StopsBlocked&) = delete;
  StopsBlocked& operator=(const StopsBlocked&) = delete;
  ~StopsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// A file made afresh under a new name in the temporary directory (TMPDIR,
// else /tmp), readable by this user only, and removed when it goes out of
// scope, however the program leaves it, a stop by a signal included (one
// scratch file at a time). mkstemp creates the name exclusively, so a link
// or a file already there (another copy of the program, a planted link) is
// never opened or written through.
class ScratchFile {
 public:
  ScratchFile() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string name = dir + "/bench_namelist.XXXXXX";
    // The handler's copy of the path must hold it whole.
    if (name.size() >= sizeof g_scratch_path)
      throw std::system_error(ENAMETOOLONG, std::generic_category(), "cannot create a scratch file in " + dir);
    // The file is made and the handler set together: a stop between them
    // comes after both.
    const StopsBlocked blocked;
    fd_ = mkstemp(name.data());
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create a scratch file in " + dir);
    path_ = std::move(name);
    std::memcpy(g_scratch_path, path_.c_str(), path_.size() + 1);
    stop_handlers(false);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    // The handler goes with the file, so that it never removes a name that
    // another program has made since.
    const StopsBlocked blocked;
    close(fd_);
    unlink(path_.c_str());
    stop_handlers(true);
  }

  const std::string& path() const { return path_; }

  // Replaces the content by text, through the descriptor made with the name.
  void write(const std::string& text) const {
    if (ftruncate(fd_, 0) != 0) fail("cannot empty");
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot write");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " the scratch file " + path_);
  }

  int fd_ = -1;
  std::string path_;
};

std::string group_text(const char* item, int n) {
  std::string s = "&grp key = ";
  for (int i = 0; i < n; ++i) s += item;
  s += "/\n";
  return s;
}

// Seconds to read the group once (best of a few reads).
double read_seconds(const std::string& path, int n) {
  double best = 1e30;
  for (int rep = 0; rep < 3; ++rep) {
    std::vector<std::string> values(static_cast<std::size_t>(n));
    Group g("grp");
    g.bind_text_array("key", values.data(), 1, n, 8);
    const auto t0 = std::chrono::steady_clock::now();
    const NamelistFile file(path);
    file.read(g);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  return best;
}

void run() {
  const ScratchFile scratch;
  struct Input {
    const char* name;
    const char* item;
  };
  const Input inputs[] = {{"list", "'a', "}, {"opened", "a( "}};
  std::printf("%-8s %10s %14s %14s\n", "input", "items", "ns per item", "t(n)/t(n/2)");
  for (const Input& in : inputs) {
    double previous = 0.0;
    for (int n = 12500; n <= 100000; n *= 2) {
      scratch.write(group_text(in.item, n));
      const double t = read_seconds(scratch.path(), n);
      if (previous > 0.0)
        std::printf("%-8s %10d %14.1f %14.2f\n", in.name, n, 1e9 * t / n, t / previous);
      else
        std::printf("%-8s %10d %14.1f %14s\n", in.name, n, 1e9 * t / n, "-");
      previous = t;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchargs::read_args(kProgram, argc, argv);
  // A reader's error (NamelistError) or a scratch file that cannot be made
  // or written ends the program with its message, the scratch file removed.
  try {
    run();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench_namelist: %s\n", e.what());
    return 1;
  }
  return 0;
}
