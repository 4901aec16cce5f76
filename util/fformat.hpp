// Text output by format descriptors and free-form lines.
//
// fformat interprets a format descriptor written as in the run's log and file
// formats, e.g. "(' Level ',I2,' has ',I10,' grids (',3(I8,','),')')", and
// returns the records it produces joined by '\n' (no trailing newline).
// free_line writes one free-form (list-directed) line.
//
// Items are integers (4-byte: int and smaller; 8-byte: long, long long),
// reals (float is a 4-byte real, double an 8-byte real), bool (logical) and
// texts (const char*, std::string, std::string_view). A std::vector, std::span
// or std::array of numbers passes its elements as successive items.
//
// A malformed descriptor, or an item that its descriptor cannot write (text
// under I, F or E, a number under A, ...), is a programming error and throws
// std::logic_error.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvel {

struct FItem {
  enum class Kind { Int4, Int8, Real4, Real8, Logical, Text };
  Kind kind = Kind::Int4;
  std::int64_t i = 0;
  double r = 0.0;
  bool l = false;
  std::string_view t;

  FItem() = default;
  FItem(bool v) : kind(Kind::Logical), l(v) {}
  FItem(float v) : kind(Kind::Real4), r(v) {}
  FItem(double v) : kind(Kind::Real8), r(v) {}
  FItem(const char* v) : kind(Kind::Text), t(v) {}
  FItem(const std::string& v) : kind(Kind::Text), t(v) {}
  FItem(std::string_view v) : kind(Kind::Text), t(v) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  FItem(T v) : kind(sizeof(T) <= 4 ? Kind::Int4 : Kind::Int8), i(static_cast<std::int64_t>(v)) {}
};

// Records produced by a descriptor for the given items.
std::vector<std::string> fformat_records(std::string_view descriptor, std::span<const FItem> items);
// The records joined by '\n'.
std::string fformat_items(std::string_view descriptor, std::span<const FItem> items);
// One free-form line (with its leading blank), without newline.
std::string free_line_items(std::span<const FItem> items);
// A real in a message: (ES12.5) without its leading blanks.
std::string real_text(double x);
// A real with every digit it needs: the shortest text that reads back to
// the same bits (for values compared bit for bit, and kept in text files).
inline std::string exact_text(double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

namespace detail {
template <class T>
void push_item(std::vector<FItem>& out, const T& v) {
  if constexpr (requires { std::span(v); } && !std::is_convertible_v<T, std::string_view>) {
    for (const auto& e : v) out.emplace_back(e);
  } else {
    out.emplace_back(v);
  }
}
template <class... A>
std::vector<FItem> items(const A&... a) {
  std::vector<FItem> v;
  v.reserve(sizeof...(A));
  (push_item(v, a), ...);
  return v;
}
}  // namespace detail

template <class... A>
std::string fformat(std::string_view descriptor, const A&... a) {
  const auto v = detail::items(a...);
  return fformat_items(descriptor, v);
}

template <class... A>
std::string free_line(const A&... a) {
  const auto v = detail::items(a...);
  return free_line_items(v);
}

}  // namespace korvel
