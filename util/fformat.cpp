// Format-descriptor interpreter and free-form line writer, following the
// output conventions of gfortran's formatted and list-directed WRITE.
#include "util/fformat.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace korvel {

namespace {

[[noreturn]] void fail(std::string_view descriptor, const std::string& what) {
  throw std::logic_error("format " + std::string(descriptor) + ": " + what);
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

struct Node {
  enum class Type { Group, Literal, Int, Fixed, Exp, Sci, Alpha, Logical, Skip, Slash, Scale };
  Type type = Type::Literal;
  int repeat = 1;
  int w = -1;  // field width; -1 when absent (A), 0 for the minimal-width forms
  int d = -1;  // digits after the point (F, E, ES) or minimum digits (I)
  int e = -1;  // exponent digits of Ew.dEe
  int n = 0;   // blanks of nX, the k of kP
  std::string text;
  std::vector<Node> kids;
};

bool has_data(const std::vector<Node>& list, std::size_t from = 0) {
  for (std::size_t i = from; i < list.size(); ++i) {
    const Node& nd = list[i];
    switch (nd.type) {
      case Node::Type::Group:
        if (has_data(nd.kids)) return true;
        break;
      case Node::Type::Int: case Node::Type::Fixed: case Node::Type::Exp: case Node::Type::Sci:
      case Node::Type::Alpha: case Node::Type::Logical:
        return true;
      default:
        break;
    }
  }
  return false;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : src_(s) {}

  std::vector<Node> parse() {
    skip_blanks();
    if (!eat('(')) fail(src_, "does not start with '('");
    auto list = parse_list();
    skip_blanks();
    if (pos_ != src_.size()) fail(src_, "text after the closing ')'");
    return list;
  }

 private:
  std::string_view src_;
  std::size_t pos_ = 0;

  // Blanks are insignificant in a format descriptor outside literals.
  void skip_blanks() {
    while (pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\t')) ++pos_;
  }
  char peek() {
    skip_blanks();
    return pos_ < src_.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(src_[pos_]))) : '\0';
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool digit_next() { return std::isdigit(static_cast<unsigned char>(peek())) != 0; }
  int number() {
    if (!digit_next()) fail(src_, "number expected at column " + std::to_string(pos_ + 1));
    long v = 0;
    while (digit_next()) {
      v = v * 10 + (src_[pos_++] - '0');
      if (v > 1000000) fail(src_, "number too large");
    }
    return static_cast<int>(v);
  }

  std::string literal(char q) {
    std::string t;
    for (;;) {
      if (pos_ >= src_.size()) fail(src_, "unterminated literal");
      const char c = src_[pos_++];
      if (c != q) {
        t += c;
      } else if (pos_ < src_.size() && src_[pos_] == q) {  // a doubled quote stands for one
        t += q;
        ++pos_;
      } else {
        return t;
      }
    }
  }

  std::vector<Node> parse_list() {
    std::vector<Node> list;
    for (;;) {
      const char c = peek();
      if (c == '\0') fail(src_, "missing ')'");
      if (c == ')') {
        ++pos_;
        return list;
      }
      if (c == ',') {
        ++pos_;
        continue;
      }
      list.push_back(parse_item());
    }
  }

  Node parse_item() {
    Node nd;
    char c = peek();
    if (c == '\'' || c == '"') {
      ++pos_;
      nd.type = Node::Type::Literal;
      nd.text = literal(c);
      return nd;
    }
    if (c == '/') {
      ++pos_;
      nd.type = Node::Type::Slash;
      return nd;
    }
    bool negative = false;
    if (c == '-' || c == '+') {
      negative = c == '-';
      ++pos_;
      if (peek() != 'P' && !digit_next()) fail(src_, "sign without scale factor");
    }
    const bool counted = digit_next();
    const int count = counted ? number() : 1;
    c = peek();
    if (negative && c != 'P') fail(src_, "sign allowed only before P");
    if (c == 'P') {
      ++pos_;
      if (!counted) fail(src_, "P without scale factor");
      nd.type = Node::Type::Scale;
      nd.n = negative ? -count : count;
      return nd;
    }
    if (c == 'X') {
      ++pos_;
      nd.type = Node::Type::Skip;
      nd.n = count;
      return nd;
    }
    if (counted && count == 0) fail(src_, "zero repeat count");
    nd.repeat = count;
    if (c == '(') {
      ++pos_;
      nd.type = Node::Type::Group;
      nd.kids = parse_list();
      return nd;
    }
    if (c == '/') {
      ++pos_;
      nd.type = Node::Type::Slash;
      return nd;
    }
    ++pos_;
    switch (c) {
      case 'I':
        nd.type = Node::Type::Int;
        nd.w = number();
        if (eat('.')) nd.d = number();
        break;
      case 'F':
        nd.type = Node::Type::Fixed;
        nd.w = number();
        if (!eat('.')) fail(src_, "F needs w.d");
        nd.d = number();
        break;
      case 'E':
        nd.type = Node::Type::Exp;
        if (eat('S')) nd.type = Node::Type::Sci;
        nd.w = number();
        if (!eat('.')) fail(src_, "E needs w.d");
        nd.d = number();
        if (eat('E')) nd.e = number();
        if (nd.w == 0 || nd.e == 0) fail(src_, "zero width in E");
        break;
      case 'A':
        nd.type = Node::Type::Alpha;
        if (digit_next()) nd.w = number();
        break;
      case 'L':
        nd.type = Node::Type::Logical;
        nd.w = number();
        if (nd.w == 0) fail(src_, "zero width in L");
        break;
      default:
        fail(src_, std::string("unsupported edit descriptor '") + c + "'");
    }
    return nd;
  }
};

// ---------------------------------------------------------------------------
// Numeric editing
// ---------------------------------------------------------------------------

std::string stars(int w) { return std::string(static_cast<std::size_t>(w), '*'); }

std::string right(std::string s, int w) {
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}

// Decimal digits of a (finite, >= 0) rounded to n significant digits, n >= 1:
// a ~ 0.D * 10^exp10. printf rounds the exact binary value half to even.
std::string sig_digits(double a, int n, int& exp10) {
  // "d.ddde+xxx": n digits, the point, the exponent and the terminator.
  std::vector<char> buf(static_cast<std::size_t>(n) + 16);
  std::snprintf(buf.data(), buf.size(), "%.*e", n - 1, a);
  std::string d;
  const char* p = buf.data();
  for (; *p != 'e'; ++p)
    if (*p != '.') d += *p;
  exp10 = std::atoi(p + 1) + 1;
  return d;
}

// a (finite, >= 0) rounded to a multiple of 10^-n, as the integer a * 10^n in
// decimal (leading zeros stripped, "" for zero).
std::string fixed_digits(double a, int n) {
  std::string d;
  if (n >= 0) {
    // At most 309 digits before the point of a finite double.
    std::vector<char> buf(static_cast<std::size_t>(n) + 320);
    std::snprintf(buf.data(), buf.size(), "%.*f", n, a);
    for (const char* p = buf.data(); *p != '\0'; ++p)
      if (*p != '.') d += *p;
  } else {
    // Rounding left of the point (a negative scale factor): round the exact
    // expansion by hand, half to even.
    char buf[1100];
    std::snprintf(buf, sizeof buf, "%.800e", a);  // exact: a double has at most 767 significant digits
    std::string all;
    const char* p = buf;
    for (; *p != 'e'; ++p)
      if (*p != '.') all += *p;
    const int exp10 = std::atoi(p + 1) + 1;  // a = 0.all * 10^exp10
    const int keep = exp10 + n;              // digits of all that stay
    if (keep < 0 || a == 0.0) return "";
    d = all.substr(0, static_cast<std::size_t>(keep));
    const std::string rest = all.substr(static_cast<std::size_t>(keep));
    bool up = false;
    if (!rest.empty() && rest[0] > '5') up = true;
    else if (!rest.empty() && rest[0] == '5') {
      const bool more = rest.find_first_not_of('0', 1) != std::string::npos;
      up = more || (!d.empty() && (d.back() - '0') % 2 == 1);
    }
    if (up) {
      int i = static_cast<int>(d.size()) - 1;
      while (i >= 0 && d[static_cast<std::size_t>(i)] == '9') d[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) d.insert(0, "1");
      else ++d[static_cast<std::size_t>(i)];
    }
  }
  const auto nz = d.find_first_not_of('0');
  return nz == std::string::npos ? "" : d.substr(nz);
}

// NaN and infinities in an F or E field, as gfortran writes them.
std::string inf_nan(double x, int w) {
  if (w == 0) w = std::isnan(x) ? 3 : (std::signbit(x) ? 4 : 3);
  if (w < 3) return stars(w);
  if (std::isnan(x)) return right("NaN", w);
  if (std::signbit(x)) {
    if (w == 3) return stars(w);
    return right(w > 8 ? "-Infinity" : "-Inf", w);
  }
  return right(w > 7 ? "Infinity" : "Inf", w);
}

// Fw.d with scale factor k (the value is shown multiplied by 10^k).
std::string edit_f(double x, int w, int d, int k) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  std::string digits = fixed_digits(std::fabs(x), d + k);  // = |x| * 10^(d+k), i.e. the shown value * 10^d
  if (static_cast<int>(digits.size()) < d) digits.insert(0, static_cast<std::size_t>(d) - digits.size(), '0');
  const std::string ipart = digits.substr(0, digits.size() - static_cast<std::size_t>(d));
  const std::string fpart = digits.substr(digits.size() - static_cast<std::size_t>(d));
  // A value that rounds to zero keeps the sign of x (negative zero included).
  std::string s = std::signbit(x) ? "-" : "";
  const int bare = static_cast<int>(s.size() + ipart.size()) + 1 + d;
  if (ipart.empty()) {
    // The zero before the point is optional, but required when no digit would remain.
    const bool zero = w == 0 || bare + 1 <= w || d == 0;
    if (zero) s += '0';
  }
  s += ipart;
  s += '.';
  s += fpart;
  if (w == 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return right(s, w);
}

// The exponent part of Ew.d[Ee] / ESw.d[Ee]; "" when it does not fit.
std::string exponent_part(int expo, int e) {
  const int a = std::abs(expo);
  const char sign = expo < 0 ? '-' : '+';
  std::string ds = std::to_string(a);
  if (e > 0) {
    if (static_cast<int>(ds.size()) > e) return "";
    return std::string("E") + sign + std::string(static_cast<std::size_t>(e) - ds.size(), '0') + ds;
  }
  if (a <= 99) return std::string("E") + sign + (a < 10 ? "0" : "") + ds;
  if (a <= 999) return std::string(1, sign) + ds;  // the letter gives way to a third digit
  return "";
}

// Ew.d[Ee] with scale factor k.
std::string edit_e(double x, int w, int d, int e, int k) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  if (!((k <= 0 && -d < k) || (k > 0 && k < d + 2)))
    throw std::logic_error("scale factor " + std::to_string(k) + "P out of range for E" + std::to_string(w) + "." +
                           std::to_string(d));
  const int nsig = k <= 0 ? d + k : d + 1;
  int exp10 = 0;
  std::string digits;
  if (x == 0.0) digits.assign(static_cast<std::size_t>(nsig), '0');
  else digits = sig_digits(std::fabs(x), nsig, exp10);
  const int expo = x == 0.0 ? 0 : exp10 - k;
  const std::string ep = exponent_part(expo, e);
  if (ep.empty()) return stars(w);
  std::string mant;
  bool optional_zero = false;
  if (k <= 0) {
    optional_zero = true;
    mant = "." + std::string(static_cast<std::size_t>(-k), '0') + digits;
  } else {
    mant = digits.substr(0, static_cast<std::size_t>(k)) + "." + digits.substr(static_cast<std::size_t>(k));
  }
  std::string s = std::signbit(x) ? "-" : "";
  if (optional_zero && static_cast<int>(s.size() + mant.size() + ep.size()) + 1 <= w) s += '0';
  s += mant;
  s += ep;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return right(s, w);
}

// ESw.d[Ee]: one non-zero digit before the point; the scale factor is ignored.
std::string edit_es(double x, int w, int d, int e) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  int exp10 = 1;
  std::string digits;
  if (x == 0.0) digits.assign(static_cast<std::size_t>(d) + 1, '0');
  else digits = sig_digits(std::fabs(x), d + 1, exp10);
  const std::string ep = exponent_part(exp10 - 1, e);
  if (ep.empty()) return stars(w);
  std::string s = std::signbit(x) ? "-" : "";
  s += digits.substr(0, 1) + "." + digits.substr(1) + ep;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return right(s, w);
}

