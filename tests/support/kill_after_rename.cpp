// Preloaded (LD_PRELOAD) into korvel3d by the run checks that stop a run at
// an exact moment, as a batch system's time limit would: right after the
// rename that gives a file whose path ends with $KORVEL_KILL_AFTER_RENAME
// its final name, the process kills itself with SIGKILL. Every other rename
// goes through untouched.
#include <dlfcn.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const int status = real(from, to);
  const char* want = std::getenv("KORVEL_KILL_AFTER_RENAME");
  if (status == 0 && want != nullptr && *want != '\0') {
    const std::size_t n = std::strlen(to), m = std::strlen(want);
    if (n >= m && std::strcmp(to + n - m, want) == 0) std::raise(SIGKILL);
  }
  return status;
}
