/*
 * Checks and normalises the text of single setting values, and escapes text for one-line messages.
 * Each function works on its arguments alone and reports a refused value with false or an empty
 * optional, so the wording of an error stays with the caller. The mail address reader combines the
 * host and port checks, and treats a bracketed IPv6 host apart because its colons would otherwise
 * be taken for the one before the port.
 */
#include "app/setting_values.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

#include "base/ascii.hpp"
#include "net/address_policy.hpp"
#include "records/json_text.hpp"

namespace bidwatch {
namespace {

bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

// Port 0 is refused, and so is an empty text, so a colon with nothing after it fails.
bool is_port(std::string_view text) { return whole_number(text, 1, 65535).has_value(); }

}  // namespace

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t low,
                                          std::uint64_t high) {
  std::uint64_t value = 0;
  // Overflow sets the error, and a sign or leading space fails for an unsigned type. Parsing
  // "587x" stops at the x, which the comparison of `end` catches.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

bool is_ip_address(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::optional<std::string> web_base(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!text.starts_with(scheme) || text.size() == scheme.size()) continue;
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative without the cast and be
    // refused as controls.
    bool clean = std::none_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    });
    if (clean) return text;
  }
  return std::nullopt;
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::optional<SmtpAddress> smtp_address(std::string_view text) {
  SmtpAddress address;
  for (std::string_view scheme : {"smtp", "smtps"}) {
    const std::string prefix = std::string(scheme) + "://";
    if (text.starts_with(prefix)) {
      address.scheme = scheme;
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (address.scheme.empty()) return std::nullopt;
  // Only one solidus is dropped; a second stays in the host or port and fails its check.
  if (text.ends_with('/')) text.remove_suffix(1);
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:587" `close` is 4, so the host is "::1" and `rest` is ":587".
    address.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    // Requiring a colon refuses an IPv4 address in brackets.
    if (!parse_ip_address(address.host) || address.host.find(':') == std::string::npos) {
      return std::nullopt;
    }
    if (!rest.empty() && (!rest.starts_with(':') || !is_port(rest.substr(1)))) return std::nullopt;
    return address;
  }
  const std::size_t colon = text.find(':');
  // Without a colon, npos makes this the whole text. In "user:pw@host" the host is "user", and
  // "pw@host" then fails as a port.
  address.host = std::string(text.substr(0, colon));
  if (!is_host_name(address.host)) return std::nullopt;
  if (colon != std::string_view::npos && !is_port(text.substr(colon + 1))) return std::nullopt;
  return address;
}

bool is_loopback_host(const std::string& host) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  if (lower == "localhost") return true;
  const auto ip = parse_ip_address(host);
  return ip && is_loopback(*ip);
}

std::string escaped(std::string_view text, bool in_quotes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // UTF-8 encodes U+0080 to U+009F as C2 and a byte equal to the code point, so `next` alone is
    // escaped and then skipped. Other sequences are copied byte by byte.
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      append_json_escape(out, next);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      append_json_escape(out, c);
    } else {
      if (in_quotes && (c == '"' || c == '\\')) out += '\\';
      out += text[i];
    }
  }
  return out;
}

}  // namespace bidwatch
