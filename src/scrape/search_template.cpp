#include "scrape/search_template.hpp"

#include <algorithm>

#include "net/address_policy.hpp"
#include "net/form_urlencoded.hpp"

namespace bidwatch {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// `words` without the blanks around them and with each run of blanks inside made one space.
std::string tidied(std::string_view words) {
  std::string tidy;
  bool blank_pending = false;
  for (char c : words) {
    if (is_blank(c)) {
      blank_pending = !tidy.empty();
      continue;
    }
    if (blank_pending) tidy += ' ';
    blank_pending = false;
    tidy += c;
  }
  return tidy;
}

}  // namespace

bool is_search_template(std::string_view text) {
  const auto at = text.find(k_words_placeholder);
  if (at == std::string_view::npos) return false;
  if (text.find(k_words_placeholder, at + 1) != std::string_view::npos) return false;
  if (std::any_of(text.begin(), text.end(), [](char c) { return is_blank(c) || is_control(c); })) {
    return false;
  }
  // The words go into the path or the query, never into the host.
  const auto host = text.find("://");
  const auto path = host == std::string_view::npos ? host : text.find('/', host + 3);
  if (path == std::string_view::npos || path == host + 3 || at < path) return false;
  // The address must stand whatever the words: checked with a word of its own.
  std::string sample(text);
  sample.replace(at, k_words_placeholder.size(), "x");
  return origin_of(sample).has_value();
}

Result<std::string, RefusedWords> search_from_words(std::string_view search_template,
                                                    std::string_view words) {
  if (std::any_of(words.begin(), words.end(), [](char c) { return c != '\t' && is_control(c); })) {
    return RefusedWords{"words_control", "The words hold a control character"};
  }
  const std::string tidy = tidied(words);
  if (tidy.empty()) return RefusedWords{"words_blank", "The words are blank"};
  std::string address(search_template);
  const auto at = address.find(k_words_placeholder);
  if (at == std::string::npos)
    return RefusedWords{"template_no_words", "The search template holds no {words}"};
  address.replace(at, k_words_placeholder.size(), form_urlencode(tidy));
  return address;
}

}  // namespace bidwatch
