// The settings loader on any bidwatch.toml text, with and without an environment: it
// either gives settings or one line naming what is wrong, and the start-up line it prints
// for settings is one line too, whatever the values hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "property.hpp"

namespace bidwatch {
namespace {

bool one_line(std::string_view text) { return text.find_first_of("\r\n") == std::string::npos; }

void check(std::string_view text, const EnvironmentLookup& environment) {
  const auto settings = settings_from_text(text, environment);
  if (!settings) {
    check_property(!settings.error().empty(), "an error says something", text);
    check_property(one_line(settings.error()), "an error is one line", settings.error());
    return;
  }
  check_property(settings->workers >= 1, "at least one worker", text);
  check_property(settings->json_limit >= 1, "a body limit of at least one byte", text);
  check_property(one_line(describe(*settings)), "the settings line is one line",
                 describe(*settings));
}

}  // namespace
}  // namespace bidwatch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  bidwatch::check(input, [](std::string_view) { return std::nullopt; });
  // The same bytes as every variable's value: what the file left alone, they must not break.
  const std::string value(input.substr(0, input.find('\0')));
  bidwatch::check("", [&](std::string_view) -> std::optional<std::string> { return value; });
  return 0;
}