// Iw[.m].
std::string edit_i(std::int64_t v, int w, int m) {
  std::string ds;
  if (!(m == 0 && v == 0)) {  // Iw.0 shows zero as an all-blank field
    const std::uint64_t a = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    ds = std::to_string(a);
    if (m > 0 && static_cast<int>(ds.size()) < m) ds.insert(0, static_cast<std::size_t>(m) - ds.size(), '0');
    if (v < 0) ds.insert(0, "-");
  }
  if (w == 0) return ds.empty() ? " " : ds;
  if (static_cast<int>(ds.size()) > w) return stars(w);
  return right(ds, w);
}

const char* kind_name(FItem::Kind k) {
  switch (k) {
    case FItem::Kind::Int4: return "a 4-byte integer";
    case FItem::Kind::Int8: return "an 8-byte integer";
    case FItem::Kind::Real4: return "a 4-byte real";
    case FItem::Kind::Real8: return "an 8-byte real";
    case FItem::Kind::Logical: return "a logical";
    case FItem::Kind::Text: return "a text";
  }
  return "an item";
}

// ---------------------------------------------------------------------------
// Format control
// ---------------------------------------------------------------------------

class Writer {
 public:
  Writer(std::string_view descriptor, std::span<const FItem> items) : fmt_(descriptor), items_(items) {}

