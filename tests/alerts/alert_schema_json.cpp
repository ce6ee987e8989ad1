// Writes the members and kinds of alert rules and channels as the service's tables hold
// them, as JSON on standard output, for tests/webapp/alert-schema.test.mjs to hold the web
// app's schema (webapp/js/alert-schema.js) against:
// {"masked_secret":"…","rule":{"kinds":[{"name":…,"needs":…}],"members":[{"name":…,
//  "type":…,"low":…,"high":…,"initial":…}]},"channel":{…}}, the owner (never in JSON) left
// out, "initial" a new record's value as the routes answer it; a channel kind's "needs" is a
// list of names.

#include <boost/json.hpp>
#include <iostream>
#include <string>

#include "alerts/alert_fields.hpp"
#include "alerts/alert_json.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;

template <AlertRecord Record>
json::array members_json(const std::string& new_record_json) {
  const json::object initial = json::parse(new_record_json).as_object();
  json::array members;
  for (const AlertFieldHeading& heading : k_alert_field_headings<Record>) {
    if (heading.use == AlertFieldUse::owner) continue;
    members.push_back(json::object{{"name", heading.name},
                                   {"type", heading.type},
                                   {"low", heading.range.low},
                                   {"high", heading.range.high},
                                   {"initial", initial.at(heading.name)}});
  }
  return members;
}

json::object schema_json() {
  json::array rule_kinds;
  for (const RuleKindRow& row : k_rule_kinds) {
    rule_kinds.push_back(json::object{{"name", row.name}, {"needs", row.needs}});
  }
  json::array channel_kinds;
  for (const ChannelKindRow& row : k_channel_kinds) {
    json::array needs;
    for (std::string_view need : row.needs) {
      if (!need.empty()) needs.emplace_back(need);
    }
    channel_kinds.push_back(json::object{{"name", row.name}, {"needs", needs}});
  }
  return json::object{
      {"masked_secret", k_masked_secret},
      {"rule", json::object{{"kinds", rule_kinds},
                            {"members", members_json<AlertRule>(rule_json(AlertRule{}))}}},
      {"channel",
       json::object{{"kinds", channel_kinds},
                    {"members", members_json<AlertChannel>(channel_json(AlertChannel{}))}}},
  };
}

}  // namespace
}  // namespace bidwatch

int main() {
  std::cout << boost::json::serialize(bidwatch::schema_json()) << '\n';
  return std::cout ? 0 : 1;
}
