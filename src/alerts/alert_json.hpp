#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_types.hpp"
#include "base/result.hpp"

namespace bidwatch {

// What a channel's secret is answered as when it has one; the empty text when it has none.
inline constexpr std::string_view k_masked_secret = "\u2022\u2022\u2022\u2022";

// The compact JSON of a rule: every member of its table (alert_fields.hpp) but the account,
// in table order, {"id":1,"kind":"new_auction",...}; a price not set is null.
[[nodiscard]] std::string rule_json(const AlertRule& rule);
[[nodiscard]] std::string rules_json(std::span<const AlertRule> rules);

// The compact JSON of a channel, as for rules, its secret masked.
[[nodiscard]] std::string channel_json(const AlertChannel& channel);
[[nodiscard]] std::string channels_json(std::span<const AlertChannel> channels);

// `rule` with the members of the JSON object `body` put in, each as its table's entry
// allows (`id` is read past); the error is one line naming the first member that is unknown
// or not a value a rule may have, or the member its kind needs (RuleKindRow::needs).
[[nodiscard]] Result<AlertRule, std::string> changed_rule(AlertRule rule, std::string_view body);

// `channel` with the members of the JSON object `body` put in; a missing, null or masked
// `secret` keeps the secret, an empty one takes it away; the address must be of its kind's
// form (ChannelKindRow::address). The error is one line, as for rules, and never holds a
// secret.
[[nodiscard]] Result<AlertChannel, std::string> changed_channel(AlertChannel channel,
                                                                std::string_view body);

// A list of texts as a JSON array, and back; text that is no such array reads as empty.
[[nodiscard]] std::string text_list_json(const std::vector<std::string>& texts);
[[nodiscard]] std::vector<std::string> text_list_of_json(std::string_view text);

// An alert as the outbox keeps it, and back; no value for text that is no such alert.
[[nodiscard]] std::string alert_json(const Alert& alert);
[[nodiscard]] std::optional<Alert> alert_of_json(std::string_view text);

}  // namespace bidwatch