  std::vector<std::string> run(const std::vector<Node>& top) {
    if (run_list(top, 0) && next_ < items_.size()) {
      // Reversion: a new record from the last top-level group (with its
      // repeat count), or from the start when there is none.
      std::size_t from = 0;
      for (std::size_t i = top.size(); i-- > 0;)
        if (top[i].type == Node::Type::Group) {
          from = i;
          break;
        }
      if (!has_data(top, from))
        fail(fmt_, std::to_string(items_.size() - next_) + " item(s) left and no data edit descriptor to revert to");
      do {
        end_record();
      } while (run_list(top, from) && next_ < items_.size());
    }
    records_.push_back(std::move(cur_));
    return std::move(records_);
  }

 private:
  std::string_view fmt_;
  std::span<const FItem> items_;
  std::size_t next_ = 0;
  int scale_ = 0;
  std::vector<std::string> records_;
  std::string cur_;
  std::size_t pending_ = 0;  // blanks of X not yet written: dropped at the end of a record

  void put(const std::string& s) {
    cur_.append(pending_, ' ');
    pending_ = 0;
    cur_ += s;
  }
  void end_record() {
    records_.push_back(std::move(cur_));
    cur_.clear();
    pending_ = 0;
  }

  [[noreturn]] void mismatch(const Node& nd, const FItem& it) const {
    static const char* names[] = {"", "", "I", "F", "E", "ES", "A", "L"};
    fail(fmt_, "item " + std::to_string(next_) + " is " + kind_name(it.kind) + " and cannot be written with " +
                   names[static_cast<int>(nd.type)]);
  }

