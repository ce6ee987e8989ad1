/*
 * Holds the tables of alert kinds against the functions that turn a kind into its name and back,
 * so that a renamed, missing or loosely matched name shows. One template walks a table row by row
 * and serves five tables, each with its own parser. A second test spells the event names out by
 * hand and checks which address, search or auction, goes into an event's key.
 */
#include <gtest/gtest.h>

#include <string>

#include "alerts/alert_rules.hpp"
#include "alerts/alert_types.hpp"

namespace bidwatch {
namespace {

// Every kind of a table is named by to_string and found by its name, and nothing else is.
template <class Row, std::size_t N, class Parse>
void expect_names_both_ways(const std::array<Row, N>& rows, Parse parse) {
  for (const Row& row : rows) {
    EXPECT_EQ(to_string(row.kind), row.name);
    EXPECT_EQ(parse(row.name), row.kind) << row.name;
    EXPECT_EQ(parse(std::string(row.name) + " "), std::nullopt) << row.name;
    std::string capital(row.name);
    // Needs a name that starts with a small letter from a to z: 'n' - 'a' + 'A' is 'N', so "ntfy"
    // becomes "Ntfy", which must not be found.
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_EQ(parse(capital), std::nullopt) << row.name;
  }
  EXPECT_EQ(parse(""), std::nullopt);
  // N is one past the last kind as long as the kinds count up from 0 without gaps.
  EXPECT_EQ(to_string(static_cast<decltype(Row::kind)>(N)), "unknown");
}

TEST(AlertKindsTest, NamesGoBothWays) {
  expect_names_both_ways(k_rule_kinds, parse_rule_kind);
  expect_names_both_ways(k_channel_kinds, parse_channel_kind);
  expect_names_both_ways(k_event_kinds, parse_event_kind);
  expect_names_both_ways(k_languages, parse_language);
  expect_names_both_ways(k_price_bases,
                         [](std::string_view name) { return kind_named(k_price_bases, name); });
  EXPECT_EQ(kind_names(k_channel_kinds),
            "ntfy, webhook, email, telegram, matrix, gotify, discord, slack");
  EXPECT_EQ(kind_names(k_rule_kinds),
            "new_auction, price_at_or_below, ending_soon, ended, search_failing, price_rose, "
            "price_fell");
}

// The names are those bidwatch.db's alert_sent and outbox hold: they never change.
TEST(AlertKindsTest, EventsAreKeyedByTheAddressTheyAreAbout) {
  struct Case {
    EventKind kind;
    const char* name;
    bool about_search;
  };
  const Case cases[] = {
      {EventKind::new_auction, "new_auction", false},
      {EventKind::price_at_or_below, "price_at_or_below", false},
      {EventKind::ending_soon, "ending_soon", false},
      {EventKind::ended, "ended", false},
      {EventKind::search_failing, "search_failing", true},
      {EventKind::search_recovered, "search_recovered", true},
      {EventKind::test, "test", false},
      {EventKind::price_rose, "price_rose", false},
      {EventKind::price_fell, "price_fell", false},
  };
  // A kind added to the table fails here until it has a row above.
  ASSERT_EQ(std::size(cases), k_event_kinds.size());
  for (const Case& c : cases) {
    AlertEvent event;
    event.kind = c.kind;
    event.rule_id = 4;
    // Both addresses are set for each kind, so a subject taken from the wrong one differs.
    event.search = "http://m/list";
    event.auction = "http://m/item";
    EXPECT_EQ(to_string(c.kind), c.name);
    EXPECT_EQ(subject_of(event), c.about_search ? event.search : event.auction) << c.name;
    EXPECT_EQ(key_of(event), (EventKey{4, c.kind, subject_of(event)})) << c.name;
  }
}

}  // namespace
}  // namespace bidwatch
