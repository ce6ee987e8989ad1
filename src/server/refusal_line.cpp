/*
 * Builds a plain-text refusal whose machine code travels in a header, apart from the readable line
 * in the body.
 */
#include "server/refusal_line.hpp"

#include <utility>

namespace bidwatch {

Response refusal_line(int status, std::string_view code, std::string line) {
  Response response{status, "text/plain; charset=utf-8", std::move(line)};
  response.headers.push_back({std::string(k_error_code_header), std::string(code)});
  return response;
}

}  // namespace bidwatch
