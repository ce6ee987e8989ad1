/*
 * Names and parses kinds through the constexpr tables of the header, so a kind added there with
 * its row needs no change here; kind to name is an index, name to kind an exact comparison row by
 * row.
 */
#include "alerts/alert_types.hpp"

namespace bidwatch {
namespace {

// The enum type comes from the row, so a table paired with another enum's value does not compile.
template <class Row, std::size_t N>
std::string_view name_of(const std::array<Row, N>& rows, decltype(Row::kind) kind) {
  const Row* row = row_of(rows, kind);
  // No row bears this name, so it does not parse back into a kind.
  return row ? row->name : std::string_view("unknown");
}

}  // namespace

std::string_view to_string(EventKind kind) { return name_of(k_event_kinds, kind); }
std::string_view to_string(ChannelKind kind) { return name_of(k_channel_kinds, kind); }
std::string_view to_string(RuleKind kind) { return name_of(k_rule_kinds, kind); }
std::string_view to_string(PriceBasis basis) { return name_of(k_price_bases, basis); }
std::string_view to_string(Language language) { return name_of(k_languages, language); }

std::optional<EventKind> parse_event_kind(std::string_view name) {
  return kind_named(k_event_kinds, name);
}
std::optional<ChannelKind> parse_channel_kind(std::string_view name) {
  return kind_named(k_channel_kinds, name);
}
std::optional<RuleKind> parse_rule_kind(std::string_view name) {
  return kind_named(k_rule_kinds, name);
}

std::optional<Language> parse_language(std::string_view name) {
  return kind_named(k_languages, name);
}

// Matching is case-sensitive: "DE" finds no row and gives `service_default`.
Language language_of(const AlertChannel& channel, Language service_default) {
  return parse_language(channel.language).value_or(service_default);
}

// The reference points into `event` and must not outlive it. A kind without a row counts as about
// an auction.
const std::string& subject_of(const AlertEvent& event) {
  const EventKindRow* row = row_of(k_event_kinds, event.kind);
  return row && row->about == EventAbout::search ? event.search : event.auction;
}

}  // namespace bidwatch
