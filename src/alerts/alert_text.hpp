#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_types.hpp"
#include "base/html_escape.hpp"

namespace bidwatch {

// How an alert reads for a person: on a phone (ntfy) and in an e-mail, in the language a
// channel asks for (language_of), each text from its table in alert_texts.hpp. Text from
// outside (descriptions, addresses) comes out as valid UTF-8 without control characters.

// One line naming the alert: "New auction: <description>" / "Neue Auktion: <description>",
// ..., for a digest "12 alerts for <account>" / "12 Benachrichtigungen für <account>". At
// most k_max_title_bytes bytes, cut between characters with "…".
inline constexpr std::size_t k_max_title_bytes = 200;
[[nodiscard]] std::string alert_title(const Alert& alert, Language language);

// The lines below the title, each ending in "\n": "Price: 12,50 €", "Ends: ...",
// "Search: <address>", "Link: <address>" (German "Preis", "Endet", "Suche", "Link"); a
// digest's events one entry each.
[[nodiscard]] std::string alert_body(const Alert& alert, Language language);

// A short HTML document with the title and the lines of alert_body, every piece of text
// escaped; only http:// and https:// addresses become links.
[[nodiscard]] std::string alert_html(const Alert& alert, Language language);

// A price in the marketplace's form, "1.234,56 €" (a no-break space, U+00A0, before the
// sign) in either language; "unknown" / "unbekannt" for 0, less, or not a number.
[[nodiscard]] std::string euro_price(float price, Language language);

// How far a price moved from `from` to `to`, either way, in percent of `from`: "12 %", below
// 10 % with tenths, "2,5 %" (a no-break space before the sign), in the form of the price
// beside it in either language; "unknown" / "unbekannt" without a `from`.
[[nodiscard]] std::string percent_change(float from, float to, Language language);

// Unix seconds as "2026-12-20 15:30 UTC" (English) or "20.12.2026, 15:30 UTC" (German);
// "unknown" / "unbekannt" for 0.
[[nodiscard]] std::string utc_moment(std::int64_t unix_seconds, Language language);

// Whether `text` is an http:// or https:// address, the only ones an alert makes a link of.
[[nodiscard]] bool is_web_address(std::string_view text);

// `text` as valid UTF-8 (invalid bytes as U+FFFD) with every control character a blank.
[[nodiscard]] std::string printable(std::string_view text);

// The start of `text` (valid UTF-8) of at most `max_bytes` bytes, cut between characters,
// "…" at the end when anything was cut.
[[nodiscard]] std::string cut_text(std::string_view text, std::size_t max_bytes);

// The texts of the calendar feed of an account's ending auctions (server/calendar_feed.hpp),
// before iCalendar's escaping; text from outside comes out as printable() makes it.
// The calendar's name: "bidwatch: <account>".
[[nodiscard]] std::string calendar_name(std::string_view account);
// An auction's event: its description, "(no description)" / "(keine Beschreibung)" for
// none, cut as a title is.
[[nodiscard]] std::string calendar_summary(std::string_view description, Language language);
// The lines of an auction's event below it: "Price: 12,50 €" / "Preis: 12,50 €" and, for a
// web address, "Link: <address>".
[[nodiscard]] std::vector<std::string> calendar_lines(float price, std::string_view address,
                                                      Language language);
// The reminder `minutes` before the end: "Ends in 15 minutes: <summary>" / "Endet in 15
// Minuten: <summary>".
[[nodiscard]] std::string calendar_reminder(std::string_view summary, int minutes,
                                            Language language);

}  // namespace bidwatch
