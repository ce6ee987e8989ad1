/*
 * Turns alerts into the words a person reads: a title, a plain text body and an HTML page, along
 * with the short texts of calendar entries. The wording comes from the AlertTexts of the language,
 * whose "{name}" places `filled` replaces with values of the event, alert or day. Bodies are first
 * built as a list of Line, which the plain and the HTML output then render each in its own way, so
 * both say the same about an event. Text from outside passes through printable before it is
 * placed, and HTML escaping comes last, on the finished line or title. Nothing here keeps state
 * between calls.
 */
#include "alerts/alert_text.hpp"

#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

#include "alerts/alert_texts.hpp"
#include "base/utf8.hpp"

namespace bidwatch {
namespace {

// One line of an alert's body: "label: value", or a sentence when there is no label.
struct Line {
  // Empty for a sentence; the renderers then leave out the ": " as well.
  std::string label;
  std::string value;
  // Makes the HTML output try the value as a link; the plain text output ignores it.
  bool is_address = false;
};

std::string description_of(const AlertEvent& event, const AlertTexts& texts) {
  return event.description.empty() ? std::string(texts.no_description)
                                   : printable(event.description);
}

// The address an event points at: its auction, or the search it is about.
std::string link_of(const AlertEvent& event) { return printable(subject_of(event)); }

// `text` with each "{name}" what `value_of(name)` gives, in one pass so that nothing put in
// is read again; a name it gives nothing for stays as it is.
template <class ValueOf>
std::string filled(std::string_view text, const ValueOf& value_of) {
  // Traced with "A {price}!": open is 2 and close is 8, so "A " is copied, the name is the 5
  // characters from 3, and the search goes on at 9 with "!". As `at` moves only through `text`, a
  // description that itself contains "{price}" is shown as it is.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = text.find('}', open);
    // With no brace pair left, the rest is copied unchanged, a lone "{" included. When `open` is
    // npos the search for "}" starts past the end and gives npos too.
    if (open == std::string_view::npos || close == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    const std::optional<std::string> value = value_of(text.substr(open + 1, close - open - 1));
    // An unknown name keeps its braces, so a mistyped place shows up in the text instead of
    // vanishing.
    out += value ? *value : std::string(text.substr(open, close - open + 1));
    at = close + 1;
  }
  return out;
}

// `text` with the event's "{description}", "{price}", "{change}" and `account` as
// "{account}".
std::string filled(std::string_view text, const AlertEvent& event, const std::string& account,
                   const AlertTexts& texts) {
  // `account` is passed apart from the event because callers differ: titles give the event's
  // account, sentences the alert's.
  return filled(text, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "description") return description_of(event, texts);
    if (name == "price") return euro_price(event.price, texts.language);
    if (name == "account") return printable(account);
    if (name == "change") {
      // A missing previous price becomes 0, which percent_change answers with the "unknown" text.
      return percent_change(event.previous.value_or(0.0f), event.price, texts.language);
    }
    return std::nullopt;
  });
}

// Null for a kind beyond the table of texts, so callers must test it before use.
const EventTexts* texts_of(EventKind kind, const AlertTexts& texts) {
  const auto index = static_cast<std::size_t>(kind);
  return index < texts.events.size() ? &texts.events[index] : nullptr;
}

std::string event_title(const AlertEvent& event, const AlertTexts& texts) {
  const EventTexts* own = texts_of(event.kind, texts);
  return own ? filled(own->title, event, event.account, texts) : std::string(texts.fallback_title);
}

std::string_view or_else(std::string_view text, std::string_view otherwise) {
  return text.empty() ? otherwise : text;
}

// The price line is there for each auction, even when it reads "unknown"; the other lines appear
// only when the event has their value. The event kind's own labels win over the general ones where
// they aren't empty.
std::vector<Line> auction_lines(const AlertEvent& event, const EventTexts& own,
                                const AlertTexts& texts) {
  std::vector<Line> lines;
  if (event.previous) {
    lines.push_back(
        {std::string(texts.previous_label), euro_price(*event.previous, texts.language)});
  }
  lines.push_back({std::string(or_else(own.price_label, texts.price_label)),
                   euro_price(event.price, texts.language)});
  // An end of 0 stands for no known end and gets no line.
  if (event.end != 0) {
    lines.push_back({std::string(or_else(own.end_label, texts.end_label)),
                     utc_moment(event.end, texts.language)});
  }
  if (!event.search.empty()) {
    lines.push_back({std::string(texts.search_label), printable(event.search), true});
  }
  if (!event.auction.empty()) {
    lines.push_back({std::string(texts.link_label), printable(event.auction), true});
  }
  return lines;
}

