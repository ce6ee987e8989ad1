/*
 * Turns plain values into pieces of calendar text and joins them into folded content lines. A
 * caller passes a value through ical_text, ical_uri or ical_utc and hands the result to
 * append_ical_line, which appends to the caller's string. Nothing is kept between calls, so the
 * order of the lines is the caller's to keep.
 */
#include "server/icalendar_text.hpp"

#include <ctime>

#include "alerts/alert_text.hpp"

namespace bidwatch {
namespace {

// UTF-8 continuation bytes have the bits 10xxxxxx: 0xA9 masks to 0x80 and matches, while the lead
// byte 0xC3 masks to 0xC0 and does not.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The characters RFC 3986 lets a URI hold as they are: unreserved, reserved and "%".
bool may_stay_in_uri(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // "%" is in the list so that an address already encoded is not encoded twice: "%20" stays "%20".
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Pads only: padded(7, 2) gives "07", and a value wider than `width` keeps all its digits.
std::string padded(int value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

std::string ical_text(std::string_view text) {
  const std::string shown = printable(text);
  std::string out;
  out.reserve(shown.size());
  for (char c : shown) {
    if (c == '\\' || c == ';' || c == ',') out += '\\';
    out += c;
  }
  return out;
}

std::string ical_uri(std::string_view address) {
  constexpr std::string_view k_hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(address.size());
  for (char byte : address) {
    const auto c = static_cast<unsigned char>(byte);
    if (may_stay_in_uri(c)) {
      out += byte;
      continue;
    }
    out += '%';
    // The high four bits come first, so a blank (0x20) becomes "%20".
    out += k_hex[c >> 4];
    out += k_hex[c & 0x0F];
  }
  return out;
}

std::string ical_utc(std::int64_t unix_seconds) {
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) parts = std::tm{};
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return padded(parts.tm_year + 1900, 4) + padded(parts.tm_mon + 1, 2) + padded(parts.tm_mday, 2) +
         "T" + padded(parts.tm_hour, 2) + padded(parts.tm_min, 2) + padded(parts.tm_sec, 2) + "Z";
}

void append_ical_line(std::string& out, std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append(1, ':').append(value);
  std::size_t at = 0;
  // The first line holds 75 octets, each further one a blank and 74.
  std::size_t room = k_ical_line_octets;
  // A line of 160 ASCII octets leaves as 75, 74 and 11 octets; the blank that opens a folded line
  // takes the missing octet.
  while (line.size() - at > room) {
    // `cut` is the first byte of the next line. While it is a continuation byte it moves back to
    // the character's lead byte, so the whole character goes to the next line.
    std::size_t cut = at + room;
    while (cut > at && is_continuation_byte(line[cut])) --cut;
    out.append(line, at, cut - at).append("\r\n ");
    at = cut;
    room = k_ical_line_octets - 1;
  }
  out.append(line, at, std::string::npos).append("\r\n");
}

}  // namespace bidwatch
