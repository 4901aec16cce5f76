// Fixed-length text: values held in blank-padded fields of a given length.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// s cut or blank-padded to exactly n characters.
inline std::string pad(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, n));
  r.resize(n, ' ');
  return r;
}

// s without trailing blanks.
inline std::string_view trim_right(std::string_view s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

// s without leading and trailing blanks.
inline std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view{} : trim_right(s.substr(b));
}

}  // namespace korvel