  // Returns false when a data edit descriptor finds no item left: output stops there.
  bool run_list(const std::vector<Node>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i) {
      const Node& nd = list[i];
      switch (nd.type) {
        case Node::Type::Group:
          for (int r = 0; r < nd.repeat; ++r)
            if (!run_list(nd.kids, 0)) return false;
          break;
        case Node::Type::Literal:
          put(nd.text);
          break;
        case Node::Type::Skip:
          pending_ += static_cast<std::size_t>(nd.n);
          break;
        case Node::Type::Slash:
          for (int r = 0; r < nd.repeat; ++r) end_record();
          break;
        case Node::Type::Scale:
          scale_ = nd.n;
          break;
        default:
          for (int r = 0; r < nd.repeat; ++r) {
            if (next_ >= items_.size()) return false;
            const FItem& it = items_[next_++];
            put(edit(nd, it));
          }
      }
    }
    return true;
  }

  std::string edit(const Node& nd, const FItem& it) const {
    const bool real = it.kind == FItem::Kind::Real4 || it.kind == FItem::Kind::Real8;
    const bool integer = it.kind == FItem::Kind::Int4 || it.kind == FItem::Kind::Int8;
    switch (nd.type) {
      case Node::Type::Int:
        if (!integer) mismatch(nd, it);
        return edit_i(it.i, nd.w, nd.d);
      case Node::Type::Fixed:
        if (!real) mismatch(nd, it);
        return edit_f(it.r, nd.w, nd.d, scale_);
      case Node::Type::Exp:
        if (!real) mismatch(nd, it);
        return edit_e(it.r, nd.w, nd.d, nd.e, scale_);
      case Node::Type::Sci:
        if (!real) mismatch(nd, it);
        return edit_es(it.r, nd.w, nd.d, nd.e);
      case Node::Type::Alpha: {
        if (it.kind != FItem::Kind::Text) mismatch(nd, it);
        if (nd.w < 0) return std::string(it.t);
        const auto w = static_cast<std::size_t>(nd.w);
        // A shorter text is right-justified; a longer one gives its leftmost w characters.
        if (it.t.size() >= w) return std::string(it.t.substr(0, w));
        return std::string(w - it.t.size(), ' ') + std::string(it.t);
      }
      case Node::Type::Logical:
        if (it.kind != FItem::Kind::Logical) mismatch(nd, it);
        return right(it.l ? "T" : "F", nd.w);
      default:
        return "";
    }
  }
};

