// The benchmark programs' argument parser against a table of command lines
// whose outcome is worked out by hand from the declared arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/bench_args.hpp"

namespace benchargs {
namespace {

// Two numbers (one with a negative lower end) and a word.
const Program kDemo{"demo",
                    "What demo measures.",
                    Launch::any_processes,
                    {number_arg("steps", "steps timed", 5, 1, 100), number_arg("level", "mesh level", 7, -2, 9),
                     word_arg("layout", "kernel layout", "plane", {"plane", "grid"})}};
const Program kNone{"none", "Takes nothing.", Launch::alone, {}};
const Program kSingle{"single", "What single measures.", Launch::one_process,
                      {number_arg("repeats", "repeats timed", 3, 1, 10)}};

struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  int steps = 0, level = 0;   // for Outcome::run
  std::string layout, error;  // layout for Outcome::run, error for Outcome::bad
};

Case run(std::vector<std::string> args, int steps, int level, std::string layout) {
  return {std::move(args), Outcome::run, steps, level, std::move(layout), ""};
}
Case bad(std::vector<std::string> args, std::string error) {
  return {std::move(args), Outcome::bad, 0, 0, "", std::move(error)};
}
Case help(std::vector<std::string> args) { return {std::move(args), Outcome::help, 0, 0, "", ""}; }

std::string shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " [" + a + "]";
  return s.empty() ? " (none)" : s;
}

TEST(BenchArgs, TableOfCommandLines) {
  const std::string too_many = "demo: too many arguments: '1' (demo takes at most 3: steps, level, layout)";
  const std::vector<Case> table = {
      // Defaults fill what is not given; values as typed, ends of the ranges included.
      run({}, 5, 7, "plane"),
      run({"3"}, 3, 7, "plane"),
      run({"1", "-2", "grid"}, 1, -2, "grid"),
      run({"100", "9"}, 100, 9, "plane"),
      run({"+8", "009"}, 8, 9, "plane"),
      run({"5", "-0"}, 5, 0, "plane"),
      // Not whole numbers.
      bad({"abc"}, "demo: steps 'abc' is not a whole number"),
      bad({"5.0"}, "demo: steps '5.0' is not a whole number"),
      bad({"1e3"}, "demo: steps '1e3' is not a whole number"),
      bad({"0x10"}, "demo: steps '0x10' is not a whole number"),
      bad({" 5"}, "demo: steps ' 5' is not a whole number"),
      bad({"5 "}, "demo: steps '5 ' is not a whole number"),
      bad({""}, "demo: steps '' is not a whole number"),
      bad({"+"}, "demo: steps '+' is not a whole number"),
      bad({"-"}, "demo: steps '-' is not a whole number"),
      bad({"help"}, "demo: steps 'help' is not a whole number"),
      // Out of range at either end, however many digits.
      bad({"0"}, "demo: steps '0' is out of range: 1 to 100"),
      bad({"101"}, "demo: steps '101' is out of range: 1 to 100"),
      bad({"-5"}, "demo: steps '-5' is out of range: 1 to 100"),
      bad({"99999999999999999999999"}, "demo: steps '99999999999999999999999' is out of range: 1 to 100"),
      bad({"5", "10"}, "demo: level '10' is out of range: -2 to 9"),
      bad({"5", "-3"}, "demo: level '-3' is out of range: -2 to 9"),
      // Words match exactly.
      bad({"5", "7", "Grid"}, "demo: layout 'Grid' is not one of plane, grid"),
      bad({"5", "7", "7"}, "demo: layout '7' is not one of plane, grid"),
      // One too many, options the programs do not have, the first fault from the left.
      bad({"5", "7", "plane", "1"}, too_many),
      bad({"5", "7", "grid", "1", "2"}, too_many),
      bad({"--steps=5"}, "demo: unknown option '--steps=5'"),
      bad({"--benchmark_filter=all"}, "demo: unknown option '--benchmark_filter=all'"),
      bad({"-help"}, "demo: unknown option '-help'"),
      bad({"--HELP"}, "demo: unknown option '--HELP'"),
      bad({"abc", "99"}, "demo: steps 'abc' is not a whole number"),
      bad({"5", "99", "x"}, "demo: level '99' is out of range: -2 to 9"),
      // --help or -h anywhere asks for the usage, whatever else is there.
      help({"--help"}),
      help({"-h"}),
      help({"abc", "-h"}),
      help({"5", "7", "plane", "1", "--help"}),
  };
  for (const Case& c : table) {
    const Parsed p = parse_args(kDemo, c.args);
    SCOPED_TRACE("arguments" + shown(c.args));
    ASSERT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.error, c.error);
    if (c.outcome != Outcome::run) continue;
    EXPECT_EQ(p.values.number("steps"), c.steps);
    EXPECT_EQ(p.values.number("level"), c.level);
    EXPECT_EQ(p.values.word("layout"), c.layout);
  }
}

TEST(BenchArgs, ProgramWithoutArguments) {
  EXPECT_EQ(parse_args(kNone, {}).outcome, Outcome::run);
  EXPECT_EQ(parse_args(kNone, {"-h"}).outcome, Outcome::help);
  const Parsed p = parse_args(kNone, {"1"});
  EXPECT_EQ(p.outcome, Outcome::bad);
  EXPECT_EQ(p.error, "none: too many arguments: '1' (none takes none)");
}

// The command line shows the launcher with the process count the program
// takes (none for a program started alone), and a program of one process
// says so before its arguments.
TEST(BenchArgs, UsageShowsLauncherAndEveryArgumentWithMeaningDefaultAndRange) {
  EXPECT_EQ(usage(kDemo),
            "usage: [mpirun -n N] demo [steps] [level] [layout]\n"
            "What demo measures.\n"
            "  steps       steps timed; default 5, range 1 to 100\n"
            "  level       mesh level; default 7, range -2 to 9\n"
            "  layout      kernel layout; default plane, one of plane, grid\n"
            "  -h, --help  print this and exit\n");
  EXPECT_EQ(usage(kNone),
            "usage: none\n"
            "Takes nothing.\n"
            "  -h, --help  print this and exit\n");
  EXPECT_EQ(usage(kSingle),
            "usage: [mpirun -n 1] single [repeats]\n"
            "What single measures.\n"
            "single runs on 1 process only.\n"
            "  repeats     repeats timed; default 3, range 1 to 10\n"
            "  -h, --help  print this and exit\n");
}

// read_args on a good command line returns the values (what it does with
// --help and bad arguments is checked on the built programs, tests/bench/).
TEST(BenchArgs, ReadArgsSkipsTheProgramName) {
  const char* argv[] = {"demo", "9"};
  const Values v = read_args(kDemo, 2, argv);
  EXPECT_EQ(v.number("steps"), 9);
  EXPECT_EQ(v.number("level"), 7);
  EXPECT_EQ(v.word("layout"), "plane");
}

}  // namespace
}  // namespace benchargs
