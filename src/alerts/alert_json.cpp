/*
 * Writes alert rules and channels as JSON, reads changes to them from a JSON body, and carries
 * alerts to and from the text the outbox keeps. Rules and channels go through the field tables:
 * writing walks the table, while reading finds the table entry for each body member, puts the
 * value into a copy of the record and then checks that copy as a whole. Alerts and daily summaries
 * have their member names spelled out in both directions, so a name changed in a writer must
 * change in its reader too. Bodies are read strictly, with a one-line error; outbox text is read
 * leniently, with defaults for many missing members.
 */
#include "alerts/alert_json.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "alerts/alert_fields.hpp"
#include "alerts/chat_ids.hpp"
#include "alerts/clock_time.hpp"
#include "base/ascii.hpp"
#include "base/status.hpp"
#include "records/json_text.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// An empty list gives [] and not null, because read_texts takes nothing but an array when the text
// is sent back in a body.
void append_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
}

// The null written for an unset price is what read_price turns back into an unset one, so a record
// sent back as it was written keeps its meaning.
void append_price(std::string& out, const std::optional<float>& price) {
  if (price) {
    append_json_float(out, *price);
  } else {
    out += "null";
  }
}

// `write` returns a whole text for one item, which is copied in behind a comma; an empty span
// gives [].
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

// --- writing: the members in table order, the owner left out ---------------------------

template <class Record, class Value>
void append_value(std::string& out, const AlertField<Record, Value>& field, const Value& value) {
  if constexpr (KindValue<Value>) {
    append_json_string(out, to_string(value));
  } else if constexpr (std::is_same_v<Value, bool>) {
    // This branch has to stand before the integral one: bool is an integral type too, and would
    // otherwise be written by the integer writer.
    append_bool(out, value);
  } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
    append_texts(out, value);
  } else if constexpr (std::is_same_v<Value, std::optional<float>>) {
    append_price(out, value);
  } else if constexpr (std::is_integral_v<Value>) {
    append_json_integer(out, value);
  } else if (field.form == TextForm::secret) {
    // What is left here is text. A secret has the same type as a plain text, so the form is looked
    // at while running and not by the compiler.
    append_json_string(out, value.empty() ? std::string_view() : k_masked_secret);
  } else {
    append_json_string(out, value);
  }
}

template <AlertRecord Record>
std::string record_json(const Record& record) {
  std::string out = "{";
  for_each_alert_field<Record>([&](const auto& field) {
    if (field.use == AlertFieldUse::owner) return;
    // The text is a lone brace until the first member is in, so its size decides on the comma.
    // Going by the position in the table would leave a stray comma after a skipped owner at its
    // front.
    if (out.size() > 1) out += ',';
    out += '"';
    out += field.name;  // plain, as the table's check holds
    out += "\":";
    append_value(out, field, record.*field.member);
  });
  out += '}';
  return out;
}

// --- reading: each member of a body into the member of its name -------------------------

