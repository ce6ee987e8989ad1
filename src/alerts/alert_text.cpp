#include "alerts/alert_text.hpp"

#include <cmath>
#include <ctime>
#include <vector>

#include "base/utf8.hpp"

namespace bidwatch {
namespace {

// One line of an alert's body: "label: value", or a sentence when there is no label.
struct Line {
  std::string label;
  std::string value;
  bool is_address = false;
};

std::string description_of(const AlertEvent& event) {
  return event.description.empty() ? std::string("(no description)") : printable(event.description);
}

// The address an event points at: its auction, or the search it is about.
std::string link_of(const AlertEvent& event) { return printable(subject_of(event)); }

// `text` with each "{description}", "{price}" and "{account}" the event's, in one pass so
// that nothing put in is read again.
std::string filled(std::string_view text, const AlertEvent& event, const std::string& account) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name == "description") {
      out += description_of(event);
    } else if (name == "price") {
      out += euro_price(event.price);
    } else if (name == "account") {
      out += printable(account);
    } else if (name == "change") {
      out += percent_change(event.previous.value_or(0.0f), event.price);
    } else {
      out += text.substr(open, close - open + 1);
    }
    at = close + 1;
  }
  return out;
}

std::string event_title(const AlertEvent& event) {
  const EventKindRow* row = row_of(k_event_kinds, event.kind);
  return row ? filled(row->title, event, event.account) : std::string("Alert from bidwatch");
}

std::vector<Line> auction_lines(const AlertEvent& event, const EventKindRow& row) {
  std::vector<Line> lines;
  if (!row.previous_label.empty() && event.previous) {
    lines.push_back({std::string(row.previous_label), euro_price(*event.previous)});
  }
  lines.push_back({std::string(row.price_label), euro_price(event.price)});
  if (event.end != 0) lines.push_back({std::string(row.end_label), utc_moment(event.end)});
  if (!event.search.empty()) lines.push_back({"Search", printable(event.search), true});
  if (!event.auction.empty()) lines.push_back({"Link", printable(event.auction), true});
  return lines;
}

std::vector<Line> event_lines(const AlertEvent& event, const std::string& account) {
  const EventKindRow* row = row_of(k_event_kinds, event.kind);
  if (row == nullptr) return {};
  if (row->about == EventAbout::auction) return auction_lines(event, *row);
  std::vector<Line> lines = {{"", filled(row->sentence, event, account)}};
  if (row->about == EventAbout::search) lines.push_back({"Search", printable(event.search), true});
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
    if (i > 0) out += "<br>\n";
    const Line& line = lines[i];
    if (!line.label.empty()) out += html_escaped(line.label) + ": ";
    out += line.is_address ? link_html(line.value) : html_escaped(line.value);
  }
  return out + "</p>\n";
}

std::string digest_html(const Alert& alert) {
  std::string out = "<ul>\n";
  for (const AlertEvent& event : alert.events) {
    const std::string title = html_escaped(cut_text(event_title(event), k_max_title_bytes));
    const std::string link = link_of(event);
    out += "<li>";
    out +=
        is_web_address(link) ? "<a href=\"" + html_escaped(link) + "\">" + title + "</a>" : title;
    out += "</li>\n";
  }
  return out + "</ul>\n";
}

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string printable(std::string_view text) {
  const std::string valid = replace_invalid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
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

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view k_ellipsis = "…";
  std::size_t end = max_bytes > k_ellipsis.size() ? max_bytes - k_ellipsis.size() : 0;
  // Back to the first byte of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(k_ellipsis);
}

std::string euro_price(float price) {
  if (!std::isfinite(price) || price <= 0.0f) return "unknown";
  const long long cents = std::llround(static_cast<double>(price) * 100.0);
  const std::string whole = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  return grouped + "," + two_digits(static_cast<int>(cents % 100)) + "\u00a0€";
}

std::string percent_change(float from, float to) {
  if (!std::isfinite(from) || !std::isfinite(to) || from <= 0.0f) return "unknown";
  const double percent = std::abs(static_cast<double>(to) - from) * 100.0 / from;
  // Tenths below 10 %, where they still tell something: "2,5 %", "12 %".
  const long long tenths = std::llround(percent * 10.0);
  std::string number = std::to_string(tenths / 10);
  if (tenths < 100 && tenths % 10 != 0) number += "," + std::to_string(tenths % 10);
  if (tenths >= 100) number = std::to_string(std::llround(percent));
  return number + "\u00a0%";
}

std::string utc_moment(std::int64_t unix_seconds) {
  if (unix_seconds == 0) return "unknown";
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return "unknown";
  return std::to_string(parts.tm_year + 1900) + "-" + two_digits(parts.tm_mon + 1) + "-" +
         two_digits(parts.tm_mday) + " " + two_digits(parts.tm_hour) + ":" +
         two_digits(parts.tm_min) + " UTC";
}

std::string alert_title(const Alert& alert) {
  if (alert.events.empty()) return "Alert from bidwatch";
  if (!alert.is_digest()) return cut_text(event_title(alert.events.front()), k_max_title_bytes);
  return cut_text(std::to_string(alert.events.size()) + " alerts for " + printable(alert.account),
                  k_max_title_bytes);
}

std::string alert_body(const Alert& alert) {
  std::string out;
  if (!alert.is_digest()) {
    for (const AlertEvent& event : alert.events) {
      for (const Line& line : event_lines(event, alert.account)) {
        out += line.label.empty() ? line.value : line.label + ": " + line.value;
        out += '\n';
      }
    }
    return out;
  }
  for (const AlertEvent& event : alert.events) {
    out += "- " + cut_text(event_title(event), k_max_title_bytes) + "\n";
    const std::string link = link_of(event);
    if (!link.empty()) out += "  " + link + "\n";
  }
  return out;
}

std::string alert_html(const Alert& alert) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<p><strong>" +
      html_escaped(alert_title(alert)) + "</strong></p>\n";
  if (alert.is_digest()) {
    out += digest_html(alert);
  } else {
    for (const AlertEvent& event : alert.events)
      out += lines_html(event_lines(event, alert.account));
  }
  return out + "</body></html>\n";
}

bool is_web_address(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

}  // namespace bidwatch
