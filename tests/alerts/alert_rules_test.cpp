/*
 * Runs refresh_events over accounts built in memory and compares the events it finds, and the keys
 * it lets go, with lists written by hand. Small builders make auctions, accounts and rules; a Case
 * joins one rule with the account before and after a refresh, and found() turns the outcome into
 * sorted lines. Time is fixed at k_now, and what was told earlier comes from the case's own list,
 * so no case depends on another. Further tests look at the fields an event carries, at the
 * counting of failed listings and at the folding of letter case.
 */
#include "alerts/alert_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bidwatch {
namespace {

// The clock of the tests: found() passes it as the refresh's time and expects it in each event's
// `at`, and the end times of auctions are written relative to it.
constexpr std::int64_t k_now = 1'700'000'000;
// The ending_soon rules below keep their default number of minutes. An end 10 * 60 = 600 seconds
// after k_now is told and one 16 * 60 = 960 seconds after it is not, so a default changed to less
// than 10 or to 16 and more breaks those cases.
constexpr std::int64_t k_minute = 60;
const std::string k_chairs = "http://m/list?q=stuhl";
const std::string k_tables = "http://m/list?q=tisch";

// The address made from an id is what identifies an auction here: lot("b", …) in the account
// before and in the one after are the same auction, and expected lines use the same function.
std::string item(const std::string& id) { return "http://m/item/" + id; }

// The defaults make a running auction without an end time; a case that needs an ended one passes
// `final` as true, with 0 in the place of the end to reach that parameter.
Auction lot(const std::string& id, float price, std::string desc = "Stuhl Eiche",
            std::int64_t end = 0, bool final = false) {
  Auction auction;
  auction.url = item(id);
  auction.desc = std::move(desc);
  auction.price = price;
  auction.timestamp = end;
  auction.is_price_final = final;
  auction.thumb = "http://m/pics/" + id + ".jpg";
  return auction;
}

Account account(const std::vector<std::pair<std::string, std::vector<Auction>>>& searches) {
  Account out;
  for (const auto& [search, auctions] : searches) {
    // operator[] creates the search even when its list of auctions is empty. Cases rely on that:
    // an account that has a search without auctions is not the same as one without the search.
    Query& query = out.queries[search];
    // Auctions are keyed by address, so of two lots with the same id in one search the later one
    // stays.
    for (const Auction& auction : auctions) query.auctions[auction.url] = auction;
  }
  return out;
}

// Id 7 and the account "alice" are fixed because found() expects both in each event, and the keys
// written by hand below carry the 7 as well.
AlertRule rule(RuleKind kind) {
  AlertRule out;
  out.id = 7;
  out.account = "alice";
  out.kind = kind;
  return out;
}

// Builds the plain rule first and then lets `change` set what the case is about, so that a row of
// the table shows just how its rule differs from the default.
template <class Change>
AlertRule rule(RuleKind kind, Change change) {
  AlertRule out = rule(kind);
  change(out);
  return out;
}

SearchCheck failing(const std::string& search) { return {search, false, false}; }
SearchCheck working(const std::string& search) { return {search, true, true}; }

// One row of the table below. Rows are filled by position and may stop early, since the members
// after `expected` default to empty; a row that needs a later member writes {} for those before
// it. `handed` lists the keys of events told in an earlier refresh.
struct Case {
  std::string label;
  AlertRule rule;
  Account before;
  Account after;
  // "kind subject" per event, then "forget kind subject" per key that may come again.
  std::vector<std::string> expected;
  SearchChecks checks{};
  FailureCounts failures{};
  std::unordered_set<std::string> first_listed{};
  std::vector<EventKey> handed{};
};

// Runs one refresh for the case's single rule and renders the outcome as text. Events and
// forgotten keys end up in one list, so an event too many, one missing and a key wrongly let go
// all show in the same comparison.
std::vector<std::string> found(const Case& c) {
  const RefreshFacts facts{.account = "alice",
                           .before = c.before,
                           .after = c.after,
                           .checks = c.checks,
                           .failures = c.failures,
                           .first_listed = c.first_listed,
                           .now = k_now};
  const std::vector<AlertRule> rules = {c.rule};
  // Fresh for each call, so that no reference price is carried from one case to the next.
  PriceReferences references;
  Detection detection = refresh_events(
      facts, rules,
      [&](const EventKey& key) {
        // Answers whether the event was told before. A key matches as a whole, so the same auction
        // under another rule or another kind does not count as told.
        return std::find(c.handed.begin(), c.handed.end(), key) != c.handed.end();
      },
      references);
  std::vector<std::string> lines;
  // The id, account and time are the same for all cases and are checked here; the lines then need
  // to hold only the kind and the subject.
  for (const AlertEvent& event : detection.events) {
    EXPECT_EQ(event.rule_id, 7) << c.label;
    EXPECT_EQ(event.account, "alice") << c.label;
    EXPECT_EQ(event.at, k_now) << c.label;
    lines.push_back(std::string(to_string(event.kind)) + " " + key_of(event).subject);
  }
  for (const EventKey& key : detection.forget) {
    lines.push_back("forget " + std::string(to_string(key.kind)) + " " + key.subject);
  }
  // Sorting makes the comparison independent of the order in which events are found, which follows
  // the containers. Expected lists must therefore be written in sorted order: "forget
  // search_recovered …" stands before "search_failing …" because f comes before s.
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(AlertRulesTest, RulesFindTheEventsOfARefresh) {
  // The highest price still counts: with 50 an auction at 50 is told and one at 50.5 is not. Both
  // numbers are exact as floats, so the border is not blurred by rounding.
  const auto cheap = [](AlertRule& r) { r.max_price = 50.0f; };
  const auto target = [](AlertRule& r) { r.target = 20.0f; };
  // The words differ in case from the default description "Stuhl Eiche", and their order is
  // reversed; both must still match.
  const auto oak_chairs = [](AlertRule& r) { r.words_all = {"EICHE", "stuhl"}; };
  const auto not_broken = [](AlertRule& r) { r.words_none = {"defekt"}; };
  const auto three_cycles = [](AlertRule& r) { r.failing_cycles = 3; };
  const Account chairs_a = account({{k_chairs, {lot("a", 30)}}});
  const Account chairs_ab = account({{k_chairs, {lot("a", 30), lot("b", 40)}}});
  const std::string fresh_b = "new_auction " + item("b");
  // Keys as the refresh itself would build them for rule 7. Put into `handed`, they silence an
  // event that was told already, or give the refresh something to forget once its condition is
  // over.
  const EventKey price_a{7, EventKind::price_at_or_below, item("a")};
  const EventKey failing_chairs{7, EventKind::search_failing, k_chairs};

  // Neighbouring rows often differ in one thing only. The search listed for the first time and the
  // one empty until now both start without auctions; only first_listed keeps the first silent, so
  // that a new search does not tell its whole listing. Likewise price 18 with price_a handed gives
  // nothing, while price 25 gives the "forget" line that lets a later fall to the target be told
  // again. A failing search handed before and working again gives both its recovery and the
  // forgetting of its failure.
  const Case cases[] = {
      {"an auction new to the search", rule(RuleKind::new_auction), chairs_a, chairs_ab, {fresh_b}},
      {"no auction new", rule(RuleKind::new_auction), chairs_ab, chairs_ab, {}},
      {"an auction the account had in another search",
       rule(RuleKind::new_auction),
       account({{k_chairs, {lot("a", 30)}}, {k_tables, {lot("b", 40)}}}),
       account({{k_chairs, {lot("a", 30), lot("b", 40)}}, {k_tables, {lot("b", 40)}}}),
       {}},
      {"a search listed for the first time",
       rule(RuleKind::new_auction),
       account({{k_chairs, {}}}),
       chairs_ab,
       {},
       {},
       {},
       {k_chairs}},
      {"a search empty until now",
       rule(RuleKind::new_auction),
       account({{k_chairs, {}}}),
       chairs_a,
       {"new_auction " + item("a")}},
      {"above the highest price",
       rule(RuleKind::new_auction, cheap),
       chairs_a,
       account({{k_chairs, {lot("a", 30), lot("b", 50.5f)}}}),
       {}},
      {"at the highest price",
       rule(RuleKind::new_auction, cheap),
       chairs_a,
       account({{k_chairs, {lot("a", 30), lot("b", 50)}}}),
       {fresh_b}},
      {"every word, in any case",
       rule(RuleKind::new_auction, oak_chairs),
       chairs_a,
       account({{k_chairs, {lot("a", 30), lot("b", 40, "STUHL aus eiche")}}}),
       {fresh_b}},
      {"a word missing",
       rule(RuleKind::new_auction, oak_chairs),
       chairs_a,
       account({{k_chairs, {lot("a", 30), lot("b", 40, "Stuhl Buche")}}}),
       {}},
      {"a word that must not be there",
       rule(RuleKind::new_auction, not_broken),
       chairs_a,
       account({{k_chairs, {lot("a", 30), lot("b", 40, "Stuhl DEFEKT")}}}),
       {}},
      {"umlauts folded",
       rule(RuleKind::new_auction, [](AlertRule& r) { r.words_all = {"M\u00D6BEL"}; }),
       chairs_a,
       account({{k_chairs, {lot("a", 30), lot("b", 40, "alte m\u00F6bel")}}}),
       {fresh_b}},
      {"umlauts not written out",
       rule(RuleKind::new_auction, [](AlertRule& r) { r.words_all = {"moebel"}; }),
       chairs_a,
       account({{k_chairs, {lot("a", 30), lot("b", 40, "alte M\u00F6bel")}}}),
       {}},
      {"a search the rule does not name",
       rule(RuleKind::new_auction, [&](AlertRule& r) { r.searches = {k_tables}; }),
       chairs_a,
       chairs_ab,
       {}},
      {"a disabled rule",
       rule(RuleKind::new_auction, [](AlertRule& r) { r.enabled = false; }),
       chairs_a,
       chairs_ab,
       {}},
      {"a price down to the target",
       rule(RuleKind::price_at_or_below, target),
       chairs_a,
       account({{k_chairs, {lot("a", 20)}}}),
       {"price_at_or_below " + item("a")}},
      {"a price at the target told before",
       rule(RuleKind::price_at_or_below, target),
       chairs_a,
       account({{k_chairs, {lot("a", 18)}}}),
       {},
       {},
       {},
       {},
       {price_a}},
      {"a price back above the target",
       rule(RuleKind::price_at_or_below, target),
       chairs_a,
       account({{k_chairs, {lot("a", 25)}}}),
       {"forget price_at_or_below " + item("a")},
       {},
       {},
       {},
       {price_a}},
      {"no price read",
       rule(RuleKind::price_at_or_below, target),
       chairs_a,
       account({{k_chairs, {lot("a", 0)}}}),
       {}},
      {"an ended auction below the target",
       rule(RuleKind::price_at_or_below, target),
       chairs_a,
       account({{k_chairs, {lot("a", 10, "Stuhl", 0, true)}}}),
       {}},
      {"only the auction the rule names",
       rule(RuleKind::price_at_or_below,
            [](AlertRule& r) {
              // Both auctions are below the target, a at 10 and b at 15, so only the rule's list
              // of auctions can keep a out.
              r.target = 20.0f;
              r.auctions = {item("b")};
            }),
       chairs_ab,
       account({{k_chairs, {lot("a", 10), lot("b", 15)}}}),
       {"price_at_or_below " + item("b")}},
      {"an auction that ended",
       rule(RuleKind::ended),
       chairs_a,
       account({{k_chairs, {lot("a", 35, "Stuhl", 0, true)}}}),
       {"ended " + item("a")}},
      {"an auction that had ended before",
       rule(RuleKind::ended),
       account({{k_chairs, {lot("a", 35, "Stuhl", 0, true)}}}),
       account({{k_chairs, {lot("a", 35, "Stuhl", 0, true)}}}),
       {}},
      {"an auction new and ended at once",
       rule(RuleKind::ended),
       account({{k_chairs, {}}}),
       account({{k_chairs, {lot("a", 35, "Stuhl", 0, true)}}}),
       {}},
      {"a search failing for as many cycles as the rule says",
       rule(RuleKind::search_failing, three_cycles),
       chairs_a,
       chairs_a,
       {"forget search_recovered " + k_chairs, "search_failing " + k_chairs},
       {failing(k_chairs)},
       {{k_chairs, 3}}},
      {"a search failing for fewer cycles",
       rule(RuleKind::search_failing, three_cycles),
       chairs_a,
       chairs_a,
       {},
       {failing(k_chairs)},
       {{k_chairs, 2}}},
      {"a failing search told before",
       rule(RuleKind::search_failing, three_cycles),
       chairs_a,
       chairs_a,
       {},
       {failing(k_chairs)},
       {{k_chairs, 4}},
       {},
       {failing_chairs}},
      {"a failing search working again",
       rule(RuleKind::search_failing, three_cycles),
       chairs_a,
       chairs_a,
       {"forget search_failing " + k_chairs, "search_recovered " + k_chairs},
       {working(k_chairs)},
       {},
       {},
       {failing_chairs}},
      {"a search that works",
       rule(RuleKind::search_failing, three_cycles),
       chairs_a,
       chairs_a,
       {},
       {working(k_chairs)}},
      {"an auction ending within the minutes",
       rule(RuleKind::ending_soon),
       chairs_a,
       account({{k_chairs, {lot("a", 30, "Stuhl", k_now + 10 * k_minute)}}}),
       {"ending_soon " + item("a")}},
      {"an auction ending later",
       rule(RuleKind::ending_soon),
       chairs_a,
       account({{k_chairs, {lot("a", 30, "Stuhl", k_now + 16 * k_minute)}}}),
       {}},
      {"an auction that has ended",
       rule(RuleKind::ending_soon),
       chairs_a,
       account({{k_chairs, {lot("a", 30, "Stuhl", k_now - k_minute)}}}),
       {}},
      {"ending soon: only the auction the rule names",
       rule(RuleKind::ending_soon, [](AlertRule& r) { r.auctions = {item("b")}; }),
       chairs_ab,
       account({{k_chairs,
                 {lot("a", 30, "Stuhl", k_now + 5 * k_minute),
                  lot("b", 40, "Stuhl", k_now + 10 * k_minute)}}}),
       {"ending_soon " + item("b")}},
      {"ending soon: the auction the rule names, in whichever search holds it",
       rule(RuleKind::ending_soon, [](AlertRule& r) { r.auctions = {item("b")}; }),
       chairs_ab,
       account({{k_chairs, {lot("a", 30, "Stuhl", k_now + 5 * k_minute)}},
                {k_tables, {lot("b", 40, "Tisch", k_now + 10 * k_minute)}}}),
       {"ending_soon " + item("b")}},
      {"ending soon: the auction the rule names not ending yet",
       rule(RuleKind::ending_soon, [](AlertRule& r) { r.auctions = {item("b")}; }),
       chairs_ab,
       account({{k_chairs,
                 {lot("a", 30, "Stuhl", k_now + 5 * k_minute),
                  lot("b", 40, "Stuhl", k_now + 60 * k_minute)}}}),
       {}},
      {"a price: the auction the rule names above the target, another below",
       rule(RuleKind::price_at_or_below,
            [](AlertRule& r) {
              // The reverse of the case above: the named auction is at 25, above the target, and
              // the other at 15 must not stand in for it.
              r.target = 20.0f;
              r.auctions = {item("a")};
            }),
       chairs_ab,
       account({{k_chairs, {lot("a", 25), lot("b", 15)}}}),
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c), c.expected) << c.label;
}

TEST(AlertRulesTest, EventsCarryTheAuctionAsSeenAfterTheRefresh) {
  const Account after = account({{k_chairs, {lot("a", 30), lot("b", 12.5f, "Stuhl", k_now)}}});
  const std::vector<AlertRule> rules = {rule(RuleKind::new_auction)};
  const SearchChecks checks;
  const FailureCounts failures;
  const std::unordered_set<std::string> first_listed;
  PriceReferences references;
  // The account before is a temporary here; it lives until the call has returned, which is as long
  // as the refresh needs it.
  Detection detection = refresh_events(
      {.account = "alice",
       .before = account({{k_chairs, {lot("a", 30)}}}),
       .after = after,
       .checks = checks,
       .failures = failures,
       .first_listed = first_listed,
       .now = k_now},
      rules, [](const EventKey&) { return false; }, references);
  // Stops the test when the count is wrong, because the next line takes the first element.
  ASSERT_EQ(detection.events.size(), 1u);
  const AlertEvent& event = detection.events[0];
  EXPECT_EQ(event.search, k_chairs);
  EXPECT_EQ(event.auction, item("b"));
  EXPECT_EQ(event.description, "Stuhl");
  EXPECT_EQ(event.picture, "http://m/pics/b.jpg");
  // An exact comparison works because 12.5 has an exact float value and is passed on without
  // arithmetic.
  EXPECT_EQ(event.price, 12.5f);
  EXPECT_EQ(event.end, k_now);
}

TEST(AlertRulesTest, FailuresCountInARowAndEndWithAWorkingListing) {
  FailureCounts counts;
  const Account both = account({{k_chairs, {}}, {k_tables, {}}});
  // The first call leaves chairs at 1 and no entry for tables, which work. The second raises
  // chairs to 2 and starts tables at 1.
  count_failures(counts, {failing(k_chairs), working(k_tables)}, both);
  count_failures(counts, {failing(k_chairs), failing(k_tables)}, both);
  EXPECT_EQ(counts, (FailureCounts{{k_chairs, 2}, {k_tables, 1}}));
  // Chairs work again and are also gone from the account, so their entry is dropped rather than
  // kept at 0; the comparison covers the whole map, and an entry with 0 would fail it. Tables go
  // from 1 to 2.
  count_failures(counts, {working(k_chairs), failing(k_tables)}, account({{k_tables, {}}}));
  EXPECT_EQ(counts, (FailureCounts{{k_tables, 2}}));

  // A fetch without a check counts as failed. So does status 200 with 0 in the third place, status
  // 503 even with 3 there, and a fetch without a status; only 200 with 3 passes.
  EXPECT_TRUE(listing_failed(ListingFetch(AuctionMap{})));
  EXPECT_TRUE(listing_failed(ListingFetch({}, ListingCheck{200, "", 0, true, true})));
  EXPECT_TRUE(listing_failed(ListingFetch({}, ListingCheck{503, "", 3, true, true})));
  EXPECT_TRUE(
      listing_failed(ListingFetch({}, ListingCheck{std::nullopt, "timeout", 0, true, false})));
  EXPECT_FALSE(listing_failed(ListingFetch({}, ListingCheck{200, "", 3, true, true})));
  // Reached and failed are two questions: the same check with status 200 and 0 is failed above and
  // yet reached, while 404 is neither working nor reached.
  EXPECT_TRUE(listing_reached(ListingFetch({}, ListingCheck{200, "", 0, true, true})));
  EXPECT_FALSE(listing_reached(ListingFetch({}, ListingCheck{404, "", 0, true, true})));
}

TEST(AlertRulesTest, FoldingTouchesAsciiCapitalsAndUmlautsOnly) {
  EXPECT_EQ(fold_case("\u00C4RGER \u00D6L \u00DCBER Stra\u00DFe \u00C9t\u00E9"),
            "\u00E4rger \u00F6l \u00FCber stra\u00DFe \u00C9t\u00E9");
}

}  // namespace
}  // namespace bidwatch
