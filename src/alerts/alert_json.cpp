#include "alerts/alert_json.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/ascii.hpp"
#include "records/json_text.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;

constexpr std::size_t k_max_list = 200;            // searches, auctions or words of one rule
constexpr std::size_t k_max_text = 2048;           // one address or word
constexpr std::size_t k_max_secret = 1024;         // one access token or header value
constexpr std::size_t k_max_header_name = 64;      // the webhook's secret header
constexpr int k_max_minutes_before = 7 * 24 * 60;  // a week
constexpr int k_max_failing_cycles = 10'000;

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
}

void append_price(std::string& out, const std::optional<float>& price) {
  if (price) {
    append_json_float(out, *price);
  } else {
    out += "null";
  }
}

template <class Item, class Write>
std::string list_json(std::span<const Item> items, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += write(items[i]);
  }
  out += ']';
  return out;
}

// A text from outside that goes into a message, a header or an address: no control
// characters, not too long.
bool plain_text(std::string_view text, std::size_t limit) {
  return text.size() <= limit && std::none_of(text.begin(), text.end(), [](char c) {
           auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

std::string member_error(std::string_view name, std::string_view what) {
  return "The member `" + std::string(name) + "` " + std::string(what);
}

Result<json::object, std::string> object_of(std::string_view body) {
  boost::system::error_code error;
  json::value value = json::parse(body, error);
  if (error) return std::string("The body is not JSON: ") + error.message();
  if (!value.is_object()) return std::string("The body is not a JSON object");
  return std::move(value.as_object());
}

std::optional<std::string> read_text(const json::value& value, std::string_view name,
                                     std::size_t limit, std::string& into) {
  const json::string* text = value.if_string();
  if (text == nullptr) return member_error(name, "is not a string");
  if (!plain_text(*text, limit)) {
    return member_error(name, "is too long or holds control characters");
  }
  into.assign(text->data(), text->size());
  return std::nullopt;
}

std::optional<std::string> read_texts(const json::value& value, std::string_view name,
                                      std::vector<std::string>& into) {
  const json::array* array = value.if_array();
  if (array == nullptr) return member_error(name, "is not an array of strings");
  if (array->size() > k_max_list) {
    return member_error(name, "has more than " + std::to_string(k_max_list) + " entries");
  }
  std::vector<std::string> texts;
  for (const json::value& entry : *array) {
    std::string text;
    if (read_text(entry, name, k_max_text, text)) {
      return member_error(name, "is not an array of short strings without control characters");
    }
    texts.push_back(std::move(text));
  }
  into = std::move(texts);
  return std::nullopt;
}

std::optional<std::string> read_bool(const json::value& value, std::string_view name, bool& into) {
  if (!value.is_bool()) return member_error(name, "is not true or false");
  into = value.get_bool();
  return std::nullopt;
}

std::optional<std::string> read_whole(const json::value& value, std::string_view name, int low,
                                      int high, int& into) {
  std::optional<std::int64_t> number;
  if (value.is_int64()) number = value.get_int64();
  if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(high)) {
    number = static_cast<std::int64_t>(value.get_uint64());
  }
  if (!number || *number < low || *number > high) {
    return member_error(
        name, "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  into = static_cast<int>(*number);
  return std::nullopt;
}

std::optional<std::string> read_price(const json::value& value, std::string_view name,
                                      std::optional<float>& into) {
  if (value.is_null()) {
    into.reset();
    return std::nullopt;
  }
  if (!value.is_number()) return member_error(name, "is not a price (a number) or null");
  const double number = value.to_number<double>();
  if (!std::isfinite(number) || number < 0 || number > 1e9) {
    return member_error(name, "is not a price from 0 to 1000000000");
  }
  into = static_cast<float>(number);
  return std::nullopt;
}

std::optional<std::string> put_rule_member(AlertRule& rule, std::string_view name,
                                           const json::value& value) {
  if (name == "id") return std::nullopt;
  if (name == "kind") {
    const json::string* text = value.if_string();
    auto kind = text ? parse_rule_kind(*text) : std::nullopt;
    if (!kind) return member_error(name, "is not one of " + kind_names(k_rule_kinds));
    rule.kind = *kind;
    return std::nullopt;
  }
  if (name == "enabled") return read_bool(value, name, rule.enabled);
  if (name == "searches") return read_texts(value, name, rule.searches);
  if (name == "auctions") return read_texts(value, name, rule.auctions);
  if (name == "words_all") return read_texts(value, name, rule.words_all);
  if (name == "words_none") return read_texts(value, name, rule.words_none);
  if (name == "max_price") return read_price(value, name, rule.max_price);
  if (name == "target") return read_price(value, name, rule.target);
  if (name == "minutes_before") {
    return read_whole(value, name, 1, k_max_minutes_before, rule.minutes_before);
  }
  if (name == "failing_cycles") {
    return read_whole(value, name, 1, k_max_failing_cycles, rule.failing_cycles);
  }
  return "The member `" + std::string(name) + "` is not one of a rule";
}

bool http_address(std::string_view address) {
  std::string lower;
  for (char c : address.substr(0, 8)) lower += ascii_lower(c);
  const bool https = lower.starts_with("https://");
  const bool http = lower.starts_with("http://");
  const std::size_t host = https ? 8 : 7;
  return (http || https) && address.size() > host && address[host] != '/';
}

// One address without room for a second recipient or a header of its own.
bool mail_address(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    return c == ' ' || c == ',' || c == ';' || c == '<' || c == '>' || c == '"' || c == '(' ||
           c == ')' || c == '\\';
  });
}

bool header_name(std::string_view name) {
  constexpr std::string_view k_specials = "!#$%&'*+-.^_`|~";
  if (name.empty() || name.size() > k_max_header_name) return false;
  const bool token = std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           k_specials.find(c) != std::string_view::npos;
  });
  if (!token) return false;
  std::string lower;
  for (char c : name) lower += ascii_lower(c);
  // The sender writes these itself.
  constexpr std::string_view k_reserved[] = {"host", "content-length", "content-type",
                                             "transfer-encoding", "connection"};
  return std::find(std::begin(k_reserved), std::end(k_reserved), lower) == std::end(k_reserved);
}

