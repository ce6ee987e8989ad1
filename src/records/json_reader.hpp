#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/records.hpp"

namespace bidwatch {

// Why reading stopped: the text is not JSON at all, or it is JSON of the wrong shape
// (a wrong type, an out-of-range value, a record array of the wrong length, a missing
// or duplicate member), or it is not even well-formed UTF-8. Text that is not JSON is
// `syntax` even when the first error in it, which the message and position name, is one
// of shape; text with an invalid UTF-8 sequence anywhere (a sequence cut at the end
// included) is `invalid_utf8`, whichever error comes first.
enum class JsonErrorKind { syntax, shape, invalid_utf8 };

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::syntax;
  std::string message;     // e.g. "missing field `url`", "EOF while parsing an object"
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // from 1; 0 when reading stopped before the line's first byte

  // "<message> at line <line> column <column>".
  [[nodiscard]] std::string describe() const;
};

// Reads a whole JSON text holding a map from account name to `Account`. Unknown members
// are skipped (their values must still be well-formed), `avg_price` is never read, and
// the first error ends reading with its message and position. Text it reads is valid UTF-8.
[[nodiscard]] Result<AccountMap, JsonError> read_account_map(std::string_view text);

}  // namespace bidwatch
