#pragma once

#include <string_view>

namespace bidwatch {

// Writes `line` and a line feed to standard output in one piece and flushes, so that
// lines from different threads never interleave and show at once.
void print_line(std::string_view line);

}  // namespace bidwatch
