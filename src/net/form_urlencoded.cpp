#include "net/form_urlencoded.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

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
    const auto c = static_cast<unsigned char>(bytes[run]);
    if (c == ' ') {
      out += '+';
    } else {
      const char escape[3] = {'%', k_upper_hex_digits[c >> 4], k_upper_hex_digits[c & 0xF]};
      out.append(escape, 3);
    }
    i = run + 1;
  }
  return out;
}

std::string form_urldecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    const int high = c == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high < 0 ? -1 : hex_digit_value(text[i + 2]);
    if (low < 0) {
      bytes += c;
      continue;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return is_valid_utf8(bytes) ? bytes : replace_invalid_utf8(bytes);
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    if (form_urldecode(pair.substr(0, equals)) != name) continue;
    return equals == std::string_view::npos ? std::string()
                                            : form_urldecode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace bidwatch
