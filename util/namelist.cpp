/*
 * Reads a parameter file in namelist syntax and stores its values into caller variables.
 * NamelistFile loads the whole file once. For each requested Group, read finds the group's opening
 * with find_group, and GroupParser then walks forward from just after the name to the closing '/'
 * or &end. The parser turns every value into an Assignment, which holds the binding, the element
 * number and the converted value. The assign function writes the list through each binding's data
 * pointer only after parse has returned without throwing. Every failure throws NamelistError,
 * whose line number comes from line_of.
 */
#include "util/namelist.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <variant>

#include "util/regular_file.hpp"

namespace korvel::nml {

// Kind selects both the element type that a binding's data points to and the parser used in take;
// ignored keys have no storage.
enum class Kind { int4, int8, real8, logical, text, ignored };

struct Group::Binding {
  std::string key;  // lower case
  Kind kind;
  void* data;       // first element (nullptr for ignored keys)
  bool is_array;
  // Inclusive element bounds: element k lives at data[k - lo], so a scalar's element 1 sits at
  // offset 0.
  int lo, hi;       // 1, 1 for scalars
  // The capacity of a text value; longer values are cut in take. It is 0 for every other kind.
  std::size_t len;  // text length
};

namespace {

constexpr auto npos = std::string::npos;

// The cast to unsigned char keeps std::tolower defined for bytes above 127 on platforms where char
// is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower(c);
  return r;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// What may follow a group name, a value or a closing quote.
bool ends_item(const std::string& t, std::size_t i) {
  // The end of the text counts as a separator, so an item that ends the file is complete.
  return i >= t.size() || is_blank(t[i]) || t[i] == ',' || t[i] == '/' || t[i] == '!';
}

// t[i..] starts with word (any case).
bool starts_with_word(const std::string& t, std::size_t i, std::string_view word) {
  // Precondition: i <= t.size(). The callers pass at most one past a valid index, so the
  // subtraction cannot wrap.
  if (t.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(t[i + k]) != lower(word[k])) return false;
  return true;
}

// "&end" or "$end" followed by a separator, at t[i].
bool is_end_marker(const std::string& t, std::size_t i) {
  // i + 4 is just past "end". "&END/" matches; "&ending" does not, because 'i' is no separator.
  return i < t.size() && (t[i] == '&' || t[i] == '$') && starts_with_word(t, i + 1, "end") &&
         ends_item(t, i + 4);
}

// Lines are 1-based and every call scans from the start. It is used only when building error
// messages.
int line_of(const std::string& t, std::size_t pos) {
  int line = 1;
  for (std::size_t i = 0; i < pos && i < t.size(); ++i)
    if (t[i] == '\n') ++line;
  return line;
}

// An item as shown in a message: on one line and not too long.
std::string shown(std::string_view s) {
  // A result has at most 63 characters: 60 plus "...".
  constexpr std::size_t max_len = 60;
  std::string r;
  // Every blank, line ends included, becomes a space, so a message stays on one line.
  for (char c : s) r += is_blank(c) ? ' ' : c;
  if (r.size() > max_len) r = r.substr(0, max_len) + "...";
  return r;
}

const char* type_name(Kind k) {
  switch (k) {
    case Kind::int4: return "a 4-byte integer";
    case Kind::int8: return "an 8-byte integer";
    case Kind::real8: return "an 8-byte real";
    case Kind::logical: return "a logical";
    case Kind::text: return "a text";
    case Kind::ignored: break;
  }
  return "an ignored key";
}

// Position just after "&name" (or "$name") that opens the first group of that
// name, or npos. As Fortran compilers do, the search skips comments but not
// quoted texts, and the name must be followed by a separator.
std::size_t find_group(const std::string& t, std::string_view name) {
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    // Jumps to the comment's line end; the ++i below then steps past the newline. A comment with
    // no newline runs to the end, so no group follows it.
    if (c == '!') {
      i = t.find('\n', i);
      if (i == npos) return npos;
    } else if ((c == '&' || c == '$') && starts_with_word(t, i + 1, name) &&
               ends_item(t, i + 1 + name.size())) {
      // GroupParser's constructor counts back name.size() + 1 from this value to find the '&' or
      // '$'.
      return i + 1 + name.size();
    }
    ++i;
  }
  return npos;
}

// Strict Fortran forms; nothing else converts.
bool parse_integer(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign or an empty string fails.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  std::uint64_t magnitude = 0;
  // Values of more than 20 digits overflow uint64_t, and from_chars then reports an error, so they
  // fail here.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (r.ec != std::errc{}) return false;
  constexpr auto max64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The magnitude 9223372036854775808 is allowed only with a minus sign. It maps straight to
    // INT64_MIN, because negating it as int64_t would overflow.
    if (magnitude > max64 + 1) return false;
    out = magnitude == max64 + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > max64) return false;
    out = static_cast<std::int64_t>(magnitude);
  }
  // The range is checked after conversion. With int32 bounds, "3000000000" converts to 3e9, which
  // is above 2147483647, so it fails.
  return out >= lo && out <= hi;
}