// A text from outside that goes into a message, a header or an address: no control
// characters, not too long.
bool plain_text(std::string_view text, std::int64_t limit) {
  // The limit counts bytes, so an ä in UTF-8 takes two of them. It must not be negative: the cast
  // would turn it into a huge number that no text exceeds.
  return text.size() <= static_cast<std::size_t>(limit) &&
         std::none_of(text.begin(), text.end(), [](char c) {
           // Where char is signed, the bytes of UTF-8 letters are negative and would count as
           // below 0x20; the cast keeps such letters allowed.
           auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

Status member_error(std::string_view name, std::string_view what) {
  return Status::error("The member `" + std::string(name) + "` " + std::string(what));
}

Result<json::object, std::string> object_of(std::string_view body) {
  boost::system::error_code error;
  // With an error code to fill, the parser reports malformed text there and does not throw for it,
  // so a bad body ends as an ordinary error text.
  json::value value = json::parse(body, error);
  if (error) return std::string("The body is not JSON: ") + error.message();
  if (!value.is_object()) return std::string("The body is not a JSON object");
  // The object is moved out of the local value, which spares a copy of the whole tree.
  return std::move(value.as_object());
}

Status read_text(const json::value& value, std::string_view name, std::int64_t limit,
                 std::string& into) {
  const json::string* text = value.if_string();
  if (text == nullptr) return member_error(name, "is not a string");
  if (!plain_text(*text, limit)) {
    return member_error(name, "is too long or holds control characters");
  }
  // Reached once both checks have passed, so a refused value leaves `into` as it was.
  into.assign(text->data(), text->size());
  return {};
}

Status read_texts(const json::value& value, std::string_view name, std::int64_t most,
                  std::vector<std::string>& into) {
  const json::array* array = value.if_array();
  if (array == nullptr) return member_error(name, "is not an array of strings");
  if (array->size() > static_cast<std::size_t>(most)) {
    return member_error(name, "has more than " + std::to_string(most) + " entries");
  }
  // The entries are gathered aside and moved in at the end: a bad third entry must not leave a
  // list holding just the first two.
  std::vector<std::string> texts;
  for (const json::value& entry : *array) {
    std::string text;
    if (!read_text(entry, name, k_max_text, text)) {
      // The message of read_text would call the member itself no string, which misleads for an
      // array, so one about the entries takes its place.
      return member_error(name, "is not an array of short strings without control characters");
    }
    texts.push_back(std::move(text));
  }
  into = std::move(texts);
  return {};
}

Status read_bool(const json::value& value, std::string_view name, bool& into) {
  if (!value.is_bool()) return member_error(name, "is not true or false");
  into = value.get_bool();
  return {};
}

// Takes whole numbers as the parser classes them: 3 is an integer, while 3.0 is a double and is
// refused, as is "3". `number` stays empty for such values and shares the error of those out of
// range.
Status read_whole(const json::value& value, std::string_view name, FieldRange range, int& into) {
  std::optional<std::int64_t> number;
  if (value.is_int64()) number = value.get_int64();
  // The parser uses the unsigned form for numbers too large for int64. Comparing before the cast
  // matters, as such a number could turn negative in it; this relies on range.high not being
  // negative.
  if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(range.high)) {
    number = static_cast<std::int64_t>(value.get_uint64());
  }
  if (!number || *number < range.low || *number > range.high) {
    return member_error(name, "is not a whole number from " + std::to_string(range.low) + " to " +
                                  std::to_string(range.high));
  }
  // The cast loses nothing as long as the table's range itself fits an int, since the range was
  // checked on the 64-bit number.
  into = static_cast<int>(*number);
  return {};
}

Status read_price(const json::value& value, std::string_view name, FieldRange range,
                  std::optional<float>& into) {
  // Null clears the price, whereas a member missing from the body never gets here and leaves the
  // old price standing.
  if (value.is_null()) {
    into.reset();
    return {};
  }
  if (!value.is_number()) return member_error(name, "is not a price (a number) or null");
  // Whole and fractional numbers are both welcome, so 20 and 19.99 go the same way from here.
  const double number = value.to_number<double>();
  // The bounds are compared as doubles, before narrowing, so a number such as 1e300 is refused if
  // it is beyond them and never reaches the float cast.
  if (!std::isfinite(number) || number < static_cast<double>(range.low) ||
      number > static_cast<double>(range.high)) {
    return member_error(name, "is not a price from " + std::to_string(range.low) + " to " +
                                  std::to_string(range.high));
  }
  // The stored price is the nearest float: 19.99 is held as about 19.9899998, which later
  // comparisons with auction prices work on.
  into = static_cast<float>(number);
  return {};
}

// A missing, null or masked secret keeps the one there is; the message leaves the value out.
Status read_secret(const json::value& value, std::string_view name, std::int64_t limit,
                   std::string& into) {
  if (value.is_null()) return {};
  const json::string* text = value.if_string();
  if (text == nullptr) return member_error(name, "is not a string or null");
  // A channel written by channel_json carries the mask in place of its secret. When that JSON is
  // sent back, storing the mask would overwrite the real secret with bullets.
  if (*text == k_masked_secret) return {};
  if (!plain_text(*text, limit)) {
    return member_error(name, "is too long or holds control characters");
  }
  into.assign(text->data(), text->size());
  return {};
}

// Allows the characters HTTP permits in a header name, which leaves out spaces, colons and line
// breaks that would end the name early. An empty name is refused as well, so a body cannot clear
// such a member with "".
bool header_name(std::string_view name) {
  constexpr std::string_view k_specials = "!#$%&'*+-.^_`|~";
  if (name.empty() || name.size() > static_cast<std::size_t>(k_max_header_name)) return false;
  const bool token = std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           k_specials.find(c) != std::string_view::npos;
  });
  if (!token) return false;
  // HTTP header names do not depend on case, so Content-Type and content-type must both meet the
  // reserved list, which is kept in small letters.
  std::string lower;
  for (char c : name) lower += ascii_lower(c);
  // The sender writes these itself.
  constexpr std::string_view k_reserved[] = {"host", "content-length", "content-type",
                                             "transfer-encoding", "connection"};
  return std::find(std::begin(k_reserved), std::end(k_reserved), lower) == std::end(k_reserved);
}

