/*
 * Looks for signs that a request's length could be read in more than one way. One check walks the
 * raw header bytes, the other judges the values of the two length fields; they share no state.
 * Each returns the first fault it meets, so the order of the tests decides which text is given.
 */
#include "server/request_framing.hpp"

#include <algorithm>

namespace bidwatch {
namespace {

bool is_forbidden_control(unsigned char byte) {
  // CR and LF pass here because the caller's loop judges them by their position.
  return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_blanks_around(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string> header_bytes_fault(std::string_view header) {
  bool line_start = true;
  bool request_line_ended = false;  // only a field line can be folded
  for (std::size_t i = 0; i < header.size(); ++i) {
    const auto byte = static_cast<unsigned char>(header[i]);
    if (is_forbidden_control(byte)) return "control character in the header";
    if (byte == '\n') return "bare LF in the header";
    if (byte == '\r') {
      // A CR as the very last byte counts as bare too; the bounds test keeps the next read inside
      // the header.
      if (i + 1 >= header.size() || header[i + 1] != '\n') return "bare CR in the header";
      ++i;
      // Empty lines ahead of the request line do not end it: in "\r\nGET /" the first CRLF comes
      // at a line start, so the flag stays false until the CRLF after "GET /".
      request_line_ended = request_line_ended || !line_start;
      line_start = true;
      continue;
    }
    if (line_start && request_line_ended && is_blank(header[i])) return "obs-fold in the header";
    line_start = false;
  }
  return std::nullopt;
}

std::optional<std::string> body_length_fault(
    const std::vector<std::string_view>& transfer_encodings,
    const std::vector<std::string_view>& content_lengths) {
  if (!transfer_encodings.empty() && !content_lengths.empty()) {
    return "Transfer-Encoding beside Content-Length";
  }
  if (transfer_encodings.size() > 1) return "more than one Transfer-Encoding";
  // The whole value is compared, so a list such as "gzip, chunked" is refused.
  if (transfer_encodings.size() == 1 &&
      !equals_ignoring_case(without_blanks_around(transfer_encodings[0]), "chunked")) {
    return "Transfer-Encoding other than chunked";
  }
  // Repeated fields are refused even when their values agree; a joined "5, 5" fails the digit test
  // below.
  if (content_lengths.size() > 1) return "more than one Content-Length";
  if (content_lengths.size() == 1) {
    const std::string_view length = without_blanks_around(content_lengths[0]);
    if (length.empty() ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return "Content-Length not digits";
    }
  }
  return std::nullopt;
}

}  // namespace bidwatch
