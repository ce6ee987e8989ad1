#include "alerts/alert_types.hpp"

#include <array>
#include <utility>

namespace bidwatch {
namespace {

template <class Kind, std::size_t N>
using Names = std::array<std::pair<Kind, std::string_view>, N>;

constexpr Names<EventKind, 7> k_event_names{{
    {EventKind::new_auction, "new_auction"},
    {EventKind::price_at_or_below, "price_at_or_below"},
    {EventKind::ending_soon, "ending_soon"},
    {EventKind::ended, "ended"},
    {EventKind::search_failing, "search_failing"},
    {EventKind::search_recovered, "search_recovered"},
    {EventKind::test, "test"},
}};

constexpr Names<ChannelKind, 3> k_channel_names{{
    {ChannelKind::ntfy, "ntfy"},
    {ChannelKind::webhook, "webhook"},
    {ChannelKind::email, "email"},
}};

constexpr Names<RuleKind, 5> k_rule_names{{
    {RuleKind::new_auction, "new_auction"},
    {RuleKind::price_at_or_below, "price_at_or_below"},
    {RuleKind::ending_soon, "ending_soon"},
    {RuleKind::ended, "ended"},
    {RuleKind::search_failing, "search_failing"},
}};

template <class Kind, std::size_t N>
std::string_view name_of(const Names<Kind, N>& names, Kind kind) {
  for (const auto& [k, name] : names) {
    if (k == kind) return name;
  }
  return {};
}

template <class Kind, std::size_t N>
std::optional<Kind> kind_of(const Names<Kind, N>& names, std::string_view name) {
  for (const auto& [kind, n] : names) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(EventKind kind) { return name_of(k_event_names, kind); }
std::string_view to_string(ChannelKind kind) { return name_of(k_channel_names, kind); }
std::string_view to_string(RuleKind kind) { return name_of(k_rule_names, kind); }

std::optional<EventKind> parse_event_kind(std::string_view name) {
  return kind_of(k_event_names, name);
}
std::optional<ChannelKind> parse_channel_kind(std::string_view name) {
  return kind_of(k_channel_names, name);
}
std::optional<RuleKind> parse_rule_kind(std::string_view name) {
  return kind_of(k_rule_names, name);
}

}  // namespace bidwatch
