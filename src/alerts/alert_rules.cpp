/*
 * Works out which events an account's alert rules give, by comparing its searches before and after
 * a refresh, or by the clock alone for auctions about to end. refresh_events sends each enabled
 * rule to the finder for its kind, and the finders fill one Detection with events, keys to forget
 * and changed price references. Earlier events are known just through `handed_on`: the caller has
 * to remember what it hands on and drop the keys in `forget`, or a price still below its target is
 * an event again at the next refresh. Price references are changed in place, between begin_look
 * and finish.
 */
#include "alerts/alert_rules.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/ascii.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_seconds_per_minute = 60;

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

AlertEvent event_of(EventKind kind, const AlertRule& rule, const std::string& account,
                    const std::string& search, const std::string& address, const Auction& auction,
                    std::int64_t now) {
  // `previous` is not named here and keeps its default; movement_event fills it in afterwards.
  return AlertEvent{.kind = kind,
                    .rule_id = rule.id,
                    .account = account,
                    .search = search,
                    .auction = address,
                    .description = auction.desc,
                    .picture = auction.thumb,
                    .price = auction.price,
                    .end = auction.timestamp,
                    .at = now};
}

AlertEvent search_event(EventKind kind, const AlertRule& rule, const std::string& account,
                        const std::string& search, std::int64_t now) {
  return AlertEvent{.kind = kind,
                    .rule_id = rule.id,
                    .account = account,
                    .search = search,
                    .auction = {},
                    .description = {},
                    .picture = {},
                    .price = 0.0f,
                    .end = 0,
                    .at = now};
}

// The auction `address` of `search` in `account`; null when it has none.
const Auction* find_auction(const Account& account, const std::string& search,
                            const std::string& address) {
  // The pointer leads into `account` itself, so it holds no longer than that account stays
  // unchanged.
  auto query = account.queries.find(search);
  if (query == account.queries.end()) return nullptr;
  auto found = query->second.auctions.find(address);
  return found == query->second.auctions.end() ? nullptr : &found->second;
}

bool has_auction(const Account& account, const std::string& address) {
  return std::any_of(account.queries.begin(), account.queries.end(),
                     [&](const auto& entry) { return entry.second.auctions.contains(address); });
}

// An auction of `after` that `before` had in none of its searches.
struct NewAuction {
  // The references point into the `after` account of the facts, so a NewAuction must not outlive
  // them. The description is folded once here and not again for each rule.
  const std::string& search;
  const std::string& address;
  const Auction& auction;
  std::string folded_description;
};

std::vector<NewAuction> new_auctions(const RefreshFacts& facts) {
  std::vector<NewAuction> found;
  for (const auto& [search, query] : facts.after.queries) {
    // A search that `before` knows nothing of would make its whole listing new; those named in
    // first_listed are left out for that reason.
    if (facts.first_listed.contains(search)) continue;
    auto known = facts.before.queries.find(search);
    for (const auto& [address, auction] : query.auctions) {
      // The same search is the likely place for a known auction and costs one lookup; has_auction,
      // which walks the searches, is asked just when that fails.
      if (known != facts.before.queries.end() && known->second.auctions.contains(address)) {
        continue;
      }
      // An auction that a second search now finds as well is not new. One that is new in two
      // searches at once is listed for both, so a rule covering either search meets it.
      if (has_auction(facts.before, address)) continue;
      found.push_back({search, address, auction, fold_case(auction.desc)});
    }
  }
  return found;
}

void find_new(const RefreshFacts& facts, const AlertRule& rule,
              const std::vector<NewAuction>& fresh, Detection& out) {
  for (const NewAuction& candidate : fresh) {
    if (!covers(rule, candidate.search, candidate.address)) continue;
    // The limit itself still passes: at 20.00 a price of 20.00 is taken. Written as a negated <=,
    // the test also drops a price that is not a number.
    if (rule.max_price && !(candidate.auction.price <= *rule.max_price)) continue;
    if (!matches_words(rule, candidate.folded_description)) continue;
    out.events.push_back(event_of(EventKind::new_auction, rule, facts.account, candidate.search,
                                  candidate.address, candidate.auction, facts.now));
  }
}

// Calls `visit(search, address, auction)` for every auction of `account` that `rule` covers.
template <class Visit>
void for_each_covered(const Account& account, const AlertRule& rule, Visit visit) {
  for (const auto& [search, query] : account.queries) {
    // Asked for the search alone; the rule's auctions are dealt with below. An auction found by
    // two covered searches is visited twice.
    if (!covers(rule, search)) continue;
    if (rule.auctions.empty()) {
      for (const auto& [address, auction] : query.auctions) visit(search, address, auction);
      continue;
    }
    // Looking up the named auctions makes the cost depend on the rule's list and not on the size
    // of the search.
    for (const std::string& address : rule.auctions) {
      auto found = query.auctions.find(address);
      if (found != query.auctions.end()) visit(search, address, found->second);
    }
  }
}