std::optional<std::string> put_channel_member(AlertChannel& channel, std::string_view name,
                                              const json::value& value) {
  if (name == "id") return std::nullopt;
  if (name == "kind") {
    const json::string* text = value.if_string();
    auto kind = text ? parse_channel_kind(*text) : std::nullopt;
    if (!kind) return member_error(name, "is not one of " + kind_names(k_channel_kinds));
    channel.kind = *kind;
    return std::nullopt;
  }
  if (name == "enabled") return read_bool(value, name, channel.enabled);
  if (name == "address") return read_text(value, name, k_max_text, channel.address);
  if (name == "secret") {
    if (value.is_null()) return std::nullopt;
    const json::string* text = value.if_string();
    if (text == nullptr) return member_error(name, "is not a string or null");
    if (*text == k_masked_secret) return std::nullopt;
    // The message leaves the value out: it is a secret.
    if (!plain_text(*text, k_max_secret)) {
      return member_error(name, "is too long or holds control characters");
    }
    channel.secret.assign(text->data(), text->size());
    return std::nullopt;
  }
  if (name == "secret_header") {
    std::string header;
    if (auto error = read_text(value, name, k_max_header_name, header)) return error;
    if (!header_name(header)) {
      return member_error(name, "is not a header name (letters, digits, -) the sender may set");
    }
    channel.secret_header = std::move(header);
    return std::nullopt;
  }
  if (name == "priority") return read_whole(value, name, 1, 5, channel.priority);
  return "The member `" + std::string(name) + "` is not one of a channel";
}