bool parse_real(std::string_view s, double& out) {
  std::string n;  // normalised: no '+' sign, exponent letter 'e'
  std::size_t i = 0;
  // A '+' on the mantissa is dropped because std::from_chars does not accept a leading plus sign.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') n += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) n += s[i++], ++digits;
  if (i < s.size() && s[i] == '.') {
    n += s[i++];
    while (i < s.size() && is_digit(s[i])) n += s[i++], ++digits;
  }
  // Digits count on both sides of the point, so ".5" and "3." pass while "." and "e5" fail.
  if (digits == 0) return false;
  // Fortran's d and q exponent letters become 'e' for from_chars: "1.0d0" becomes "1.0e0".
  if (i < s.size() && std::strchr("eEdDqQ", s[i]) != nullptr) {
    n += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) n += s[i++];
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) n += s[i++], ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Any leftover characters reject the value, as in "1.5x" or "1e3.0".
  if (i != s.size()) return false;
  // Out of range (overflow, or underflow past the smallest subnormal) fails.
  const auto r = std::from_chars(n.data(), n.data() + n.size(), out);
  return r.ec == std::errc{} && r.ptr == n.data() + n.size();
}

bool parse_logical(std::string_view s, bool& out) {
  // Only the letter after an optional dot decides the value: ".f." gives false and "True" gives
  // true. "" and "." fail.
  std::size_t i = (!s.empty() && s[0] == '.') ? 1 : 0;
  if (i >= s.size()) return false;
  const char c = lower(s[i]);
  if (c != 't' && c != 'f') return false;
  out = c == 't';
  return true;
}

using Value = std::variant<std::int32_t, std::int64_t, double, bool, std::string>;

// One value item as written: r*value counts as one item.
struct Item {
  std::string source;  // the item's text in the file
  bool empty = true;   // an empty item (nothing between commas, or r*)
  bool quoted = false;
  std::string value;   // unquoted text, or the content of the quotes
};

// One element write, held back until the whole group has parsed. b points into the Group's
// bindings, so the Group must outlive the list.
struct Assignment {
  const Group::Binding* b;
  // The element number as written, in lo..hi; assign turns it into an offset.
  int index;
  Value v;
};

// Reads one group, from just after its name to its end, into a list of
// assignments.
class GroupParser {
 public:
  // Precondition: pos is find_group's result for g.name(), so opening_ lands on the '&' or '$'. It
  // is used only for the line in the "no closing" message.
  GroupParser(const std::string& text, std::size_t pos, const Group& g, const std::string& path)
      : t_(text), pos_(pos), opening_(pos - g.name().size() - 1), g_(g), path_(path) {}

  std::vector<Assignment> parse() {
    for (;;) {
      // Commas are skipped here because, between assignments, they separate nothing that matters.
      skip_separators(true);
      // A group that never closes is an error, so none of its values are assigned.
      if (pos_ >= t_.size())
        fail_group("no closing \"/\" before the end of the file (the group starts on line " +
                   std::to_string(line_of(t_, opening_)) + ")");
      const char c = t_[pos_];
      if (c == '/') return std::move(out_);
      if (is_end_marker(t_, pos_)) return std::move(out_);
      // When reading group a, "&a x=1 &b y=2 /" fails at "&b" because another group opens before
      // '/'.
      if (c == '&' || c == '$') {
        std::size_t e = pos_ + 1;
        while (e < t_.size() && !ends_item(t_, e)) ++e;
        fail_group("no closing \"/\" before \"" + shown(t_.substr(pos_, e - pos_)) + "\" on line " +
                   std::to_string(line_of(t_, pos_)));
      }
      assignment();
    }
  }

