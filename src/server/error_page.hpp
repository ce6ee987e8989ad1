#pragma once

#include <string>
#include <string_view>

#include "server/route_table.hpp"

namespace bidwatch {

// The standard reason phrase of an HTTP status, "Unknown" for codes it does not list.
[[nodiscard]] std::string_view reason_phrase(int status);

// The server's answer to a failure: the status and a small HTML page naming the code, the
// reason phrase and one sentence of explanation.
[[nodiscard]] Response error_response(int status);

}  // namespace bidwatch
