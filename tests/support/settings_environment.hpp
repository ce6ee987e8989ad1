/*
 * Turns a map into the lookup function that load_settings takes, so that settings can be loaded
 * without touching the process environment.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/settings.hpp"

namespace bidwatch::test {

// An environment holding exactly `variables`, for load_settings.
[[nodiscard]] inline EnvironmentLookup environment_of(
    std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    // A variable stored with empty text is still found; only an absent name gives no value.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace bidwatch::test
