#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace bidwatch {

// The place in a search template where the words go.
inline constexpr std::string_view k_words_placeholder = "{words}";

// Whether `text` is a search template: an http or https address with a host that holds
// `{words}` exactly once, and no blank or control character.
[[nodiscard]] bool is_search_template(std::string_view text);

// Why words make no search, one line.
struct RefusedWords {
  std::string code;  // words_control, words_blank or template_no_words
  std::string reason;
};

// The words of a search put into `search_template` as a form sends them in a query: blanks
// around them dropped, each run of blanks inside one `+`, every byte but ASCII letters,
// digits and `*-._` as `%XX` of its UTF-8 ("Märklin & Co" gives `M%C3%A4rklin+%26+Co`).
// Refused when the words are blank or hold a control character.
[[nodiscard]] Result<std::string, RefusedWords> search_from_words(std::string_view search_template,
                                                                  std::string_view words);

}  // namespace bidwatch
