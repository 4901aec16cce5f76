// Command-line arguments of the benchmark programs. Each program lists its
// positional arguments, each with its meaning, its default and the values it
// allows (whole numbers in a range, or a few words):
//
//   const benchargs::Program kProgram{"bench_hydro", "Gas cell updates per second ...",
//                                     benchargs::Launch::any_processes,
//                                     {benchargs::number_arg("steps", "level steps timed", 5, 1, 10000)}};
//   int main(int argc, char** argv) {
//     const benchargs::Values args = benchargs::read_args(kProgram, argc, argv);
//     MPI_Init(&argc, &argv);
//     const int steps = args.number("steps");
//
// --help or -h prints the usage and ends the program with status 0; a bad
// argument (not a whole number, out of range, not one of the words, an
// unknown option, one too many) prints what is wrong and the usage and ends
// it with status 2. Both happen before MPI starts, so they take no time, and
// only the first process of a launch prints.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace benchargs {

// One positional argument: a whole number from lo to hi, or, when words is
// not empty, one of the words (then lo and hi are unused).
struct Arg {
  std::string name;
  std::string meaning;
  std::string fallback;  // the default, as it would be typed
  int lo = 0, hi = 0;
  std::vector<std::string> words;
};

inline Arg number_arg(std::string name, std::string meaning, int fallback, int lo, int hi) {
  return {std::move(name), std::move(meaning), std::to_string(fallback), lo, hi, {}};
}

inline Arg word_arg(std::string name, std::string meaning, std::string fallback, std::vector<std::string> words) {
  return {std::move(name), std::move(meaning), std::move(fallback), 0, 0, std::move(words)};
}

// How a program is started: on its own, without an MPI launcher; by the
// launcher on any number of processes; or by the launcher on one process
// only (such a program refuses more).
enum class Launch { alone, any_processes, one_process };

struct Program {
  std::string name;
  std::string purpose;  // what the program measures, one line
  Launch launch = Launch::any_processes;
  std::vector<Arg> args;
};

// The value of every argument of a program, the defaults filled in.
struct Values {
  struct Item {
    std::string name, text;  // text: the word, or the number as typed
    int number = 0;
  };
  std::vector<Item> items;
  // The value of the argument called name; a name the program does not
  // declare is a fault of the program and aborts it.
  int number(std::string_view name) const;
  const std::string& word(std::string_view name) const;
};

enum class Outcome { run, help, bad };

struct Parsed {
  Outcome outcome = Outcome::run;
  std::string error;  // for Outcome::bad: what is wrong, naming the argument
  Values values;      // for Outcome::run
};

// The arguments after the program's name, checked against its list. --help
// or -h anywhere asks for the usage; otherwise the first bad argument from
// the left is reported.
Parsed parse_args(const Program& program, const std::vector<std::string>& args);

// The usage text: the command line (with the launcher and its process
// count, for a program it starts), the purpose, for a program of one
// process a line saying so, and one line per argument with its meaning,
// default and allowed values.
std::string usage(const Program& program);

// Parses argv; on --help, -h or a bad argument prints (on the first process
// of a launch only) and exits, so call it before MPI_Init.
Values read_args(const Program& program, int argc, const char* const* argv);

}  // namespace benchargs
