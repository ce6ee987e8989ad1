#include "alerts/webhook_json.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "records/json_text.hpp"

namespace bidwatch {
namespace {

void append_member(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  append_json_string(out, key);
  out += ':';
}

void append_text(std::string& out, std::string_view key, std::string_view text) {
  append_member(out, key);
  append_json_string(out, replace_invalid_utf8(text));
}

void append_event(std::string& out, const std::string& account, const AlertEvent& event) {
  out += '{';
  append_text(out, "event", to_string(event.kind));
  append_text(out, "account", account);
  append_text(out, "search", event.search);
  append_text(out, "auction", event.auction);
  append_text(out, "description", event.description);
  append_member(out, "price");
  append_json_float(out, event.price);
  if (event.previous) {  // price_rose, price_fell only: the other kinds' bodies stay as they were
    append_member(out, "previous");
    append_json_float(out, *event.previous);
  }
  append_member(out, "end");
  if (event.end == 0) {
    out += "null";
  } else {
    append_json_integer(out, event.end);
  }
  append_text(out, "link", subject_of(event));
  if (event.picture.empty()) {
    append_member(out, "picture");
    out += "null";
  } else {
    append_text(out, "picture", event.picture);
  }
  out += '}';
}

}  // namespace

std::string webhook_json(const Alert& alert) {
  std::string out;
  if (!alert.is_digest() && !alert.events.empty()) {
    append_event(out, alert.account, alert.events.front());
    return out;
  }
  out += '{';
  append_text(out, "event", "digest");
  append_text(out, "account", alert.account);
  append_member(out, "events");
  out += '[';
  for (std::size_t i = 0; i < alert.events.size(); ++i) {
    if (i > 0) out += ',';
    append_event(out, alert.account, alert.events[i]);
  }
  out += "]}";
  return out;
}

}  // namespace bidwatch