Status read_header_name(const json::value& value, std::string_view name, std::int64_t limit,
                        std::string& into) {
  // Read into a text of its own because read_text would already replace the stored name before
  // header_name has had its say.
  std::string header;
  if (Status read = read_text(value, name, limit, header); !read) return read;
  if (!header_name(header)) {
    return member_error(name, "is not a header name (letters, digits, -) the sender may set");
  }
  into = std::move(header);
  return {};
}

Status read_language(const json::value& value, std::string_view name, std::string& into) {
  const json::string* text = value.if_string();
  // The empty text is let through before parse_language is asked. A value that is no string and an
  // unknown language get the same message, which lists the choices.
  if (text == nullptr || (!text->empty() && !parse_language(*text))) {
    return member_error(
        name, "is not one of " + kind_names(k_languages) + ", or empty for the service's");
  }
  into.assign(text->data(), text->size());
  return {};
}

template <KindValue Kind>
Status read_kind(const json::value& value, std::string_view name, Kind& into) {
  const json::string* text = value.if_string();
  // The type of `into` chooses the table of names. A value that is no string ends like an unknown
  // name, with the list of names that would do.
  auto kind = text ? kind_named(kind_rows(Kind{}), *text) : std::nullopt;
  if (!kind) return member_error(name, "is not one of " + kind_names(kind_rows(Kind{})));
  into = *kind;
  return {};
}

// Picks the reader by the member's type while compiling. The table's range means something
// different for each: the longest text in bytes, the most entries of a list, or the bounds of a
// number or price.
template <class Record, class Value>
Status read_value(const AlertField<Record, Value>& field, const json::value& value, Value& into) {
  if constexpr (KindValue<Value>) {
    return read_kind(value, field.name, into);
  } else if constexpr (std::is_same_v<Value, bool>) {
    return read_bool(value, field.name, into);
  } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
    return read_texts(value, field.name, field.range.high, into);
  } else if constexpr (std::is_same_v<Value, std::optional<float>>) {
    return read_price(value, field.name, field.range, into);
  } else if constexpr (std::is_same_v<Value, int>) {
    return read_whole(value, field.name, field.range, into);
  } else if constexpr (std::is_same_v<Value, std::string>) {
    switch (field.form) {
      case TextForm::secret:
        return read_secret(value, field.name, field.range.high, into);
      case TextForm::header_name:
        return read_header_name(value, field.name, field.range.high, into);
      case TextForm::language:
        return read_language(value, field.name, into);
      case TextForm::plain:
        // A plain text leaves the switch for read_text below it. Without a default case, compilers
        // can warn when a new TextForm is not handled here.
        break;
    }
    return read_text(value, field.name, field.range.high, into);
  } else {
    return {};  // the key, which a body does not set
  }
}