void find_prices(const RefreshFacts& facts, const AlertRule& rule, const HandedOn& handed_on,
                 Detection& out) {
  if (!rule.target) return;
  const float target = *rule.target;
  for_each_covered(
      facts.after, rule,
      [&](const std::string& search, const std::string& address, const Auction& auction) {
        // No price read yet is no bargain; an ended auction is told of by `ended`.
        if (auction.is_price_final || !(auction.price > 0.0f)) return;
        EventKey key{rule.id, EventKind::price_at_or_below, address};
        const bool handed = handed_on(key);
        // With a target of 20, a price of 18 is an event, and stays silent while its key is known.
        // At 25 the key is forgotten, so a later 19 is an event again.
        if (auction.price <= target) {
          if (!handed) {
            out.events.push_back(event_of(EventKind::price_at_or_below, rule, facts.account, search,
                                          address, auction, facts.now));
          }
        } else if (handed) {
          out.forget.push_back(std::move(key));
        }
      });
}

void find_ended(const RefreshFacts& facts, const AlertRule& rule, Detection& out) {
  for_each_covered(
      facts.after, rule,
      [&](const std::string& search, const std::string& address, const Auction& auction) {
        if (!auction.is_price_final) return;
        const Auction* earlier = find_auction(facts.before, search, address);
        // The change from running to ended is the event, so no key has to be asked for. An auction
        // that was already over when first listed gives none.
        if (earlier == nullptr || earlier->is_price_final) return;
        out.events.push_back(
            event_of(EventKind::ended, rule, facts.account, search, address, auction, facts.now));
      });
}

void find_failing(const RefreshFacts& facts, const AlertRule& rule, const HandedOn& handed_on,
                  Detection& out) {
  // A setting of 0 or less works as 1, the first failure.
  const int threshold = std::max(rule.failing_cycles, 1);
  for (const SearchCheck& check : facts.checks) {
    if (!covers(rule, check.search)) continue;
    EventKey failing{rule.id, EventKind::search_failing, check.search};
    EventKey recovered{rule.id, EventKind::search_recovered, check.search};
    if (check.working) {
      // A recovery is worth telling just when the failure was told; a search that failed too few
      // times comes back silently.
      if (!handed_on(failing)) continue;
      out.events.push_back(
          search_event(EventKind::search_recovered, rule, facts.account, check.search, facts.now));
      // The keys for failing and recovered take turns: telling of one forgets the other, so the
      // next change of state can be told again.
      out.forget.push_back(std::move(failing));
      continue;
    }
    auto count = facts.failures.find(check.search);
    // With a threshold of 3, counts 1 and 2 give nothing and 3 gives the event; at 4 and beyond
    // the known key keeps it from being repeated.
    if (count == facts.failures.end() || count->second < threshold || handed_on(failing)) continue;
    out.events.push_back(
        search_event(EventKind::search_failing, rule, facts.account, check.search, facts.now));
    out.forget.push_back(std::move(recovered));
  }
}

// The event of a movement from `reference` to the auction's price.
AlertEvent movement_event(const AlertRule& rule, const RefreshFacts& facts,
                          const std::string& search, const std::string& address,
                          const Auction& auction, float reference) {
  // Each kind other than price_fell would become a rise, so this must be called for the two
  // movement kinds alone, as refresh_events does.
  const EventKind kind =
      rule.kind == RuleKind::price_fell ? EventKind::price_fell : EventKind::price_rose;
  AlertEvent event = event_of(kind, rule, facts.account, search, address, auction, facts.now);
  event.previous = reference;
  return event;
}

// Must agree with what key_of makes of the event from movement_event; otherwise `handed_on` and
// `forget` would miss the event they are about.
EventKey movement_key(const AlertRule& rule, const std::string& address) {
  return {rule.id,
          rule.kind == RuleKind::price_fell ? EventKind::price_fell : EventKind::price_rose,
          address};
}

