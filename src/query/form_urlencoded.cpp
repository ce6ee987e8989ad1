/*
 * Encodes bytes as a form-urlencoded value, in which a space becomes '+' and bytes outside the
 * small kept set become '%' and two uppercase hex digits.
 */
#include "form_urlencoded.hpp"

namespace bidwatch {
namespace {

bool kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string form_urlencode(std::string_view bytes) {
  constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, three characters for each byte.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Unsigned, so that the shift below stays within k_hex: 0xC3 gives %C3.
    const auto c = static_cast<unsigned char>(ch);
    if (kept(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace bidwatch
