#pragma once

#include <string>
#include <string_view>

namespace bidwatch {

// `text` as HTML text or attribute value: & < > " ' written as references. Header-only,
// so that the demo marketplace can use it without the service library.
[[nodiscard]] inline std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace bidwatch