// Since the last alert: each alert moves the reference to the price alerted, and forgets
// its key, so that the next movement from there is an event again. Since first seen: the
// reference stays; once told, the key is forgotten when the price is back within the
// threshold, so that the next crossing is an event again. A price that has not moved far
// enough asks nothing of the dispatcher: the common case costs one lookup.
void find_moves(const RefreshFacts& facts, const AlertRule& rule, const HandedOn& handed_on,
                PriceReferences& references, Detection& out) {
  PriceReferences::Auctions& held = references.of_rule(rule, out.references);
  const std::uint64_t look = references.look();
  for_each_covered(
      facts.after, rule,
      [&](const std::string& search, const std::string& address, const Auction& auction) {
        // An ended auction is told of by `ended`, and leaves the references at finish().
        if (auction.is_price_final) return;
        // An auction already held is left as it is by try_emplace. A new one starts with this look
        // as its `seen`, so `first` is needed to tell it from one met earlier in the same look.
        auto [entry, first] = held.try_emplace(address, PriceReferences::Reference{.seen = look});
        PriceReferences::Reference& reference = entry->second;
        // The same auction in a second search is looked at once.
        if (!first && reference.seen == look) return;
        reference.seen = look;
        // No price read yet: nothing to measure from or to, and what was held stays.
        if (!(auction.price > 0.0f)) return;
        // The first real price has nothing to be compared with: it becomes the reference, goes out
        // to be stored, and gives no event.
        if (first || !(reference.price > 0.0f)) {
          reference.price = auction.price;
          out.references.push_back({rule.id, address, auction.price});
          return;
        }
        const bool moved = moved_enough(rule, reference.price, auction.price);
        if (!moved) {
          // Under first_seen the reference stays put, so coming back within the threshold is what
          // makes the rule ready again; `told` keeps this from being asked for at each look.
          if (rule.since == PriceBasis::first_seen && reference.told) {
            out.forget.push_back(movement_key(rule, address));
            reference.told = false;
          }
          return;
        }
        EventKey key = movement_key(rule, address);
        if (rule.since == PriceBasis::first_seen) {
          // Set even if the key turns out to be known already: the mark is what lets the key be
          // forgotten once the price is back.
          reference.told = true;
          if (handed_on(key)) return;
        } else {
          out.forget.push_back(std::move(key));
        }
        // Built before the reference moves below, or `previous` would be the new price.
        out.events.push_back(
            movement_event(rule, facts, search, address, auction, reference.price));
        // Take an amount of 10 and a reference of 100: a fall to 88 is an event and makes 88 the
        // reference. A price of 80 is then a fall of just 8, while first_seen would still measure
        // 20 from 100.
        if (rule.since == PriceBasis::last_alert) {
          reference.price = auction.price;
          out.references.push_back({rule.id, address, auction.price});
        }
      });
}

void append_ending_soon(const std::string& account_name, const Account& account,
                        const AlertRule& rule, std::int64_t now, const HandedOn& handed_on,
                        std::vector<AlertEvent>& out) {
  // Widened to 64 bits before the multiplication, so a large number of minutes cannot overflow an
  // int. Negative minutes count as 0, which leaves no moment that passes the test below.
  const std::int64_t lead = std::int64_t{std::max(rule.minutes_before, 0)} * k_seconds_per_minute;
  for_each_covered(
      account, rule,
      [&](const std::string& search, const std::string& address, const Auction& auction) {
        // For 10 minutes the lead is 600 seconds. With an end at 10000, 9399 is too early, 9400 to
        // 9999 is due, and at 10000 the auction is no longer about to end.
        if (auction.is_price_final || auction.timestamp <= now || auction.timestamp - lead > now) {
          return;
        }
        if (handed_on(EventKey{rule.id, EventKind::ending_soon, address})) return;
        out.push_back(
            event_of(EventKind::ending_soon, rule, account_name, search, address, auction, now));
      });
}

}  // namespace

std::size_t EventKeyHash::operator()(const EventKey& key) const {
  // Each part is mixed with a shifted copy of the hash so far, so the order of the parts counts.
  // Fields hashed here must also take part in comparing keys, or equal keys could land in
  // different places.
  std::size_t hash = std::hash<std::string>{}(key.subject);
  hash ^= std::hash<std::int64_t>{}(key.rule_id) + 0x9e3779b97f4a7c15U + (hash << 6) + (hash >> 2);
  hash ^= static_cast<std::size_t>(key.kind) + 0x9e3779b97f4a7c15U + (hash << 6) + (hash >> 2);
  return hash;
}

EventKey key_of(const AlertEvent& event) { return {event.rule_id, event.kind, subject_of(event)}; }

bool listing_failed(const ListingFetch& fetch) {
  // Without a check, an empty list is the one sign of failure there is. With one, the row count
  // decides: a page answered with 200 but holding 0 rows was reached and still failed.
  if (!fetch.check) return fetch.auctions.empty();
  return !listing_reached(fetch) || fetch.check->rows == 0;
}