std::optional<std::string> channel_problem(const AlertChannel& channel) {
  switch (channel.kind) {
    case ChannelKind::ntfy:
    case ChannelKind::webhook:
      if (!http_address(channel.address)) {
        return std::string("The member `address` is not an http:// or https:// address");
      }
      return std::nullopt;
    case ChannelKind::email:
      if (!mail_address(channel.address)) {
        return std::string("The member `address` is not one e-mail address");
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> rule_problem(const AlertRule& rule) {
  if (rule.kind == RuleKind::price_at_or_below && !rule.target) {
    return std::string("A price_at_or_below rule needs the member `target`");
  }
  return std::nullopt;
}

void append_event(std::string& out, const AlertEvent& event) {
  out += "{\"kind\":";
  append_json_string(out, to_string(event.kind));
  out += ",\"rule\":";
  append_json_integer(out, event.rule_id);
  out += ",\"account\":";
  append_json_string(out, event.account);
  out += ",\"search\":";
  append_json_string(out, event.search);
  out += ",\"auction\":";
  append_json_string(out, event.auction);
  out += ",\"description\":";
  append_json_string(out, event.description);
  out += ",\"picture\":";
  append_json_string(out, event.picture);
  out += ",\"price\":";
  append_json_float(out, event.price);
  out += ",\"end\":";
  append_json_integer(out, event.end);
  out += ",\"at\":";
  append_json_integer(out, event.at);
  out += '}';
}

std::string text_of(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  const json::string* text = value ? value->if_string() : nullptr;
  return text ? std::string(text->data(), text->size()) : std::string();
}

std::int64_t integer_of(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value && value->is_int64() ? value->get_int64() : 0;
}

std::optional<AlertEvent> event_of(const json::value& value) {
  const json::object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  auto kind = parse_event_kind(text_of(*object, "kind"));
  if (!kind) return std::nullopt;
  AlertEvent event;
  event.kind = *kind;
  event.rule_id = integer_of(*object, "rule");
  event.account = text_of(*object, "account");
  event.search = text_of(*object, "search");
  event.auction = text_of(*object, "auction");
  event.description = text_of(*object, "description");
  event.picture = text_of(*object, "picture");
  const json::value* price = object->if_contains("price");
  if (price && price->is_number()) event.price = static_cast<float>(price->to_number<double>());
  event.end = integer_of(*object, "end");
  event.at = integer_of(*object, "at");
  return event;
}

}  // namespace

std::string rule_json(const AlertRule& rule) {
  std::string out = "{\"id\":";
  append_json_integer(out, rule.id);
  out += ",\"kind\":";
  append_json_string(out, to_string(rule.kind));
  out += ",\"enabled\":";
  append_bool(out, rule.enabled);
  out += ",\"searches\":";
  append_texts(out, rule.searches);
  out += ",\"auctions\":";
  append_texts(out, rule.auctions);
  out += ",\"max_price\":";
  append_price(out, rule.max_price);
  out += ",\"target\":";
  append_price(out, rule.target);
  out += ",\"words_all\":";
  append_texts(out, rule.words_all);
  out += ",\"words_none\":";
  append_texts(out, rule.words_none);
  out += ",\"minutes_before\":";
  append_json_integer(out, rule.minutes_before);
  out += ",\"failing_cycles\":";
  append_json_integer(out, rule.failing_cycles);
  out += '}';
  return out;
}

std::string rules_json(std::span<const AlertRule> rules) { return list_json(rules, rule_json); }

std::string channel_json(const AlertChannel& channel) {
  std::string out = "{\"id\":";
  append_json_integer(out, channel.id);
  out += ",\"kind\":";
  append_json_string(out, to_string(channel.kind));
  out += ",\"enabled\":";
  append_bool(out, channel.enabled);
  out += ",\"address\":";
  append_json_string(out, channel.address);
  out += ",\"secret\":";
  append_json_string(out, channel.secret.empty() ? std::string_view() : k_masked_secret);
  out += ",\"secret_header\":";
  append_json_string(out, channel.secret_header);
  out += ",\"priority\":";
  append_json_integer(out, channel.priority);
  out += '}';
  return out;
}

std::string channels_json(std::span<const AlertChannel> channels) {
  return list_json(channels, channel_json);
}

Result<AlertRule, std::string> changed_rule(AlertRule rule, std::string_view body) {
  auto object = object_of(body);
  if (!object) return object.error();
  for (const auto& member : *object) {
    if (auto error = put_rule_member(rule, member.key(), member.value())) return *error;
  }
  if (auto problem = rule_problem(rule)) return *problem;
  return rule;
}

Result<AlertChannel, std::string> changed_channel(AlertChannel channel, std::string_view body) {
  auto object = object_of(body);
  if (!object) return object.error();
  for (const auto& member : *object) {
    if (auto error = put_channel_member(channel, member.key(), member.value())) return *error;
  }
  if (auto problem = channel_problem(channel)) return *problem;
  return channel;
}

std::string text_list_json(const std::vector<std::string>& texts) {
  std::string out;
  append_texts(out, texts);
  return out;
}

std::vector<std::string> text_list_of_json(std::string_view text) {
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  std::vector<std::string> texts;
  if (error || !value.is_array()) return texts;
  for (const json::value& entry : value.as_array()) {
    if (const json::string* item = entry.if_string())
      texts.emplace_back(item->data(), item->size());
  }
  return texts;
}

std::string alert_json(const Alert& alert) {
  std::string out = "{\"account\":";
  append_json_string(out, alert.account);
  out += ",\"events\":[";
  for (std::size_t i = 0; i < alert.events.size(); ++i) {
    if (i > 0) out += ',';
    append_event(out, alert.events[i]);
  }
  out += "]}";
  return out;
}

std::optional<Alert> alert_of_json(std::string_view text) {
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  if (error || !value.is_object()) return std::nullopt;
  const json::object& object = value.as_object();
  const json::value* events = object.if_contains("events");
  if (events == nullptr || !events->is_array()) return std::nullopt;
  Alert alert;
  alert.account = text_of(object, "account");
  for (const json::value& entry : events->as_array()) {
    auto event = event_of(entry);
    if (!event) return std::nullopt;
    alert.events.push_back(std::move(*event));
  }
  if (alert.events.empty()) return std::nullopt;
  return alert;
}

}  // namespace bidwatch
