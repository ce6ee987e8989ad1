/*
 * Serializes bytes for a form by copying stretches that may stay as they are and translating the
 * single byte that ends each stretch.
 */
#include "query/net/form_urlencoded.hpp"

#include "query/base/ascii.hpp"

namespace bidwatch {
namespace {

bool kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = i;
    while (run < bytes.size() && kept(static_cast<unsigned char>(bytes[run]))) ++run;
    out.append(bytes.substr(i, run - i));  // unchanged bytes in one piece
    if (run == bytes.size()) break;
    // Unsigned, so that a byte above 0x7F cannot become a negative table index below.
    const auto c = static_cast<unsigned char>(bytes[run]);
    if (c == ' ') {
      out += '+';
    } else {
      // High half first: "/" is 0x2F and becomes "%2F".
      const char escape[3] = {'%', k_upper_hex_digits[c >> 4], k_upper_hex_digits[c & 0xF]};
      out.append(escape, 3);
    }
    i = run + 1;
  }
  return out;
}

}  // namespace bidwatch