template <AlertRecord Record>
Status put_member(Record& record, std::string_view name, const json::value& value) {
  // Stays empty until a table entry matches, which tells an unknown name apart from a known one
  // whose value was fine.
  std::optional<Status> put;
  for_each_alert_field<Record>([&](const auto& field) {
    // The walk over the table cannot be broken off, so entries after the match return at once. The
    // owner is passed over and thus ends as an unknown member: a body cannot move a record to
    // another account.
    if (put || field.use == AlertFieldUse::owner || field.name != name) return;
    // The key is accepted without being stored, so JSON written by record_json can be sent back
    // whole. This lambda is compiled for each member type in the table, which is why read_value
    // needs a branch for the key's type too.
    put =
        field.use == AlertFieldUse::key ? Status() : read_value(field, value, record.*field.member);
  });
  if (!put) {
    return Status::error("The member `" + std::string(name) + "` is not one of a " +
                         std::string(AlertFields<Record>::noun));
  }
  return *put;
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
  // Something must stand on both sides of the @: in "a@" it is at 1 and the size is 2, so 1 + 1 >=
  // 2 refuses it, while "a@b" goes on.
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  // These characters separate, quote or comment addresses in a mail header, so one of them could
  // turn a single address into several.
  return std::none_of(address.begin(), address.end(), [](char c) {
    return c == ' ' || c == ',' || c == ';' || c == '<' || c == '>' || c == '"' || c == '(' ||
           c == ')' || c == '\\';
  });
}

// A member that holds a time of day: empty, or "HH:MM".
Status clock_time_problem(std::string_view name, const std::string& value) {
  if (value.empty() || parse_clock_time(value)) return {};
  return member_error(name, "is not a time of day HH:MM from 00:00 to 23:59");
}

// Quiet hours have a start and a different end, or neither; a summary a time of day.
Status times_problem(const AlertChannel& channel) {
  constexpr std::string_view k_from = name_of(&AlertChannel::quiet_from);
  constexpr std::string_view k_until = name_of(&AlertChannel::quiet_until);
  // The form of each time is checked before the two are compared, so the later messages speak of
  // well-formed times. The pairs hold pointers to spare copies of the texts.
  for (const auto& [name, value] :
       {std::pair{k_from, &channel.quiet_from}, std::pair{k_until, &channel.quiet_until},
        std::pair{name_of(&AlertChannel::summary_at), &channel.summary_at}}) {
    if (Status problem = clock_time_problem(name, *value); !problem) return problem;
  }
  const auto members =
      "The members `" + std::string(k_from) + "` and `" + std::string(k_until) + "` ";
  if (channel.quiet_from.empty() != channel.quiet_until.empty()) {
    return Status::error(members + "are both set or both empty");
  }
  // Being equal is the one relation refused; a start later than the end, such as 22:00 to 07:00,
  // passes.
  if (!channel.quiet_from.empty() && channel.quiet_from == channel.quiet_until) {
    return Status::error(members + "are the same time: quiet hours end at another");
  }
  return {};
}

// Whether the text member named `name` of `channel` is empty.
bool empty_text(const AlertChannel& channel, std::string_view name) {
  // A name that belongs to no text member leaves this false, so whole_problem does not report it
  // as missing.
  bool empty = false;
  for_each_alert_field<AlertChannel>([&](const auto& field) {
    using Value = typename std::remove_cvref_t<decltype(field)>::value_type;
    // The test must be made while compiling: the lambda is built for each member type, and a bool
    // or an int has no empty().
    if constexpr (std::is_same_v<Value, std::string>) {
      if (field.name == name) empty = (channel.*field.member).empty();
    }
  });
  return empty;
}