// Gives no lines for a kind that lacks a row or texts; the plain body then simply has nothing for
// that event. Events about an auction become labelled lines, the others one sentence, with the
// search's address below it if they are about a search.
std::vector<Line> event_lines(const AlertEvent& event, const std::string& account,
                              const AlertTexts& texts) {
  const EventKindRow* row = row_of(k_event_kinds, event.kind);
  const EventTexts* own = texts_of(event.kind, texts);
  if (row == nullptr || own == nullptr) return {};
  if (row->about == EventAbout::auction) return auction_lines(event, *own, texts);
  std::vector<Line> lines = {{"", filled(own->sentence, event, account, texts)}};
  if (row->about == EventAbout::search) {
    lines.push_back({std::string(texts.search_label), printable(event.search), true});
  }
  return lines;
}

std::string link_html(const std::string& address) {
  std::string shown = html_escaped(address);
  if (!is_web_address(address)) return shown;
  return "<a href=\"" + shown + "\">" + shown + "</a>";
}

std::string lines_html(const std::vector<Line>& lines) {
  std::string out = "<p>";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line but the first, so three lines get two breaks and none
    // trails.
    if (i > 0) out += "<br>\n";
    const Line& line = lines[i];
    if (!line.label.empty()) out += html_escaped(line.label) + ": ";
    out += line.is_address ? link_html(line.value) : html_escaped(line.value);
  }
  return out + "</p>\n";
}

std::string digest_html(const Alert& alert, const AlertTexts& texts) {
  std::string out = "<ul>\n";
  for (const AlertEvent& event : alert.events) {
    // Cut before escaping: the other way round the cut could fall inside an entity such as
    // "&amp;", and the markup would count towards the limit.
    const std::string title = html_escaped(cut_text(event_title(event, texts), k_max_title_bytes));
    const std::string link = link_of(event);
    out += "<li>";
    out +=
        is_web_address(link) ? "<a href=\"" + html_escaped(link) + "\">" + title + "</a>" : title;
    out += "</li>\n";
  }
  return out + "</ul>\n";
}

std::string digest_title(const Alert& alert, const AlertTexts& texts) {
  return filled(texts.digest_title, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "count") return std::to_string(alert.events.size());
    if (name == "account") return printable(alert.account);
    return std::nullopt;
  });
}

// For values from 0 to 99: 7 gives "07" and 12 gives "12".
std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// --- what waited for the end of the quiet hours, and the daily summary --------------------

std::string quiet_title(const Alert& alert, const AlertTexts& texts) {
  return filled(texts.quiet_title, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "count") return std::to_string(alert.events.size());
    if (name == "account") return printable(alert.account);
    return std::nullopt;
  });
}

std::string summary_title(const Alert& alert, const AlertTexts& texts) {
  return filled(texts.summary_title, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "account") return printable(alert.account);
    return std::nullopt;
  });
}

std::string day_description(const std::string& description, const AlertTexts& texts) {
  return description.empty() ? std::string(texts.no_description) : printable(description);
}

std::string day_price(double price, const AlertTexts& texts) {
  return euro_price(static_cast<float>(price), texts.language);
}

// Adds up to two lines per auction: a bullet with description and price, then its address if it
// has one.
void add_day_auctions(std::vector<Line>& lines, const std::vector<DayAuction>& auctions,
                      std::string_view price_text, const AlertTexts& texts) {
  for (const DayAuction& auction : auctions) {
    const std::string shown = filled(price_text, [&](std::string_view name) {
      return name == "price" ? std::optional(day_price(auction.price, texts)) : std::nullopt;
    });
    // Only the description is cut, with the price put behind it afterwards, so a long description
    // can't push the price out.
    lines.push_back(
        {"", "- " + cut_text(day_description(auction.description, texts), k_max_title_bytes) + " " +
                 shown});
    if (!auction.url.empty()) {
      lines.push_back({"  " + std::string(texts.link_label), printable(auction.url), true});
    }
  }
}

std::string biggest_change(const DayPriceChange& change, const AlertTexts& texts) {
  return filled(texts.summary_biggest, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "from") return day_price(change.from, texts);
    if (name == "to") return day_price(change.to, texts);
    if (name == "description") return day_description(change.description, texts);
    return std::nullopt;
  });
}

