// Reading a namelist group with one key of many items, for two inputs:
//   list:    key = 'a', 'a', 'a', ...      (a text array)
//   opened:  key = a( a( a( ...            (each item looks like the start
//            of an indexed key, whose closing parenthesis never comes)
// For each, the time per item at 12,500 to 100,000 items; a reader linear in
// the input keeps it constant, so the last column (time at n over time at
// n/2) stays near 2.
//
//   bench_namelist
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_args.hpp"
#include "util/namelist.hpp"

namespace {

const benchargs::Program kProgram{
    "bench_namelist",
    "Time per item of long namelist keys at 12,500 to 100,000 items (a linear reader keeps it constant).",
    false,
    {}};

using korvel::nml::Group;
using korvel::nml::NamelistFile;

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

}  // namespace

int main(int argc, char** argv) {
  benchargs::read_args(kProgram, argc, argv);
  const std::string path = (std::filesystem::temp_directory_path() / "bench_namelist.nml").string();
  struct Input {
    const char* name;
    const char* item;
  };
  const Input inputs[] = {{"list", "'a', "}, {"opened", "a( "}};
  std::printf("%-8s %10s %14s %14s\n", "input", "items", "ns per item", "t(n)/t(n/2)");
  for (const Input& in : inputs) {
    double previous = 0.0;
    for (int n = 12500; n <= 100000; n *= 2) {
      {
        std::ofstream f(path, std::ios::binary);
        f << group_text(in.item, n);
      }
      const double t = read_seconds(path, n);
      if (previous > 0.0)
        std::printf("%-8s %10d %14.1f %14.2f\n", in.name, n, 1e9 * t / n, t / previous);
      else
        std::printf("%-8s %10d %14.1f %14s\n", in.name, n, 1e9 * t / n, "-");
      previous = t;
    }
  }
  std::filesystem::remove(path);
  return 0;
}