// The forms of the ids a chat service's channel names; those of other kinds are not used.
Status chat_id_problem(const AlertChannel& channel) {
  if (channel.kind == ChannelKind::telegram && !is_telegram_chat_id(channel.chat_id)) {
    return member_error(name_of(&AlertChannel::chat_id),
                        "is not a Telegram chat id: a number, or @ and a channel's name");
  }
  if (channel.kind == ChannelKind::telegram && !is_telegram_token(channel.secret)) {
    return member_error(name_of(&AlertChannel::secret),
                        "is not a Telegram bot token, such as 123456:ABC-def");
  }
  if (channel.kind == ChannelKind::matrix && !is_matrix_room_id(channel.room_id)) {
    return member_error(name_of(&AlertChannel::room_id),
                        "is not a Matrix room id, such as !abc123:example.org");
  }
  return {};
}

// What the whole record lacks once its members are in.
Status whole_problem(const AlertChannel& channel) {
  // Looks at the channel as it would be stored, not at the body. A body that changes nothing but
  // the kind is therefore held against the address, ids and secret already there.
  if (Status times = times_problem(channel); !times) return times;
  constexpr std::string_view k_address = name_of(&AlertChannel::address);
  const ChannelKindRow* row = row_of(k_channel_kinds, channel.kind);
  if (row == nullptr) return {};
  for (std::string_view need : row->needs) {
    // An empty entry in `needs` names no member and is passed over.
    if (need.empty() || !empty_text(channel, need)) continue;
    return Status::error("A " + std::string(row->name) + " channel needs the member `" +
                         std::string(need) + "`");
  }
  // Comes after the needs, so a member that is listed there and left empty is reported as missing
  // and not as malformed.
  if (Status ids = chat_id_problem(channel); !ids) return ids;
  switch (row->address) {
    case ChannelAddress::web:
      if (!http_address(channel.address)) {
        return member_error(k_address, "is not an http:// or https:// address");
      }
      return {};
    case ChannelAddress::mail:
      if (!mail_address(channel.address)) {
        return member_error(k_address, "is not one e-mail address");
      }
      return {};
  }
  // Reached for a form of address the switch does not name; the address is then not looked at.
  return {};
}

// A price movement rule needs a threshold; a fall of 100 % or more no price (above 0) reaches.
Status movement_problem(const AlertRule& rule) {
  constexpr std::string_view k_percent = name_of(&AlertRule::percent);
  constexpr std::string_view k_amount = name_of(&AlertRule::amount);
  const std::string kind(to_string(rule.kind));
  if (!rule.percent && !rule.amount) {
    return Status::error("A " + kind + " rule needs the member `" + std::string(k_percent) +
                         "` or `" + std::string(k_amount) + "`");
  }
  // A rise has no such bound, since 150 % takes a price from 10.00 to 25.00. The percentage of a
  // fall is checked even when an amount is set beside it.
  if (rule.kind == RuleKind::price_fell && rule.percent && *rule.percent >= 100.0f) {
    return member_error(k_percent, "of a price_fell rule is not below 100");
  }
  return {};
}

Status whole_problem(const AlertRule& rule) {
  // These kinds need one of two members, which the single name in RuleKindRow::needs cannot say,
  // so they are settled before the table is asked.
  if (rule.kind == RuleKind::price_rose || rule.kind == RuleKind::price_fell) {
    return movement_problem(rule);
  }
  const RuleKindRow* row = row_of(k_rule_kinds, rule.kind);
  if (row == nullptr || row->needs.empty()) return {};
  bool missing = false;
  for_each_alert_field<AlertRule>([&](const auto& field) {
    using Value = typename std::remove_cvref_t<decltype(field)>::value_type;
    // Just an optional can show that it was never set; a needed member of another type would count
    // as present.
    if constexpr (is_optional_v<Value>) {
      if (field.name == row->needs && !(rule.*field.member)) missing = true;
    }
  });
  if (!missing) return {};
  return Status::error("A " + std::string(row->name) + " rule needs the member `" +
                       std::string(row->needs) + "`");
}