bool listing_reached(const ListingFetch& fetch) {
  if (!fetch.check) return true;
  const ListingCheck& check = *fetch.check;
  // The status is tested for being set before it is read; a redirect such as 302 is not counted as
  // reached.
  return check.error.empty() && check.status && *check.status >= 200 && *check.status <= 299;
}

void count_failures(FailureCounts& counts, const SearchChecks& checks, const Account& account) {
  for (const SearchCheck& check : checks) {
    if (check.working) {
      // Erased and not set to 0, so just failing searches have an entry; find_failing takes a
      // missing one as no failure.
      counts.erase(check.search);
    } else {
      ++counts[check.search];
    }
  }
  // Drops the counts of searches the account no longer has, which would otherwise stay for good
  // and greet a search added again under the same name.
  std::erase_if(counts, [&](const auto& entry) { return !account.queries.contains(entry.first); });
}

std::string fold_case(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = ascii_lower(out[i]);
    if (static_cast<unsigned char>(out[i]) != 0xC3 || i + 1 >= out.size()) continue;
    auto& next = out[i + 1];
    const auto second = static_cast<unsigned char>(next);
    // Ä Ö Ü are C3 84, C3 96, C3 9C; their small letters 0x20 further.
    if (second == 0x84 || second == 0x96 || second == 0x9C) {
      // 0x84 becomes 0xA4, which turns Ä into ä. Other capitals behind C3, such as É (C3 89), stay
      // as they are.
      next = static_cast<char>(second + 0x20);
    }
    // The second byte belongs to the letter just handled, so the loop steps past it. The length of
    // the text never changes.
    ++i;
  }
  return out;
}

bool matches_words(const AlertRule& rule, std::string_view folded_description) {
  auto holds = [&](const std::string& word) {
    // Without the test for empty, find would meet an empty word at position 0, and one such entry
    // in words_none would shut out each auction. Words match inside longer ones: art is found in
    // cart. The description must have been through fold_case already.
    return !word.empty() && folded_description.find(fold_case(word)) != std::string_view::npos;
  };
  for (const std::string& word : rule.words_all) {
    if (!word.empty() && !holds(word)) return false;
  }
  return std::none_of(rule.words_none.begin(), rule.words_none.end(), holds);
}

bool covers(const AlertRule& rule, const std::string& search, const std::string& auction) {
  // An empty list sets no limit, and an empty `auction` asks about the search alone.
  if (!rule.searches.empty() && !contains(rule.searches, search)) return false;
  return auction.empty() || rule.auctions.empty() || contains(rule.auctions, auction);
}

Detection refresh_events(const RefreshFacts& facts, std::span<const AlertRule> rules,
                         const HandedOn& handed_on, PriceReferences& references) {
  Detection out;
  // Has to come before the rules: find_moves compares `seen` with the number of this look to pass
  // over an auction it has already met.
  references.begin_look();
  std::optional<std::vector<NewAuction>> fresh;  // found once, for the first rule that asks
  for (const AlertRule& rule : rules) {
    if (!rule.enabled) continue;
    switch (rule.kind) {
      case RuleKind::new_auction:
        // Comparing the listings is the costly part, so it is put off until an enabled rule needs
        // it.
        if (!fresh) fresh = new_auctions(facts);
        find_new(facts, rule, *fresh, out);
        break;
      case RuleKind::price_at_or_below:
        find_prices(facts, rule, handed_on, out);
        break;
      case RuleKind::ending_soon:
        // The same test as in due_ending_soon, made here on the freshly listed end times.
        append_ending_soon(facts.account, facts.after, rule, facts.now, handed_on, out.events);
        break;
      case RuleKind::ended:
        find_ended(facts, rule, out);
        break;
      case RuleKind::search_failing:
        find_failing(facts, rule, handed_on, out);
        break;
      case RuleKind::price_rose:
      case RuleKind::price_fell:
        find_moves(facts, rule, handed_on, references, out);
        break;
    }
  }
  // Comes after the last rule, when the references have been marked with this look.
  references.finish(rules, out.references);
  return out;
}

// Needs no refresh, just the account as it stands and the time. Its keys are those refresh_events
// asks for, so an event handed on from either place is not repeated by the other, provided it is
// remembered before the next call.
std::vector<AlertEvent> due_ending_soon(const std::string& account_name, const Account& account,
                                        std::span<const AlertRule> rules, std::int64_t now,
                                        const HandedOn& handed_on) {
  std::vector<AlertEvent> out;
  for (const AlertRule& rule : rules) {
    if (!rule.enabled || rule.kind != RuleKind::ending_soon) continue;
    append_ending_soon(account_name, account, rule, now, handed_on, out);
  }
  return out;
}

}  // namespace bidwatch
