/*
 * Scans a parsed page's elements in document order, folding a copy of each inspected attribute
 * value, and stops at the first marker.
 */
#include "scrape/page_answer.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace bidwatch {
namespace {

// Matches substrings: "g-reCAPTCHA" folds to "g-recaptcha", which holds "captcha".
bool holds_marker(std::string_view value) {
  std::string folded(value);
  for (char& c : folded) c = ascii_lower(c);
  return folded.find("captcha") != std::string::npos ||
         folded.find("challenge") != std::string::npos;
}

}  // namespace

bool challenge_page(const HtmlDocument& document) {
  // Small letters are required: attribute() compares names exactly.
  static constexpr std::array<std::string_view, 4> k_attributes = {"id", "class", "name", "action"};
  for (const HtmlNode node : document.nodes()) {
    if (!node.is_element()) continue;
    for (const std::string_view attribute : k_attributes) {
      const auto value = node.attribute(attribute);
      if (value && holds_marker(*value)) return true;
    }
  }
  return false;
}

}  // namespace bidwatch