// `record` is the caller's copy to work on. It is handed back after each step has passed, so an
// error part of the way through a body leaves nothing half changed for the caller.
template <AlertRecord Record>
Result<Record, std::string> changed_record(Record record, std::string_view body) {
  auto object = object_of(body);
  if (!object) return object.error();
  for (const auto& member : *object) {
    if (Status put = put_member(record, member.key(), member.value()); !put) {
      return put.message();
    }
  }
  // Has to wait for the last member. With quiet_from and quiet_until in one body, a check after
  // the first would see one set and the other empty, and refuse a good pair.
  if (Status whole = whole_problem(record); !whole) return whole.message();
  return record;
}

// The names written here are those event_of reads back, and some differ from the fields: rule_id
// goes out as "rule".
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
  // Left out when unset and not written as 0, so that reading gives an unset value again.
  if (event.previous) {
    out += ",\"previous\":";
    append_json_float(out, *event.previous);
  }
  out += '}';
}

// A missing member and one of another type both read as the empty text, so older or partial outbox
// text does not stop the reading.
std::string text_of(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  const json::string* text = value ? value->if_string() : nullptr;
  return text ? std::string(text->data(), text->size()) : std::string();
}

std::int64_t integer_of(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  // Takes the parser's signed whole numbers and nothing else: 5.0 reads as 0, and so does a number
  // beyond int64.
  return value && value->is_int64() ? value->get_int64() : 0;
}

double number_of(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  return value && value->is_number() ? value->to_number<double>() : 0.0;
}

// --- a daily summary, as the outbox keeps it ------------------------------------------

void append_day_auction(std::string& out, const DayAuction& auction) {
  out += "{\"url\":";
  append_json_string(out, auction.url);
  out += ",\"description\":";
  append_json_string(out, auction.description);
  out += ",\"price\":";
  // The price is narrowed to a float before it is written, so digits finer than a float holds do
  // not come back from the outbox.
  append_json_float(out, static_cast<float>(auction.price));
  out += '}';
}

void append_day_auctions(std::string& out, const std::vector<DayAuction>& auctions) {
  out += '[';
  for (std::size_t i = 0; i < auctions.size(); ++i) {
    if (i > 0) out += ',';
    append_day_auction(out, auctions[i]);
  }
  out += ']';
}

void append_day(std::string& out, const AccountDay& day) {
  out += "{\"since\":";
  append_json_integer(out, day.since);
  out += ",\"until\":";
  append_json_integer(out, day.until);
  // The count travels apart from the list beside it; reading does not hold one against the other.
  out += ",\"new_count\":";
  append_json_integer(out, day.new_count);
  out += ",\"first_new\":";
  append_day_auctions(out, day.first_new);
  out += ",\"change_count\":";
  append_json_integer(out, day.change_count);
  if (day.biggest_change) {
    const DayPriceChange& change = *day.biggest_change;
    out += ",\"biggest_change\":{\"url\":";
    append_json_string(out, change.url);
    out += ",\"description\":";
    append_json_string(out, change.description);
    out += ",\"from\":";
    append_json_float(out, static_cast<float>(change.from));
    out += ",\"to\":";
    append_json_float(out, static_cast<float>(change.to));
    out += '}';
  }
  out += ",\"ended_count\":";
  append_json_integer(out, day.ended_count);
  out += ",\"first_ended\":";
  append_day_auctions(out, day.first_ended);
  out += '}';
}

std::vector<DayAuction> day_auctions_of(const json::object& object, std::string_view name) {
  std::vector<DayAuction> auctions;
  const json::value* list = object.if_contains(name);
  if (list == nullptr || !list->is_array()) return auctions;
  for (const json::value& entry : list->as_array()) {
    const json::object* auction = entry.if_object();
    // A bad entry costs just itself here, while a bad event makes alert_of_json give up the whole
    // alert.
    if (auction == nullptr) continue;
    auctions.push_back(
        {text_of(*auction, "url"), text_of(*auction, "description"), number_of(*auction, "price")});
  }
  return auctions;
}

