#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "base/status.hpp"

namespace bidwatch {

// What a reload (SIGHUP) does with a key whose value changed.
enum class OnReload {
  applies,        // the running service takes the new value
  needs_restart,  // the reload line names the key as needing a restart
  restarts_table  // the same, named by its table: the table's keys only work together
};

// The start-up lines that show values.
enum class StartLine { none, settings, pacing, mail };

// Where a start-up line shows a key's value.
struct Shown {
  StartLine line = StartLine::none;
  std::string_view label{};     // the name the line gives the value; empty: the key
  int place = 0;                // the order in the line before the table's order
  bool unless_default = false;  // left out while the value is its default
};

// How a key's value lives in Settings.
struct SettingValue {
  // Takes `text` into the settings; the error says what was expected. Empty for a key its
  // table's own reader takes.
  std::function<Status(Settings&, const std::string& text)> read{};
  std::function<bool(const Settings&, const Settings&)> same{};
  std::function<void(Settings& to, const Settings& from)> copy{};
  std::function<std::string(const Settings&)> show{};  // as a start-up line shows it
};

// One setting: its names, its documentation and how it is read, shown and reloaded.
struct SettingKey {
  std::string_view key;             // "pacing.max_in_flight": the file's table, a dot, the name
  std::string_view environment{};   // the variable that overrides the file; empty: none
  std::string_view default_text{};  // the default, as the documentation gives it
  std::string_view allowed{};       // the values taken, one line
  std::string_view description{};   // what it does, one line
  OnReload reload = OnReload::needs_restart;
  Shown shown{};
  bool secret = false;  // lines say whether it is set, never its value
  SettingValue value{};
};

// Every key, in the order the variables are read and lines name them.
[[nodiscard]] std::span<const SettingKey> setting_keys();

// The key named `key` whose value is read from text; null for any other name.
[[nodiscard]] const SettingKey* find_setting_key(std::string_view key);

// Whether `name` is a table of the file whose entries are keys ("pacing"); not its
// subtables.
[[nodiscard]] bool is_setting_table(std::string_view name);

// The table of the file that holds `key` ("access.accounts.<name>"); empty for the top.
[[nodiscard]] std::string_view table_of(const SettingKey& key);

// The key's name within its table ("password_hash").
[[nodiscard]] std::string_view name_in_table(const SettingKey& key);

// The key's value as a start-up line shows it: a secret only as "set" or "none".
[[nodiscard]] std::string shown_value(const SettingKey& key, const Settings& settings);

}  // namespace bidwatch
