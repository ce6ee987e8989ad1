#pragma once

#include <algorithm>
#include <string_view>

namespace bidwatch {

// Whether `text` is a bare e-mail address that can stand in a mail header and an SMTP
// command as it is: "local@domain", both parts non-empty, printable ASCII without blanks
// or the characters that delimit addresses and commands (<>()[],;:"\ and a second @), at
// most 254 bytes.
[[nodiscard]] inline bool is_plain_mail_address(std::string_view text) {
  constexpr std::string_view k_delimiters = "<>()[],;:\"\\@";
  const std::size_t at = text.find('@');
  if (text.size() > 254 || at == std::string_view::npos || at == 0 || at + 1 == text.size()) {
    return false;
  }
  const auto plain = [&](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [&](char c) {
      return c > 0x20 && c < 0x7F && k_delimiters.find(c) == std::string_view::npos;
    });
  };
  return plain(text.substr(0, at)) && plain(text.substr(at + 1));
}

}  // namespace bidwatch