// Nothing but a value that is no object is refused. {} reads as a day of zeros and empty lists,
// which alert_of_json still takes as a summary.
std::optional<AccountDay> day_of(const json::value& value) {
  const json::object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  AccountDay day;
  day.since = integer_of(*object, "since");
  day.until = integer_of(*object, "until");
  day.new_count = integer_of(*object, "new_count");
  day.first_new = day_auctions_of(*object, "first_new");
  day.change_count = integer_of(*object, "change_count");
  const json::value* biggest = object->if_contains("biggest_change");
  if (const json::object* change = biggest ? biggest->if_object() : nullptr) {
    day.biggest_change = DayPriceChange{text_of(*change, "url"), text_of(*change, "description"),
                                        number_of(*change, "from"), number_of(*change, "to")};
  }
  day.ended_count = integer_of(*object, "ended_count");
  day.first_ended = day_auctions_of(*object, "first_ended");
  return day;
}

std::optional<AlertEvent> event_of(const json::value& value) {
  const json::object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  // The kind is the one member an event cannot do without, as there is no sensible default for it;
  // the others fall back to empty, zero or their initial value.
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
  const json::value* previous = object->if_contains("previous");
  // number_of would not do here: its 0 for a missing member would look like a real earlier price.
  if (previous && previous->is_number()) {
    event.previous = static_cast<float>(previous->to_number<double>());
  }
  return event;
}

}  // namespace

std::string rule_json(const AlertRule& rule) { return record_json(rule); }

std::string rules_json(std::span<const AlertRule> rules) { return list_json(rules, rule_json); }

std::string channel_json(const AlertChannel& channel) { return record_json(channel); }

std::string channels_json(std::span<const AlertChannel> channels) {
  return list_json(channels, channel_json);
}

Result<AlertRule, std::string> changed_rule(AlertRule rule, std::string_view body) {
  return changed_record(std::move(rule), body);
}

Result<AlertChannel, std::string> changed_channel(AlertChannel channel, std::string_view body) {
  return changed_record(std::move(channel), body);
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
    // Entries that are no strings are dropped and the rest keep their order: ["a",1,"b"] reads as
    // a and b.
    if (const json::string* item = entry.if_string())
      texts.emplace_back(item->data(), item->size());
  }
  return texts;
}

std::string alert_json(const Alert& alert) {
  std::string out = "{\"account\":";
  append_json_string(out, alert.account);
  // Written even when there are no events, because alert_of_json refuses text without this array;
  // an alert with just a summary has [] here.
  out += ",\"events\":[";
  for (std::size_t i = 0; i < alert.events.size(); ++i) {
    if (i > 0) out += ',';
    append_event(out, alert.events[i]);
  }
  out += ']';
  // Written just when true, as a missing member reads back as false.
  if (alert.quiet) out += ",\"quiet\":true";
  if (alert.summary) {
    out += ",\"summary\":";
    append_day(out, *alert.summary);
  }
  out += '}';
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
    // One unreadable event gives up the alert, so that a part of it is not taken for the whole.
    if (!event) return std::nullopt;
    alert.events.push_back(std::move(*event));
  }
  const json::value* quiet = object.if_contains("quiet");
  alert.quiet = quiet && quiet->is_bool() && quiet->get_bool();
  if (const json::value* summary = object.if_contains("summary")) {
    alert.summary = day_of(*summary);
    // A summary that is there but is no object is an error, unlike a missing one, which means an
    // alert without a summary.
    if (!alert.summary) return std::nullopt;
  }
  // Without an event or a summary there is nothing to tell, so such text counts as no alert.
  if (alert.events.empty() && !alert.summary) return std::nullopt;
  return alert;
}

}  // namespace bidwatch
