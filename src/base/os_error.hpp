#pragma once

#include <string>

namespace bidwatch {

// The C library's text for `error_number`, as strerror(3) gives it ("No such file or
// directory"), but safe to call from any thread.
[[nodiscard]] std::string os_error_text(int error_number);

// The number, its class and its text: "error 2 (not found): No such file or directory".
[[nodiscard]] std::string describe_os_error(int error_number);

}  // namespace bidwatch
