#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bidwatch {

// `text` (UTF-8) as a header value: as it is when it is printable ASCII holding no "=?" and
// at most `max_plain` bytes long, otherwise as RFC 2047 encoded-words ("=?UTF-8?B?...?=",
// each at most 68 characters, cut between characters) joined by `between`: "\r\n " folds a
// mail header, " " keeps an HTTP header on its line.
[[nodiscard]] std::string header_text(std::string_view text, std::string_view between,
                                      std::size_t max_plain = std::string_view::npos);

// `bytes` in base64, in lines of 76 characters each ending in CRLF.
[[nodiscard]] std::string base64_lines(std::string_view bytes);

// A message with a plain-text and an HTML form of the same content.
struct MailMessage {
  std::string from;  // bare addresses, which is_plain_mail_address accepts
  std::string to;
  std::string subject;    // UTF-8
  std::string text;       // UTF-8, lines ending in "\n"
  std::string html;       // UTF-8
  std::int64_t date = 0;  // unix seconds
  std::string id;         // unique among the messages sent: letters, digits and dots
};

// The message as SMTP's DATA carries it: Date, From ("bidwatch <from>"), To, Subject
// (header_text), Message-ID (id at the sender's domain), MIME-Version and a
// multipart/alternative body of text/plain and text/html in UTF-8, each base64-encoded.
// CRLF line ends; the Subject and body lines at most 78 characters long.
[[nodiscard]] std::string composed_mail(const MailMessage& message);

}  // namespace bidwatch
