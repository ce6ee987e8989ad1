#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bidwatch {

// What makes a request's header unfit to say where its body ends, checked beyond what the
// HTTP parser refuses by itself, so that no byte of a body is ever read as a request of its
// own. `header` is the header as it came, from the request line to the empty line that
// ends it. A fault is a short text for the log; none when the framing is sound.

// A control character other than HTAB, a CR or LF outside a CRLF, or a line folded onto
// the one before it (obs-fold).
[[nodiscard]] std::optional<std::string> header_bytes_fault(std::string_view header);

// The values of each Transfer-Encoding and each Content-Length field, in order: the only
// transfer coding taken is chunked alone, never beside a Content-Length, and a length is
// one field of digits only.
[[nodiscard]] std::optional<std::string> body_length_fault(
    const std::vector<std::string_view>& transfer_encodings,
    const std::vector<std::string_view>& content_lengths);

}  // namespace bidwatch