// An empty day is one sentence. Otherwise come the new auctions, the price changes and the ended
// auctions, each with its count; the counts are numbers of their own, not the lengths of the lists
// below them.
std::vector<Line> summary_lines(const AccountDay& day, const AlertTexts& texts) {
  if (day.empty()) return {{"", std::string(texts.summary_empty)}};
  std::vector<Line> lines = {{"", std::string(texts.summary_intro)}};
  lines.push_back({std::string(texts.summary_new), std::to_string(day.new_count)});
  add_day_auctions(lines, day.first_new, texts.summary_new_price, texts);
  std::string changes = std::to_string(day.change_count);
  // With 4 changes the value reads "4, " and then the biggest one; without a biggest change it is
  // the bare count.
  if (day.biggest_change) changes += ", " + biggest_change(*day.biggest_change, texts);
  lines.push_back({std::string(texts.summary_changes), changes});
  if (day.biggest_change && !day.biggest_change->url.empty()) {
    lines.push_back(
        {"  " + std::string(texts.link_label), printable(day.biggest_change->url), true});
  }
  lines.push_back({std::string(texts.summary_ended), std::to_string(day.ended_count)});
  add_day_auctions(lines, day.first_ended, texts.summary_final_price, texts);
  return lines;
}

std::string line_text(const Line& line) {
  return line.label.empty() ? line.value : line.label + ": " + line.value;
}

}  // namespace

// Makes text fit for one line: each control character becomes a space, so a newline in a
// description can't start a new line in the body. "a\nb" turns into "a b".
std::string printable(std::string_view text) {
  // Invalid bytes are replaced first, so the loop can take 0xC2 as the start of a two-byte
  // character.
  const std::string valid = replace_invalid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // Without the cast, a char that is signed would make bytes from 0x80 up negative; they would
    // pass for control characters below 0x20.
    const auto c = static_cast<unsigned char>(valid[i]);
    const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
    // The C1 controls are the pairs C2 80 to C2 9F. Both bytes together give one space, hence the
    // extra step of `i`; C2 A0, the no-break space, is kept.
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += ' ';  // a C1 control
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
      out += valid[i];
    }
  }
  return out;
}

// The limit counts bytes and includes the ellipsis, which takes 3 in UTF-8. With a limit of 10,
// `end` starts at 7; if byte 7 is the second half of a character that began at 6, the cut moves to
// 6 and the result has 9 bytes. Limits below 3 still give the whole ellipsis.
std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view k_ellipsis = "…";
  std::size_t end = max_bytes > k_ellipsis.size() ? max_bytes - k_ellipsis.size() : 0;
  // Back to the first byte of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(k_ellipsis);
}

// Zero, negative and non-finite prices read "unknown". 1234.5 becomes 123450 cents, then "1.234"
// and "50", shown as "1.234,50 €" with a no-break space before the sign.
std::string euro_price(float price, Language language) {
  if (!std::isfinite(price) || price <= 0.0f) return std::string(alert_texts(language).unknown);
  // Rounded to whole cents before the split, so that 1.999 carries over to "2,00".
  const long long cents = std::llround(static_cast<double>(price) * 100.0);
  const std::string whole = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A dot goes in where the digits left are a multiple of three: in "1234" that is before the 2,
    // with three left.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  return grouped + "," + two_digits(static_cast<int>(cents % 100)) + "\u00a0€";
}

// Gives the size of the change without its direction; the wording around it has to tell a rise
// from a fall. A starting price of 0 or less gives "unknown", which also keeps the division from
// running on zero.
std::string percent_change(float from, float to, Language language) {
  if (!std::isfinite(from) || !std::isfinite(to) || from <= 0.0f) {
    return std::string(alert_texts(language).unknown);
  }
  const double percent = std::abs(static_cast<double>(to) - from) * 100.0 / from;
  // Tenths below 10 %, where they still tell something: "2,5 %", "12 %".
  const long long tenths = std::llround(percent * 10.0);
  // From 100 to 97.5 is 25 tenths, "2,5"; from 50 to 51 is 20 tenths, plain "2"; from 40 to 35 is
  // 125 tenths, rounded below to "13".
  std::string number = std::to_string(tenths / 10);
  if (tenths < 100 && tenths % 10 != 0) number += "," + std::to_string(tenths % 10);
  // Rounds the percentage itself, not the tenths: 12.46 would become 12.5 and then 13, but is
  // shown as 12.
  if (tenths >= 100) number = std::to_string(std::llround(percent));
  return number + "\u00a0%";
}