 private:
  // t_ and path_ are references, so the parser must not outlive the file's text and path. read
  // uses it as a temporary.
  const std::string& t_;
  std::size_t pos_;
  std::size_t opening_;
  const Group& g_;
  const std::string& path_;
  std::vector<Assignment> out_;
  // The range covered by index_end's last scan. Both start as npos, and no real position is npos.
  mutable std::size_t scanned_from_ = npos, scanned_stop_ = npos;

  [[noreturn]] void fail_group(const std::string& what) const {
    throw NamelistError("Error reading namelist file " + path_ + ": group &" + g_.name() + ": " + what);
  }
  // at is the position whose line the message reports.
  [[noreturn]] void fail(std::string_view item, const std::string& what, std::size_t at) const {
    throw NamelistError("Error reading namelist file " + path_ + ": group &" + g_.name() + ", item \"" +
                        shown(item) + "\": " + what + " (line " + std::to_string(line_of(t_, at)) + ")");
  }

  // Blanks, line ends and comments; commas too between assignments.
  void skip_separators(bool commas) {
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (is_blank(c) || (commas && c == ',')) {
        ++pos_;
      } else if (c == '!') {
        // The newline itself is consumed as a blank on the next pass.
        pos_ = t_.find('\n', pos_);
        if (pos_ == npos) pos_ = t_.size();
      } else {
        break;
      }
    }
  }

  std::size_t skip_blanks(std::size_t i) const {
    while (i < t_.size() && is_blank(t_[i])) ++i;
    return i;
  }

  // At a name: is it a key, i.e. followed by an optional (...) and '='?
  bool key_follows() const {
    std::size_t i = pos_;
    while (i < t_.size() && is_name_char(t_[i])) ++i;
    i = skip_blanks(i);
    if (i < t_.size() && t_[i] == '(') {
      i = index_end(i);
      // index_end stops at ',' too, so "y(1,2) =" is not taken as a key.
      if (i >= t_.size() || t_[i] != ')') return false;
      i = skip_blanks(i + 1);
    }
    return i < t_.size() && t_[i] == '=';
  }

  // First of ")=/," at or after i. Items like "a( a( a( ..." would each scan
  // to the same far stop; the last scan's range is remembered, and since the
  // parser only moves forward the file is scanned once in all.
  std::size_t index_end(std::size_t i) const {
    // The scanned range holds none of the stop characters, so any start inside it reaches the same
    // stop. The result is t_.size() when there is no stop.
    if (i >= scanned_from_ && i <= scanned_stop_) return scanned_stop_;
    scanned_from_ = i;
    while (i < t_.size() && t_[i] != ')' && t_[i] != '=' && t_[i] != '/' && t_[i] != ',') ++i;
    scanned_stop_ = i;
    return i;
  }

  // key [ (index) ] = value list
  void assignment() {
    const std::size_t start = pos_;
    // The message shows the bad token up to the next separator, for example "3x=1".
    if (!is_name_start(t_[pos_])) {
      std::size_t e = pos_;
      while (!ends_item(t_, e)) ++e;
      fail(t_.substr(pos_, std::max(e - pos_, std::size_t{1})), "expected a key name", start);
    }
    while (pos_ < t_.size() && is_name_char(t_[pos_])) ++pos_;
    const std::string name = t_.substr(start, pos_ - start);
    // find lowers the name, so keys match in any case.
    const Group::Binding* b = g_.find(name);
    if (b == nullptr) fail(name, "unknown key", start);

    std::string written = name;  // the key as written, with its index
    // A plain value list starts filling at the lowest element.
    int first = b->lo;
    pos_ = skip_blanks(pos_);
    if (pos_ < t_.size() && t_[pos_] == '(') {
      // The index must close on the same line, before any '=' or '/'. "a(3 = 1" fails.
      const std::size_t close = t_.find_first_of(")=/\n", pos_);
      if (close == npos || t_[close] != ')') fail(name + "(", "missing \")\" after the index", start);
      const std::string inside = t_.substr(pos_ + 1, close - pos_ - 1);
      written = name + "(" + inside + ")";
      pos_ = close + 1;
      // For ignored keys the index only goes into written, so any text in the parentheses is
      // accepted.
      if (b->kind != Kind::ignored) {
        if (!b->is_array) fail(written, b->key + " is not an array", start);
        std::int64_t k = 0;
        // Blanks inside the parentheses are trimmed, so "a( 3 )" is index 3.
        std::string_view trimmed = inside;
        while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
        // The index is read over the full int64_t range first, so the bounds message can name it.
        // With a(0) and lo 1, the message is "index 0 is outside a(1:10)".
        if (!parse_integer(trimmed, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max(), k))
          fail(written, "index \"" + inside + "\" is not an integer", start);
        if (k < b->lo || k > b->hi)
          fail(written, "index " + std::to_string(k) + " is outside " + bounds(b), start);
        // Fits in int, because lo <= k <= hi and both bounds are int.
        first = static_cast<int>(k);
      }
      pos_ = skip_blanks(pos_);
    }
    if (pos_ >= t_.size() || t_[pos_] != '=') fail(written, "expected \"=\" after the key", start);
    ++pos_;
    values(b, written, first);
  }

  // For example, nexpand bound over 1..10 gives "nexpand(1:10)".
  std::string bounds(const Group::Binding* b) const {
    return b->key + "(" + std::to_string(b->lo) + ":" + std::to_string(b->hi) + ")";
  }

  // The value list of one key: elements first, first + 1, ...
  void values(const Group::Binding* b, const std::string& written, int first) {
    std::int64_t next = first;  // element that the next value goes to
    bool want_value = true;     // a comma now stands for an empty item
    for (;;) {
      // Commas stay in the text here so the branch below can spot empty items.
      skip_separators(false);
      // The list ends at the end of the text; parse then reports the missing '/'.
      if (pos_ >= t_.size()) return;
      const char c = t_[pos_];
      if (c == ',') {
        // Trace for "a = 1,,3": 1 goes to a(1) and clears want_value. The first comma only sets
        // it. The second comma takes an empty item for a(2), and 3 goes to a(3). A trailing "1, /"
        // adds no empty item.
        if (want_value) take(b, written, next, 1, Item{}, pos_);
        ++pos_;
        want_value = true;
        continue;
      }
      // The group's end, or what can only be the next assignment.
      if (c == '/' || c == '&' || c == '$' || c == '=') return;
      // A key can follow after blanks alone, as in "a=1 b=2".
      if (is_name_start(c) && key_follows()) return;

      const std::size_t item = pos_;
      std::int64_t repeat = 1;
      bool empty = false;
      std::size_t star = pos_;
      while (star < t_.size() && is_digit(t_[star])) ++star;
      // A digit run followed by '*' is a repeat count: "2*1" gives repeat 2 and value "1". Without
      // a '*' the digits are the value itself.
      if (star > pos_ && star < t_.size() && t_[star] == '*') {
        const std::string count = t_.substr(pos_, star - pos_);
        // A count past any array's size is reported as too many values below.
        if (!parse_integer(count, 0, std::numeric_limits<std::int64_t>::max(), repeat))
          repeat = std::numeric_limits<std::int64_t>::max();
        if (repeat == 0) fail(written + " = " + count + "*", "a repeat count must be at least 1", item);
        pos_ = star + 1;
        // "3*" followed by a separator is 3 empty items. So "a = 3*, 5" leaves a(1..3) alone and
        // sets a(4)=5.
        empty = ends_item(t_, pos_);
      }
      Item it;
      it.empty = empty;
      if (!empty) {
        // Not empty means ends_item was false, so pos_ is inside the text here.
        it.quoted = t_[pos_] == '\'' || t_[pos_] == '"';
        it.value = it.quoted ? quoted_text(written, item) : raw_text();
        // Only a quoted item can fail here, because raw_text stops at a separator. "'ab'c" fails.
        if (!ends_item(t_, pos_))
          fail(written + " = " + t_.substr(item, pos_ + 1 - item), "no separator after the closing quote", item);
      }
      // The source includes any repeat count and quotes, as messages show it.
      it.source = t_.substr(item, pos_ - item);
      take(b, written, next, repeat, it, item);
      // A comma after a value is a plain separator, not an empty item.
      want_value = false;
    }
  }

  // One value item, repeated `repeat` times, for elements next, next + 1, ...
  void take(const Group::Binding* b, const std::string& written, std::int64_t& next, std::int64_t repeat,
            const Item& it, std::size_t at) {
    // Ignored keys skip the bounds check too, so they take any number of values.
    if (b->kind == Kind::ignored) return;
    // hi - next + 1 elements remain. With hi 10 and next 9, "3*1" fails. next never passes hi + 1,
    // and a scalar (lo = hi = 1) takes one value.
    if (repeat > b->hi - next + 1) {
      const std::string what = it.source.empty() ? "an empty item" : "\"" + shown(it.source) + "\"";
      if (b->is_array)
        fail(written, "too many values: " + what + " runs past " + b->key + "(" + std::to_string(b->hi) +
                          "), the last element of " + bounds(b),
             at);
      fail(written, "too many values: " + what + " is more than the one value " + b->key + " holds", at);
    }
    // next <= hi here, because repeat >= 1 passed the check, so the cast fits int.
    const auto index = static_cast<int>(next);
    next += repeat;
    // next has already advanced, so empty items still use up their elements.
    if (it.empty) return;  // empty items leave their elements as they are

    // For arrays the message names the first element the item lands on, for example "nexpand(3) =
    // 2*1".
    const std::string item = (b->is_array ? b->key + "(" + std::to_string(index) + ")" : written) + " = " + it.source;
    const std::string bad = "value does not fit " + std::string(type_name(b->kind));
    Value v;
    if (b->kind == Kind::text) {
      std::string s = it.value;
      // The text is cut to len, then trailing blanks go. With len 4, 'ab  cd' becomes "ab". Quoted
      // and unquoted texts are both accepted.
      if (s.size() > b->len) s.resize(b->len);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      v = std::move(s);
    } else {
      if (it.quoted) fail(item, bad, at);  // a quoted text is no number or logical
      const std::string_view s = it.value;
      if (b->kind == Kind::int4) {
        std::int64_t k = 0;
        // "2147483648" fails for a 4-byte integer.
        if (!parse_integer(s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), k))
          fail(item, bad, at);
        v = static_cast<std::int32_t>(k);
      } else if (b->kind == Kind::int8) {
        std::int64_t k = 0;
        if (!parse_integer(s, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), k))
          fail(item, bad, at);
        v = k;
      } else if (b->kind == Kind::real8) {
        double x = 0;
        if (!parse_real(s, x)) fail(item, bad, at);
        v = x;
      } else {
        bool l = false;
        if (!parse_logical(s, l)) fail(item, bad, at);
        v = l;
      }
    }
    // A value is converted once and copied to each of its repeat elements, index through index +
    // repeat - 1.
    for (std::int64_t r = 0; r < repeat; ++r) out_.push_back({b, index + static_cast<int>(r), v});
  }

  // A quoted text from t_[pos_]; a doubled quote is one quote, line ends are
  // dropped (a text continues on the next line).
  std::string quoted_text(const std::string& written, std::size_t item) {
    // q is the opening quote; the other quote character is plain text inside. 'it''s' gives it's.
    const char q = t_[pos_++];
    std::string s;
    for (;;) {
      if (pos_ >= t_.size())
        fail(written + " = " + t_.substr(item, 30), "the text has no closing quote", item);
      const char c = t_[pos_++];
      if (c == q) {
        if (pos_ < t_.size() && t_[pos_] == q) {
          s += q;
          ++pos_;
        } else {
          return s;
        }
      } else if (c != '\n' && c != '\r') {
        s += c;
      }
    }
  }

  std::string raw_text() {
    const std::size_t start = pos_;
    while (!ends_item(t_, pos_)) ++pos_;
    return t_.substr(start, pos_ - start);
  }
};

