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
// temporary directory (TMPDIR), removed at the end.
#include <stdlib.h>  // mkstemp
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

// A file made afresh under a new name in the temporary directory (TMPDIR,
// else /tmp), readable by this user only, and removed when it goes out of
// scope, however the program leaves it. mkstemp creates the name
// exclusively, so a link or a file already there (another copy of the
// program, a planted link) is never opened or written through.
class ScratchFile {
 public:
  ScratchFile() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string name = dir + "/bench_namelist.XXXXXX";
    fd_ = mkstemp(name.data());
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create a scratch file in " + dir);
    path_ = std::move(name);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    close(fd_);
    unlink(path_.c_str());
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
