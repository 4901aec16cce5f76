/*
 * Checks a benchmark program's positional arguments against its declared list, builds its usage
 * text, and in read_args turns help or a bad argument into printed text and an exit. parse_args
 * first validates every default, then looks for a help flag anywhere, then checks the given
 * arguments from the left with check_value, and finally fills in the defaults of the rest. The
 * result holds one item per declared argument, in declared order. Values::number and Values::word
 * look these items up by name through find. Since all of this runs before MPI starts,
 * first_process picks the printing process from the launcher's environment variables.
 */
#include "bench/bench_args.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace benchargs {

namespace {

// A whole number with an optional sign and nothing else around it; values
// beyond any range stop growing, so that they still read as out of range.
std::optional<long long> whole_number(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // A lone sign and the empty string both end here with no digits, so neither counts as a number.
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // The cap keeps v * 10 far inside long long, so the value cannot overflow; being above any
    // int, a capped value still fails the lo to hi check of an int range.
    v = std::min(v * 10 + (s[i] - '0'), 1LL << 40);
  }
  return negative ? -v : v;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string word_list(const std::vector<std::string>& words) {
  std::string s;
  // Joins the words with ", " between them: {"a", "b"} gives "a, b".
  for (const std::string& w : words) s += (s.empty() ? "" : ", ") + w;
  return s;
}

// Checks text as a value of arg: the value, or the message naming it.
std::optional<std::string> check_value(const Arg& arg, const std::string& text, Values::Item& item) {
  // The text is kept for every argument, and number stays 0 for word arguments; word() returns
  // this text.
  item = {arg.name, text, 0};
  if (!arg.words.empty()) {
    if (std::find(arg.words.begin(), arg.words.end(), text) == arg.words.end())
      return arg.name + " " + quoted(text) + " is not one of " + word_list(arg.words);
    return std::nullopt;
  }
  const std::optional<long long> v = whole_number(text);
  if (!v) return arg.name + " " + quoted(text) + " is not a whole number";
  if (*v < arg.lo || *v > arg.hi)
    return arg.name + " " + quoted(text) + " is out of range: " + std::to_string(arg.lo) + " to " +
           std::to_string(arg.hi);
  // The range check just above keeps *v between two int bounds, so the narrowing keeps its value.
  item.number = static_cast<int>(*v);
  return std::nullopt;
}

const Values::Item& find(const Values& values, std::string_view name) {
  for (const Values::Item& item : values.items)
    if (item.name == name) return item;
  // An unknown name is a fault of the calling program, not of the user, so it aborts rather than
  // reporting through Outcome::bad.
  std::fprintf(stderr, "benchmark fault: no argument called %.*s\n", int(name.size()), name.data());
  std::abort();
}

// The first process of a launch, by the rank the launcher (Open MPI, PMIx,
// MPICH's Hydra) gives each process before MPI starts; any process when
// started alone.
bool first_process() {
  // The variables are tried in this order; the first that is set decides, and only the exact text
  // "0" counts as the first process.
  for (const char* var : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"})
    if (const char* rank = std::getenv(var)) return std::string_view(rank) == "0";
  return true;
}

}  // namespace

int Values::number(std::string_view name) const { return find(*this, name).number; }

const std::string& Values::word(std::string_view name) const { return find(*this, name).text; }

Parsed parse_args(const Program& program, const std::vector<std::string>& args) {
  // A default the program cannot take is a fault of the program.
  for (const Arg& arg : program.args) {
    Values::Item item;
    // Defaults are checked on every call, before any user text, so the defaults filled in at the
    // end have already passed.
    if (const auto error = check_value(arg, arg.fallback, item)) {
      std::fprintf(stderr, "benchmark fault: %s: the default of %s\n", program.name.c_str(), error->c_str());
      std::abort();
    }
  }
  Parsed out;
  // A help flag wins even when an earlier argument is bad.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      out.outcome = Outcome::help;
      return out;
    }
  auto bad = [&](std::string error) {
    out.outcome = Outcome::bad;
    out.error = program.name + ": " + error;
    // A bad outcome carries no partial values.
    out.values = {};
    return out;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& text = args[i];
    // Any other text that starts with a dash reads as an option, not a value.
    if (text.size() > 1 && text[0] == '-' && !whole_number(text)) return bad("unknown option " + quoted(text));
    // One argument more than declared; with no declared arguments, the first argument already
    // lands here.
    if (i == program.args.size()) {
      std::string names;
      for (const Arg& arg : program.args) names += (names.empty() ? "" : ", ") + arg.name;
      return bad("too many arguments: " + quoted(text) + " (" + program.name +
                 (names.empty() ? " takes none)"
                                : " takes at most " + std::to_string(program.args.size()) + ": " + names + ")"));
    }
    Values::Item item;
    if (const auto error = check_value(program.args[i], text, item)) return bad(*error);
    out.values.items.push_back(item);
  }
  for (std::size_t i = args.size(); i < program.args.size(); ++i) {
    Values::Item item;
    // The error is ignored because the check at the top already passed this same default.
    check_value(program.args[i], program.args[i].fallback, item);
    out.values.items.push_back(item);
  }
  return out;
}

std::string usage(const Program& program) {
  std::string s = "usage: ";
  switch (program.launch) {
    case Launch::alone: break;
    case Launch::any_processes: s += "[mpirun -n N] "; break;
    case Launch::one_process: s += "[mpirun -n 1] "; break;
  }
  s += program.name;
  for (const Arg& arg : program.args) s += " [" + arg.name + "]";
  s += "\n" + program.purpose + "\n";
  if (program.launch == Launch::one_process) s += program.name + " runs on 1 process only.\n";
  const std::string help = "-h, --help";
  std::size_t width = help.size();
  for (const Arg& arg : program.args) width = std::max(width, arg.name.size());
  auto line = [&](const std::string& name, const std::string& text) {
    // Pads each name to the longest name or flag plus two spaces, so every text starts in the same
    // column.
    s += "  " + name + std::string(width - name.size() + 2, ' ') + text + "\n";
  };
  for (const Arg& arg : program.args) {
    const std::string allowed = arg.words.empty() ? "range " + std::to_string(arg.lo) + " to " + std::to_string(arg.hi)
                                                  : "one of " + word_list(arg.words);
    line(arg.name, arg.meaning + "; default " + arg.fallback + ", " + allowed);
  }
  line(help, "print this and exit");
  return s;
}

Values read_args(const Program& program, int argc, const char* const* argv) {
  // Skips argv[0], the program's name; with argc 0 the list is empty.
  Parsed parsed = parse_args(program, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (parsed.outcome == Outcome::run) return std::move(parsed.values);
  const bool help = parsed.outcome == Outcome::help;
  if (first_process()) {
    if (help)
      std::fputs(usage(program).c_str(), stdout);
    else
      std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), usage(program).c_str());
  }
  // Every process exits, not just the printing one: 0 after help, 2 after a bad argument.
  std::exit(help ? 0 : 2);
}

}  // namespace benchargs
