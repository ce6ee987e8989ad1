/*
 * Translates event, channel and rule kinds into their names and back. Each enum has one table that
 * serves both directions, so a name from to_string parses back to the same kind.
 */
#include "alerts/alert_types.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace bidwatch {
namespace {

// A name's position is its enumerator's value: price_at_or_below is 1 and stands at index 1. The
// order must follow the enum, or kinds get each other's names.
constexpr std::array<std::string_view, 7> k_event_names = {
    "new_auction",    "price_at_or_below", "ending_soon", "ended",
    "search_failing", "search_recovered",  "test"};
constexpr std::array<std::string_view, 3> k_channel_names = {"ntfy", "webhook", "email"};
constexpr std::array<std::string_view, 5> k_rule_names = {"new_auction", "price_at_or_below",
                                                          "ending_soon", "ended", "search_failing"};

template <class Kind, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, Kind kind) {
  // A negative value turns into a huge index, so it also ends up as "unknown" instead of reading
  // outside the table.
  auto index = static_cast<std::size_t>(kind);
  return index < N ? names[index] : std::string_view("unknown");
}

// Matches the exact spelling; "unknown" is in no table and so parses to nothing.
template <class Kind, std::size_t N>
std::optional<Kind> kind_named(const std::array<std::string_view, N>& names,
                               std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(EventKind kind) { return name_of(k_event_names, kind); }
std::string_view to_string(ChannelKind kind) { return name_of(k_channel_names, kind); }
std::string_view to_string(RuleKind kind) { return name_of(k_rule_names, kind); }

std::optional<EventKind> parse_event_kind(std::string_view name) {
  return kind_named<EventKind>(k_event_names, name);
}
std::optional<ChannelKind> parse_channel_kind(std::string_view name) {
  return kind_named<ChannelKind>(k_channel_names, name);
}
std::optional<RuleKind> parse_rule_kind(std::string_view name) {
  return kind_named<RuleKind>(k_rule_names, name);
}

}  // namespace bidwatch
