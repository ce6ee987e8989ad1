#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bidwatch {

// The product token bidwatch looks for in the `User-agent` lines of a robots.txt, the name
// of its own User-Agent.
inline constexpr std::string_view k_robots_product = "bidwatch";

// One `Allow` or `Disallow` line: its path pattern in robots_normal_form, `*` matching any
// run of octets and a final `$` the end of the path.
struct RobotsRule {
  std::string pattern;
  bool allow = false;

  bool operator==(const RobotsRule&) const = default;
};

// What a robots.txt asks of one crawler: the rules of the group meant for it (every group
// naming its product token, else every group of `*`, else none) and that group's
// `Crawl-delay`.
struct RobotsRules {
  std::vector<RobotsRule> rules;
  std::optional<double> crawl_delay{};  // seconds, as written; the largest of several

  // Whether `path` (an address's path and query from its solidus, robots_path) may be
  // fetched: the rule with the longest pattern that matches decides, `Allow` winning a tie;
  // no rule that matches allows it.
  [[nodiscard]] bool allows(std::string_view path) const;

  bool operator==(const RobotsRules&) const = default;
};

// The rules of the robots.txt `text` for the crawler whose product token is `product`
// (compared without regard to case with the leading letters, `-` and `_` of each
// `User-agent` value). Lines that are not `key: value` of a known key are skipped, as are
// rules before the first `User-agent`; a `Crawl-delay` that is not a number of seconds
// from 0 is left out.
[[nodiscard]] RobotsRules read_robots_txt(std::string_view text,
                                          std::string_view product = k_robots_product);

// `text` with its percent-encoding as the comparison of paths wants it: an encoded
// unreserved character decoded, the other encoded octets kept with capital hex digits,
// octets from 0x80, controls, space and the ASCII characters that are neither reserved nor
// unreserved (and a `%` not followed by two hex digits) encoded.
[[nodiscard]] std::string robots_normal_form(std::string_view text);

// The path and query of the absolute address `url` as robots.txt rules see it: from the
// first solidus after the host ("/" when there is none), without the fragment.
[[nodiscard]] std::string robots_path(std::string_view url);

}  // namespace bidwatch
