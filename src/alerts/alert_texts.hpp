#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "alerts/alert_types.hpp"

namespace bidwatch {

// Every text an alert shows, one table a language, as the web app keeps its own texts
// (webapp/js/insights-text.js). A new event kind is one more row in each table, in the
// kind's place; the checks below refuse a table that lacks one.

// How an event of a kind reads. Texts name the event's "{description}", "{price}",
// "{account}" and "{change}" (how far a price moved from the previous one, "12 %") so.
struct EventTexts {
  EventKind kind{};
  std::string_view title{};
  // About an auction: the labels of the body's lines of its price and its end; empty: the
  // language's own (AlertTexts::price_label, end_label).
  std::string_view price_label{};
  std::string_view end_label{};
  // Else the body's sentence, above the search's address when the event is about one.
  std::string_view sentence{};
};

// How a moment reads: "2026-12-20 15:30 UTC" or "20.12.2026, 15:30 UTC".
enum class MomentForm { year_first, day_first };

struct AlertTexts {
  Language language{};
  std::array<EventTexts, k_event_kinds.size()> events{};
  std::string_view price_label{};
  std::string_view end_label{};
  // The line of a price movement's previous price, above its price.
  std::string_view previous_label{};
  std::string_view search_label{};
  std::string_view link_label{};
  std::string_view digest_title{};    // names "{count}" and "{account}"
  std::string_view fallback_title{};  // an alert without events, an event of no kind
  std::string_view unknown{};         // a price or a moment not known
  std::string_view no_description{};
  MomentForm moments = MomentForm::year_first;
  // The calendar feed's reminder before an auction's end; names "{minutes}" and
  // "{description}".
  std::string_view calendar_reminder{};
  // What waited for the end of a channel's quiet hours: its title names "{count}" and
  // "{account}", the line above the alerts says where they come from.
  std::string_view quiet_title{};
  std::string_view quiet_intro{};
  // The daily summary: its title (names "{account}"), the line above the counts or the one
  // line of a day without anything, the labels of the counts; a new auction's "{price}", an
  // ended one's, and the biggest change "{from}", "{to}", "{description}".
  std::string_view summary_title{};
  std::string_view summary_intro{};
  std::string_view summary_empty{};
  std::string_view summary_new{};
  std::string_view summary_changes{};
  std::string_view summary_ended{};
  std::string_view summary_new_price{};
  std::string_view summary_final_price{};
  std::string_view summary_biggest{};
};

inline constexpr AlertTexts k_german_texts = {
    .language = Language::de,
    .events = {{
        {.kind = EventKind::new_auction, .title = "Neue Auktion: {description}"},
        {.kind = EventKind::price_at_or_below, .title = "Preis {price}: {description}"},
        {.kind = EventKind::ending_soon, .title = "Endet bald: {description}"},
        {.kind = EventKind::ended,
         .title = "Beendet für {price}: {description}",
         .price_label = "Endpreis",
         .end_label = "Beendet"},
        {.kind = EventKind::search_failing,
         .title = "Eine Suche klappt nicht mehr",
         .sentence = "Die Ergebnisseite dieser Suche ließ sich in mehreren Aktualisierungen "
                     "nacheinander nicht laden oder zeigte keine Auktionen."},
        {.kind = EventKind::search_recovered,
         .title = "Eine Suche klappt wieder",
         .sentence = "Die Ergebnisseite dieser Suche zeigt wieder Auktionen."},
        {.kind = EventKind::test,
         .title = "Testnachricht von bidwatch",
         .sentence = "Dieser Weg funktioniert: Benachrichtigungen des Kontos {account} kommen "
                     "hier an."},
        {.kind = EventKind::price_rose,
         .title = "Preis um {change} gestiegen auf {price}: {description}"},
        {.kind = EventKind::price_fell,
         .title = "Preis um {change} gefallen auf {price}: {description}"},
    }},
    .price_label = "Preis",
    .end_label = "Endet",
    .previous_label = "Vorheriger Preis",
    .search_label = "Suche",
    .link_label = "Link",
    .digest_title = "{count} Benachrichtigungen für {account}",
    .fallback_title = "Benachrichtigung von bidwatch",
    .unknown = "unbekannt",
    .no_description = "(keine Beschreibung)",
    .moments = MomentForm::day_first,
    .calendar_reminder = "Endet in {minutes} Minuten: {description}",
    .quiet_title = "{count} Benachrichtigungen für {account} aus der Ruhezeit",
    .quiet_intro = "Das kam während der Ruhezeit:",
    .summary_title = "Tägliche Zusammenfassung für {account}",
    .summary_intro = "Die letzten 24 Stunden:",
    .summary_empty =
        "In den letzten 24 Stunden war nichts: keine neuen Auktionen, keine "
        "Preisänderungen, nichts beendet.",
    .summary_new = "Neue Auktionen",
    .summary_changes = "Preisänderungen",
    .summary_ended = "Beendet",
    .summary_new_price = "({price})",
    .summary_final_price = "für {price}",
    .summary_biggest = "die größte {from} → {to}: {description}",
};

inline constexpr AlertTexts k_english_texts = {
    .language = Language::en,
    .events = {{
        {.kind = EventKind::new_auction, .title = "New auction: {description}"},
        {.kind = EventKind::price_at_or_below, .title = "Price {price}: {description}"},
        {.kind = EventKind::ending_soon, .title = "Ending soon: {description}"},
        {.kind = EventKind::ended,
         .title = "Ended at {price}: {description}",
         .price_label = "Final price",
         .end_label = "Ended"},
        {.kind = EventKind::search_failing,
         .title = "A search is failing",
         .sentence = "Its listing failed or showed no auctions in several update cycles in a row."},
        {.kind = EventKind::search_recovered,
         .title = "A search works again",
         .sentence = "Its listing shows auctions again."},
        {.kind = EventKind::test,
         .title = "Test alert from bidwatch",
         .sentence = "This channel works: alerts of the account {account} arrive here."},
        {.kind = EventKind::price_rose, .title = "Price up {change} to {price}: {description}"},
        {.kind = EventKind::price_fell, .title = "Price down {change} to {price}: {description}"},
    }},
    .price_label = "Price",
    .end_label = "Ends",
    .previous_label = "Previous price",
    .search_label = "Search",
    .link_label = "Link",
    .digest_title = "{count} alerts for {account}",
    .fallback_title = "Alert from bidwatch",
    .unknown = "unknown",
    .no_description = "(no description)",
    .moments = MomentForm::year_first,
    .calendar_reminder = "Ends in {minutes} minutes: {description}",
    .quiet_title = "{count} alerts for {account} from the quiet hours",
    .quiet_intro = "What came in during the quiet hours:",
    .summary_title = "Daily summary for {account}",
    .summary_intro = "The last 24 hours:",
    .summary_empty =
        "Nothing happened in the last 24 hours: no new auctions, no price changes, nothing ended.",
    .summary_new = "New auctions",
    .summary_changes = "Price changes",
    .summary_ended = "Ended",
    .summary_new_price = "({price})",
    .summary_final_price = "at {price}",
    .summary_biggest = "the biggest {from} → {to}: {description}",
};

// The tables in the order of the languages.
inline constexpr std::array k_alert_texts = {k_german_texts, k_english_texts};

// Every event kind has its row in its place, with a title, and a sentence when it is not
// about an auction; every text beside them is there.
constexpr bool is_complete(const AlertTexts& texts) {
  for (std::size_t i = 0; i < texts.events.size(); ++i) {
    const EventTexts& event = texts.events[i];
    if (static_cast<std::size_t>(event.kind) != i || event.title.empty()) return false;
    if (k_event_kinds[i].about != EventAbout::auction && event.sentence.empty()) return false;
  }
  for (std::string_view text : {texts.price_label,       texts.end_label,
                                texts.previous_label,    texts.search_label,
                                texts.link_label,        texts.digest_title,
                                texts.fallback_title,    texts.unknown,
                                texts.no_description,    texts.calendar_reminder,
                                texts.quiet_title,       texts.quiet_intro,
                                texts.summary_title,     texts.summary_intro,
                                texts.summary_empty,     texts.summary_new,
                                texts.summary_changes,   texts.summary_ended,
                                texts.summary_new_price, texts.summary_final_price,
                                texts.summary_biggest}) {
    if (text.empty()) return false;
  }
  return true;
}

constexpr bool every_language_complete() {
  if (k_alert_texts.size() != k_languages.size()) return false;
  for (std::size_t i = 0; i < k_alert_texts.size(); ++i) {
    if (static_cast<std::size_t>(k_alert_texts[i].language) != i) return false;
    if (!is_complete(k_alert_texts[i])) return false;
  }
  return true;
}

static_assert(every_language_complete());

// The table of `language`; English for a value that is none.
[[nodiscard]] constexpr const AlertTexts& alert_texts(Language language) {
  const auto index = static_cast<std::size_t>(language);
  return index < k_alert_texts.size() ? k_alert_texts[index] : k_english_texts;
}

}  // namespace bidwatch
