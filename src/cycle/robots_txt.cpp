#include "cycle/robots_txt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "base/ascii.hpp"

namespace bidwatch {
namespace {

constexpr std::string_view k_blanks = " \t";
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(k_blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(k_blanks);
  return text.substr(first, last - first + 1);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_unreserved(unsigned char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_reserved(unsigned char c) {
  return std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

void append_encoded(std::string& out, unsigned char octet) {
  out += '%';
  out += k_upper_hex_digits[octet >> 4];
  out += k_upper_hex_digits[octet & 0x0F];
}

// Whether `pattern` matches the start of `path` (all of it with a final `$`); `*` matches
// any run of octets. The usual backtracking to the last `*` is enough: a later `*` only
// ever needs the earliest place that fits.
bool pattern_matches(std::string_view pattern, std::string_view path) {
  const bool to_end = !pattern.empty() && pattern.back() == '$';
  if (to_end) pattern.remove_suffix(1);
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (s < path.size()) {
    if (p == pattern.size() && !to_end) return true;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The product token a `User-agent` value names: its leading letters, `-` and `_`.
std::string_view agent_token(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size() && (is_letter(static_cast<unsigned char>(value[end])) ||
                                value[end] == '-' || value[end] == '_')) {
    ++end;
  }
  return value.substr(0, end);
}

// A number of seconds from 0, decimals allowed; none for anything else.
std::optional<double> seconds_of(std::string_view value) {
  double seconds = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, seconds, std::chars_format::fixed);
  if (value.empty() || error != std::errc() || stop != end) return std::nullopt;
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return seconds;
}

// A rule's path as the comparison wants it. A pattern that starts with neither `/` nor `*`
// is not what RFC 9309 allows; it is taken as meant from the root rather than dropped,
// which would allow what its author wanted kept out.
std::string pattern_of(std::string_view value) {
  std::string pattern = robots_normal_form(value);
  if (pattern.front() != '/' && pattern.front() != '*') pattern.insert(0, 1, '/');
  return pattern;
}

enum class Key { user_agent, allow, disallow, crawl_delay, other };

Key key_of(std::string_view name) {
  if (same_ignoring_case(name, "user-agent")) return Key::user_agent;
  if (same_ignoring_case(name, "allow")) return Key::allow;
  if (same_ignoring_case(name, "disallow")) return Key::disallow;
  if (same_ignoring_case(name, "crawl-delay")) return Key::crawl_delay;
  return Key::other;
}

// The groups of a robots.txt as it is read line by line: the lines of each group go to
// the product's rules when one of its `User-agent` lines names the product, to those of
// `*` when one is `*`.
class GroupReader {
 public:
  explicit GroupReader(std::string_view product) : product_(product) {}

  void line(std::string_view text) {
    text = text.substr(0, text.find('#'));
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view value = trimmed(text.substr(colon + 1));
    const Key key = key_of(trimmed(text.substr(0, colon)));
    if (key == Key::other) return;
    if (key == Key::user_agent) {
      agent(value);
      return;
    }
    in_agents_ = false;
    if (!for_product_ && !for_everyone_) return;
    if (key == Key::crawl_delay) {
      delay(value);
    } else if (!value.empty()) {  // an empty pattern matches nothing
      add({pattern_of(value), key == Key::allow});
    }
  }

  [[nodiscard]] RobotsRules rules() && {
    return product_named_ ? std::move(product_rules_) : std::move(everyone_rules_);
  }

 private:
  void agent(std::string_view value) {
    if (!in_agents_) for_product_ = for_everyone_ = false;  // a new group starts
    in_agents_ = true;
    if (value.starts_with('*')) for_everyone_ = true;
    if (same_ignoring_case(agent_token(value), product_)) for_product_ = product_named_ = true;
  }

  void add(const RobotsRule& rule) {
    if (for_product_) product_rules_.rules.push_back(rule);
    if (for_everyone_) everyone_rules_.rules.push_back(rule);
  }

  void delay(std::string_view value) {
    const auto seconds = seconds_of(value);
    if (!seconds) return;
    for (RobotsRules* rules :
         {for_product_ ? &product_rules_ : nullptr, for_everyone_ ? &everyone_rules_ : nullptr}) {
      if (rules != nullptr) rules->crawl_delay = std::max(rules->crawl_delay.value_or(0), *seconds);
    }
  }

  std::string_view product_;
  bool in_agents_ = false;     // the last line of a key was a User-agent line
  bool for_product_ = false;   // the group being read names the product
  bool for_everyone_ = false;  // the group being read names `*`
  bool product_named_ = false;
  RobotsRules product_rules_;
  RobotsRules everyone_rules_;
};

}  // namespace

bool RobotsRules::allows(std::string_view path) const {
  const std::string normal = robots_normal_form(path);
  const RobotsRule* decisive = nullptr;
  for (const RobotsRule& rule : rules) {
    if (decisive != nullptr && (rule.pattern.size() < decisive->pattern.size() ||
                                (rule.pattern.size() == decisive->pattern.size() && !rule.allow)))
      continue;
    if (pattern_matches(rule.pattern, normal)) decisive = &rule;
  }
  return decisive == nullptr || decisive->allow;
}

RobotsRules read_robots_txt(std::string_view text, std::string_view product) {
  if (text.starts_with(k_byte_order_mark)) text.remove_prefix(k_byte_order_mark.size());
  GroupReader reader(product);
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    reader.line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::move(reader).rules();
}

std::string robots_normal_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    if (c == '%' && high >= 0 && low >= 0) {
      const auto octet = static_cast<unsigned char>(high * 16 + low);
      if (is_unreserved(octet)) {
        out += static_cast<char>(octet);
      } else {
        append_encoded(out, octet);
      }
      i += 2;
    } else if (is_unreserved(c) || is_reserved(c)) {
      out += static_cast<char>(c);
    } else {
      append_encoded(out, c);
    }
  }
  return out;
}

std::string robots_path(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t path_start = url.find_first_of("/?#", host_start);
  if (path_start == std::string_view::npos) return "/";
  std::string_view path = url.substr(path_start);
  path = path.substr(0, path.find('#'));
  if (path.empty() || path.front() != '/') return "/" + std::string(path);
  return std::string(path);
}

}  // namespace bidwatch