void assign(const Assignment& a) {
  const Group::Binding& b = *a.b;
  // The offset from the lower bound: with lo 1, a(1) goes to data[0]; with lo 0, a(0) does.
  // std::get cannot fail, because take built v from the same Kind.
  const std::size_t k = static_cast<std::size_t>(a.index - b.lo);
  switch (b.kind) {
    case Kind::int4: static_cast<std::int32_t*>(b.data)[k] = std::get<std::int32_t>(a.v); break;
    case Kind::int8: static_cast<std::int64_t*>(b.data)[k] = std::get<std::int64_t>(a.v); break;
    case Kind::real8: static_cast<double*>(b.data)[k] = std::get<double>(a.v); break;
    case Kind::logical: static_cast<bool*>(b.data)[k] = std::get<bool>(a.v); break;
    case Kind::text: static_cast<std::string*>(b.data)[k] = std::get<std::string>(a.v); break;
    case Kind::ignored: break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

Group::Group(std::string name) : name_(std::move(name)) {}

// Callers pass keys already lowered, so "Levelmin" and "levelmin" count as the same key. Bindings
// sit behind shared_ptr so the Binding* held by Assignments stays valid as the vector grows.
Group& Group::add(std::shared_ptr<Binding> b) {
  if (b->lo > b->hi)
    throw std::logic_error("namelist group &" + name_ + ": key " + b->key + " bound with upper bound below lower");
  if (find(b->key) != nullptr)
    throw std::logic_error("namelist group &" + name_ + ": key " + b->key + " bound twice");
  bindings_.push_back(std::move(b));
  return *this;
}

// A linear search over the bindings, in the order they were added.
const Group::Binding* Group::find(std::string_view key) const {
  const std::string k = lowered(key);
  for (const auto& b : bindings_)
    if (b->key == k) return b.get();
  return nullptr;
}

// A scalar is a one-element array over 1..1 whose data is the variable itself.
Group& Group::bind(std::string_view key, std::int32_t& v) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::int4, &v, false, 1, 1, 0}));
}
Group& Group::bind(std::string_view key, std::int64_t& v) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::int8, &v, false, 1, 1, 0}));
}
Group& Group::bind(std::string_view key, double& v) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::real8, &v, false, 1, 1, 0}));
}
Group& Group::bind(std::string_view key, bool& v) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::logical, &v, false, 1, 1, 0}));
}
Group& Group::bind_text(std::string_view key, std::string& v, std::size_t len) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::text, &v, false, 1, 1, len}));
}
// data must hold hi - lo + 1 elements and stay alive for every later read.
Group& Group::bind_array(std::string_view key, std::int32_t* data, int lo, int hi) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::int4, data, true, lo, hi, 0}));
}
Group& Group::bind_array(std::string_view key, std::int64_t* data, int lo, int hi) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::int8, data, true, lo, hi, 0}));
}
Group& Group::bind_array(std::string_view key, double* data, int lo, int hi) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::real8, data, true, lo, hi, 0}));
}
Group& Group::bind_array(std::string_view key, bool* data, int lo, int hi) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::logical, data, true, lo, hi, 0}));
}
Group& Group::bind_text_array(std::string_view key, std::string* data, int lo, int hi, std::size_t len) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::text, data, true, lo, hi, len}));
}
// The null data is never used, because take returns before any conversion for ignored keys.
Group& Group::accept(std::string_view key) {
  return add(std::make_shared<Binding>(Binding{lowered(key), Kind::ignored, nullptr, false, 1, 1, 0}));
}

