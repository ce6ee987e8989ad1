#include "query/base/console.hpp"

#include <cstdio>
#include <string>

namespace bidwatch {

void print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One locked stdio call per line keeps concurrent lines whole.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace bidwatch