// List-directed real: fixed notation with nsig significant digits in
// (w - blanks) columns followed by `blanks` blanks when 0.1 <= |x| < 10^nsig
// (after rounding) or x is zero, else d.ddd...E+xx in w columns.
std::string free_real(double x, int nsig, int w, int blanks, int edigits) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  const std::string sign = std::signbit(x) ? "-" : "";
  int exp10 = 1;
  std::string digits;
  if (x == 0.0) digits.assign(static_cast<std::size_t>(nsig), '0');
  else digits = sig_digits(std::fabs(x), nsig, exp10);
  if (exp10 >= 0 && exp10 <= nsig) {
    std::string s = sign;
    if (exp10 == 0) s += "0." + digits;
    else s += digits.substr(0, static_cast<std::size_t>(exp10)) + "." + digits.substr(static_cast<std::size_t>(exp10));
    return right(s, w - blanks) + std::string(static_cast<std::size_t>(blanks), ' ');
  }
  return right(sign + digits.substr(0, 1) + "." + digits.substr(1) + exponent_part(exp10 - 1, edigits), w);
}

}  // namespace

std::vector<std::string> fformat_records(std::string_view descriptor, std::span<const FItem> items) {
  const auto top = Parser(descriptor).parse();
  return Writer(descriptor, items).run(top);
}

std::string fformat_items(std::string_view descriptor, std::span<const FItem> items) {
  const auto recs = fformat_records(descriptor, items);
  std::size_t n = recs.size();
  for (const auto& r : recs) n += r.size();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i > 0) out += '\n';
    out += recs[i];
  }
  return out;
}

std::string real_text(double x) {
  const std::string s = fformat("(ES12.5)", x);
  return s.substr(s.find_first_not_of(' '));
}

std::string free_line_items(std::span<const FItem> items) {
  std::string out;
  bool prev_text = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FItem& it = items[i];
    const bool text = it.kind == FItem::Kind::Text;
    // The line opens with a blank; a text right after a text follows it directly.
    if (!(i > 0 && text && prev_text)) out += ' ';
    switch (it.kind) {
      case FItem::Kind::Int4:
      case FItem::Kind::Int8:  // 8-byte sums take the 4-byte width, wider only when needed
        out += right(std::to_string(it.i), 11);
        break;
      case FItem::Kind::Real8:
        out += free_real(it.r, 17, 25, 5, 3);
        break;
      case FItem::Kind::Real4:
        out += free_real(it.r, 9, 16, 4, 2);
        break;
      case FItem::Kind::Logical:
        out += it.l ? 'T' : 'F';
        break;
      case FItem::Kind::Text:
        out += it.t;
        break;
    }
    prev_text = text;
  }
  return out;
}

}  // namespace korvel