// ---------------------------------------------------------------------------

NamelistFile::NamelistFile(std::string path) : path_(std::move(path)) {
  InputFile f(path_);
  if (f.state() == InputFile::State::not_regular)
    throw NamelistError("Error reading namelist file " + path_ + ": " + f.fault());
  if (!f.is_open()) throw NamelistError("Error reading namelist file " + path_ + ": cannot open it (" + f.fault() + ")");
  // A non-empty result is a refusal. When f.error() is set, the message shows the read failure
  // instead.
  if (const std::string why = f.read_within(text_, most_namelist_bytes, namelist_limit); !why.empty())
    throw NamelistError("Error reading namelist file " + path_ + ": " +
                        (f.error() ? "cannot read it (" + f.fault() + ")" : why));
  // A text file holds no NUL; named here, it never reaches a message, where
  // it would end the text early.
  if (const std::size_t nul = text_.find('\0'); nul != npos)
    throw NamelistError("Error reading namelist file " + path_ + ": line " + std::to_string(line_of(text_, nul)) +
                        " holds a NUL byte");
}

// When the group is missing, nothing is parsed and no field changes.
bool NamelistFile::read(const Group& g) const {
  const std::size_t start = find_group(text_, g.name());
  if (start == npos) return false;
  // The list is in file order, so a later value for the same element wins: "a=1, a=2" leaves 2.
  const std::vector<Assignment> list = GroupParser(text_, start, g, path_).parse();
  for (const Assignment& a : list) assign(a);
  return true;
}

void NamelistFile::read_required(const Group& g) const {
  if (!read(g))
    throw NamelistError("Error reading namelist file " + path_ + ": required group &" + g.name() + " is missing");
}

}  // namespace korvel::nml
