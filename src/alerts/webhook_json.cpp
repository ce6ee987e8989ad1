/*
 * Writes an alert as one JSON object, appending to a single string in a fixed order of members.
 * webhook_json picks the form: a summary first, then a lone event as a bare object, and a digest
 * for the rest. The helpers add the braces and the commas between array elements themselves, while
 * commas between members are left to append_json_key.
 */
#include "alerts/webhook_json.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "records/json_text.hpp"

namespace bidwatch {
namespace {

// Text values reach the body through here, so that the repair of invalid UTF-8 covers them all,
// and it comes before the escaping.
void append_text(std::string& out, std::string_view key, std::string_view text) {
  append_json_key(out, key);
  append_json_string(out, replace_invalid_utf8(text));
}

// The account belongs to the alert, not the event, and is repeated in each object, so that an
// event reads the same alone and inside a digest.
void append_event(std::string& out, const std::string& account, const AlertEvent& event) {
  out += '{';
  append_text(out, "event", to_string(event.kind));
  append_text(out, "account", account);
  append_text(out, "search", event.search);
  append_text(out, "auction", event.auction);
  append_text(out, "description", event.description);
  append_json_key(out, "price");
  append_json_float(out, event.price);
  if (event.previous) {  // price_rose, price_fell only: the other kinds' bodies stay as they were
    append_json_key(out, "previous");
    append_json_float(out, *event.previous);
  }
  append_json_key(out, "end");
  // An `end` of 0 stands for an unknown one; written as a number it would read as a moment in
  // 1970.
  if (event.end == 0) {
    out += "null";
  } else {
    append_json_integer(out, event.end);
  }
  append_text(out, "link", subject_of(event));
  // The key stays in the object without a picture too, with null instead of an empty string.
  if (event.picture.empty()) {
    append_json_key(out, "picture");
    out += "null";
  } else {
    append_text(out, "picture", event.picture);
  }
  out += '}';
}

// `price_key` lets the same list carry "price" for new auctions and "final_price" for ended ones.
// No auctions give an empty array, not null.
void append_day_auctions(std::string& out, std::string_view key,
                         const std::vector<DayAuction>& auctions, std::string_view price_key) {
  append_json_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < auctions.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    append_text(out, "description", auctions[i].description);
    append_json_key(out, price_key);
    append_json_float(out, static_cast<float>(auctions[i].price));
    append_text(out, "link", auctions[i].url);
    out += '}';
  }
  out += ']';
}

// `key`: {"count": how many, "first": the first of them}.
void append_counted(std::string& out, std::string_view key, std::int64_t count,
                    const std::vector<DayAuction>& first, std::string_view price_key) {
  // `count` is the day's own tally and not the length of `first`, so the two may differ.
  append_json_key(out, key);
  out += '{';
  append_json_key(out, "count");
  append_json_integer(out, count);
  append_day_auctions(out, "first", first, price_key);
  out += '}';
}

void append_summary(std::string& out, const std::string& account, const AccountDay& day) {
  out += '{';
  append_text(out, "event", "daily_summary");
  append_text(out, "account", account);
  append_json_key(out, "since");
  append_json_integer(out, day.since);
  append_json_key(out, "until");
  append_json_integer(out, day.until);
  append_counted(out, "new_auctions", day.new_count, day.first_new, "price");
  append_json_key(out, "price_changes");
  out += '{';
  append_json_key(out, "count");
  append_json_integer(out, day.change_count);
  append_json_key(out, "biggest");
  if (day.biggest_change) {
    out += '{';
    append_text(out, "description", day.biggest_change->description);
    append_json_key(out, "from");
    append_json_float(out, static_cast<float>(day.biggest_change->from));
    append_json_key(out, "to");
    append_json_float(out, static_cast<float>(day.biggest_change->to));
    append_text(out, "link", day.biggest_change->url);
    out += '}';
  } else {
    out += "null";
  }
  // Closes "price_changes" before "ended" is written, which would otherwise land inside it.
  out += '}';
  append_counted(out, "ended", day.ended_count, day.first_ended, "final_price");
  out += '}';
}

}  // namespace

std::string webhook_json(const Alert& alert) {
  std::string out;
  // Has to come first: a summary without events would otherwise fall through to the digest form
  // and lose its content.
  if (alert.summary) {
    append_summary(out, alert.account, *alert.summary);
    return out;
  }
  // The empty test guards front(), which is undefined on an empty vector; an alert with neither
  // summary nor events goes out as a digest with an empty "events".
  if (!alert.is_digest() && !alert.events.empty()) {
    append_event(out, alert.account, alert.events.front());
    return out;
  }
  out += '{';
  append_text(out, "event", "digest");
  append_text(out, "account", alert.account);
  // Written only when true, so a receiver has to take a missing "quiet" as false.
  if (alert.quiet) {
    append_json_key(out, "quiet");
    out += "true";
  }
  append_json_key(out, "events");
  out += '[';
  for (std::size_t i = 0; i < alert.events.size(); ++i) {
    if (i > 0) out += ',';
    append_event(out, alert.account, alert.events[i]);
  }
  out += "]}";
  return out;
}

}  // namespace bidwatch
