/*
 * Builds one MIME mail as a string. composed_mail writes the header lines and then has part turn
 * the plain and the HTML form into CRLF text encoded in base64, so the body is pure ASCII whatever
 * the alert contains. header_text serves the Subject here and is equally usable for HTTP headers,
 * since its caller picks the separator. The sender, recipient and id are inserted as they are, so
 * they must have been checked before composed_mail is called.
 */
#include "alerts/mail_message.hpp"

#include <algorithm>
#include <ctime>

namespace bidwatch {
namespace {

constexpr std::string_view k_base64_digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes count as zero bits. n bytes fill n + 1 digits and "=" pads the rest: "M"
      // (0x4D) gives digits 19 and 16, so "TQ==".
      const auto byte = k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u;
      group = (group << 8) | byte;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? k_base64_digits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

// "=?" is refused even in ASCII because a mail reader could take it for the start of an
// encoded-word. CR and LF fall outside the range, so text with a line break is encoded and cannot
// start a header line of its own.
bool is_plain_header_text(std::string_view text) {
  return text.find("=?") == std::string_view::npos &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The bytes of UTF-8 one encoded-word holds: 56 base64 characters, 68 with "=?UTF-8?B?" and
// "?=", so that "Subject: " and the first word stay within a line of 78.
constexpr std::size_t k_word_bytes = 42;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr const char* k_days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// RFC 5322's date-time in UTC: "Sun, 20 Dec 2026 15:52:08 +0000".
std::string mail_date(std::int64_t unix_seconds) {
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm t{};
  // A time whose year does not fit in tm makes gmtime_r fail; the epoch keeps the header
  // well-formed.
  if (gmtime_r(&time, &t) == nullptr) return "Thu, 01 Jan 1970 00:00:00 +0000";
  return std::string(k_days[t.tm_wday]) + ", " + two_digits(t.tm_mday) + " " + k_months[t.tm_mon] +
         " " + std::to_string(t.tm_year + 1900) + " " + two_digits(t.tm_hour) + ":" +
         two_digits(t.tm_min) + ":" + two_digits(t.tm_sec) + " +0000";
}

std::string domain_of(const std::string& address) {
  const std::size_t at = address.rfind('@');
  return at == std::string::npos ? std::string("bidwatch") : address.substr(at + 1);
}

// Text with CRLF line ends, the form MIME text is encoded in.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "\n" that already follows "\r" is left alone, so CRLF input is not doubled.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string part(std::string_view boundary, std::string_view type, std::string_view content) {
  return "--" + std::string(boundary) + "\r\nContent-Type: " + std::string(type) +
         "; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64_lines(with_crlf(content));
}

}  // namespace

std::string header_text(std::string_view text, std::string_view between, std::size_t max_plain) {
  if (text.size() <= max_plain && is_plain_header_text(text)) return std::string(text);
  std::string out;
  while (!text.empty()) {
    // A cut that would land inside a character moves back to its first byte. With 41 ASCII letters
    // and then a two-byte character, n goes from 42 to 41 and the character opens the next word.
    // Stopping at 1 guarantees progress even on a run of stray continuation bytes.
    std::size_t n = std::min(k_word_bytes, text.size());
    while (n < text.size() && n > 1 && is_continuation(text[n])) --n;
    if (!out.empty()) out += between;
    out += "=?UTF-8?B?" + base64(text.substr(0, n)) + "?=";
    text.remove_prefix(n);
  }
  return out;
}

std::string base64_lines(std::string_view bytes) {
  const std::string all = base64(bytes);
  std::string out;
  constexpr std::size_t k_line = 76;
  // 76 is a multiple of 4, so no line splits a base64 group.
  for (std::size_t i = 0; i < all.size(); i += k_line) {
    out += all.substr(i, k_line);
    out += "\r\n";
  }
  return out;
}

std::string composed_mail(const MailMessage& message) {
  constexpr std::size_t k_max_line = 78;
  // Base64 has no "_", so the boundary cannot turn up inside an encoded part.
  const std::string boundary = "=_bidwatch_" + message.id;
  std::string out;
  out += "Date: " + mail_date(message.date) + "\r\n";
  out += "From: bidwatch <" + message.from + ">\r\n";
  out += "To: <" + message.to + ">\r\n";
  // The 9 is the length of "Subject: ", which leaves 69 bytes for a subject sent unencoded.
  out += "Subject: " + header_text(message.subject, "\r\n ", k_max_line - 9) + "\r\n";
  out += "Message-ID: <" + message.id + "@" + domain_of(message.from) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/alternative;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  // In multipart/alternative the last form a reader can show is the preferred one, so HTML must
  // follow plain text.
  out += part(boundary, "text/plain", message.text);
  out += part(boundary, "text/html", message.html);
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace bidwatch