// 0 means no moment is known. 86400 reads "02.01.1970, 00:00 UTC" with the day first and
// "1970-01-02 00:00 UTC" with the year first.
std::string utc_moment(std::int64_t unix_seconds, Language language) {
  const AlertTexts& texts = alert_texts(language);
  if (unix_seconds == 0) return std::string(texts.unknown);
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, so threads don't share a buffer. It gives null when
  // the year doesn't fit, which then reads "unknown".
  if (gmtime_r(&time, &parts) == nullptr) return std::string(texts.unknown);
  // tm_year counts from 1900 and tm_mon from 0.
  const std::string year = std::to_string(parts.tm_year + 1900);
  const std::string month = two_digits(parts.tm_mon + 1);
  const std::string day = two_digits(parts.tm_mday);
  const std::string clock = two_digits(parts.tm_hour) + ":" + two_digits(parts.tm_min) + " UTC";
  switch (texts.moments) {
    case MomentForm::day_first:
      return day + "." + month + "." + year + ", " + clock;
    case MomentForm::year_first:
      break;
  }
  return year + "-" + month + "-" + day + " " + clock;
}

// The order of the tests matters: a summary is settled before the test for events, as its content
// is in `summary`, and the empty case must leave before front() is called. `quiet` comes before
// the digest test, so a quiet alert has the quiet title whatever its number of events.
std::string alert_title(const Alert& alert, Language language) {
  const AlertTexts& texts = alert_texts(language);
  if (alert.is_summary()) return cut_text(summary_title(alert, texts), k_max_title_bytes);
  if (alert.events.empty()) return std::string(texts.fallback_title);
  if (alert.quiet) return cut_text(quiet_title(alert, texts), k_max_title_bytes);
  const std::string title =
      alert.is_digest() ? digest_title(alert, texts) : event_title(alert.events.front(), texts);
  return cut_text(title, k_max_title_bytes);
}

// A summary is written from its day alone. Other alerts give each event's full lines, or, for a
// digest, one cut title per event with its address indented below.
std::string alert_body(const Alert& alert, Language language) {
  const AlertTexts& texts = alert_texts(language);
  std::string out;
  if (alert.is_summary()) {
    for (const Line& line : summary_lines(*alert.summary, texts)) out += line_text(line) + "\n";
    return out;
  }
  if (alert.quiet) out += std::string(texts.quiet_intro) + "\n";
  if (!alert.is_digest()) {
    for (const AlertEvent& event : alert.events) {
      for (const Line& line : event_lines(event, alert.account, texts)) {
        out += line.label.empty() ? line.value : line.label + ": " + line.value;
        out += '\n';
      }
    }
    return out;
  }
  for (const AlertEvent& event : alert.events) {
    out += "- " + cut_text(event_title(event, texts), k_max_title_bytes) + "\n";
    const std::string link = link_of(event);
    if (!link.empty()) out += "  " + link + "\n";
  }
  return out;
}

// Follows the same split as alert_body and renders the same lines, with the title repeated in bold
// at the top.
std::string alert_html(const Alert& alert, Language language) {
  const AlertTexts& texts = alert_texts(language);
  std::string out = "<!DOCTYPE html>\n<html lang=\"" + std::string(to_string(language)) +
                    "\"><head><meta charset=\"utf-8\"></head><body>\n<p><strong>" +
                    html_escaped(alert_title(alert, language)) + "</strong></p>\n";
  if (alert.is_summary()) {
    out += lines_html(summary_lines(*alert.summary, texts));
  } else if (alert.is_digest()) {
    if (alert.quiet) out += "<p>" + html_escaped(texts.quiet_intro) + "</p>\n";
    out += digest_html(alert, texts);
  } else {
    for (const AlertEvent& event : alert.events)
      out += lines_html(event_lines(event, alert.account, texts));
  }
  return out + "</body></html>\n";
}

bool is_web_address(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

std::string calendar_name(std::string_view account) { return "bidwatch: " + printable(account); }

std::string calendar_summary(std::string_view description, Language language) {
  if (description.empty()) return std::string(alert_texts(language).no_description);
  return cut_text(printable(description), k_max_title_bytes);
}

// The price line is there in each case, "unknown" included; the address follows only when it is a
// web address.
std::vector<std::string> calendar_lines(float price, std::string_view address, Language language) {
  const AlertTexts& texts = alert_texts(language);
  std::vector<std::string> lines = {std::string(texts.price_label) + ": " +
                                    euro_price(price, language)};
  if (is_web_address(address)) {
    lines.push_back(std::string(texts.link_label) + ": " + printable(address));
  }
  return lines;
}

// `summary` goes in unchanged, without printable or cut_text; what calendar_summary returns from a
// description has been through both.
std::string calendar_reminder(std::string_view summary, int minutes, Language language) {
  return filled(alert_texts(language).calendar_reminder,
                [&](std::string_view name) -> std::optional<std::string> {
                  if (name == "minutes") return std::to_string(minutes);
                  if (name == "description") return std::string(summary);
                  return std::nullopt;
                });
}

}  // namespace bidwatch
