#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/alert_types.hpp"
#include "alerts/smtp_settings.hpp"
#include "base/result.hpp"
#include "cycle/pacing_settings.hpp"
#include "scrape/market_settings.hpp"
#include "server/console_log.hpp"
#include "server/server_settings.hpp"

namespace bidwatch {

// Everything the process lets its user configure: the server's settings and those of the
// modules beside it.
struct Settings : ServerSettings {
  PacingSettings pacing;        // `[pacing]`
  RetentionSettings retention;  // `[retention]`
  bool history = true;          // what refreshes see is recorded in bidwatch.db
  bool alerts = true;           // with the history: the alert rules and channels of bidwatch.db
  SmtpSettings smtp;            // `[smtp]`: the mail server of e-mail alerts
  Language alert_language = Language::de;  // of the alerts of a channel that names none
  std::string file;  // the configuration file that was read, empty when none was found
};

// The value of an environment variable; no value when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The keys, their variables and their documentation are those of setting_keys()
// (app/setting_keys.hpp); doc/configuration.md shows them to users.

// The defaults, then `bidwatch.toml` (`start_directory`, then each parent in turn; the
// first found wins) or only the file BIDWATCH_CONFIG names (relative to `start_directory`;
// one that does not exist reads as empty), then the BIDWATCH_* variables `environment`
// gives, an empty value counting as unset. The error is one line naming the key and the
// value that is wrong, or the file that cannot be read.
[[nodiscard]] Result<Settings, std::string> load_settings(
    const std::filesystem::path& start_directory, const EnvironmentLookup& environment);

// The same with `file_text` as the content of a bidwatch.toml found, for tests and fuzzing.
[[nodiscard]] Result<Settings, std::string> settings_from_text(
    std::string_view file_text, const EnvironmentLookup& environment);

// The values `preset` starts from, put into `settings`: for `polite`, max_in_flight 4,
// schedule by_time_left, ended once, back_off on, requests_per_minute 60, and in
// `[retention]` ended_after_days 7, history_days 30, sold_days 90; `none` changes nothing
// but the preset's name.
void apply_pacing_preset(Settings& settings, PacingPreset preset);

// The settings from the working directory and the process's environment.
[[nodiscard]] Result<Settings, std::string> load_settings();

// Takes from `reloaded`, the configuration read again, what can change while the program
// runs (the keys of setting_keys() a reload applies: log_level, and the access hashes) into
// `running`, and gives one line naming what was applied (the access hashes only when they
// changed) and which other values differ and need a restart. An invalid configuration
// (load_settings' error) leaves `running` as it is, and the line says so.
[[nodiscard]] std::string apply_reloaded_settings(Settings& running,
                                                  const Result<Settings, std::string>& reloaded);

// One line listing the effective settings, for the start-up log. The access hashes are
// left out (describe_access).
[[nodiscard]] std::string describe(const Settings& settings);

// One line listing the `[pacing]` and `[retention]` settings, for the start-up log when
// they are not the defaults.
[[nodiscard]] std::string describe_pacing(const Settings& settings);

// One line naming the `[smtp]` settings, for the start-up log when a mail server is set:
// "Mail: smtp.url smtp://host:587, security starttls, user alerts, password set, from
// bidwatch@example.org". The password is only said to be set or not.
[[nodiscard]] std::string describe_smtp(const SmtpSettings& smtp);

// Whose hashes are set, never the hashes: "off", "admin", "2 accounts", "admin and 1 account".
[[nodiscard]] std::string describe_access(const AccessSettings& access);

}  // namespace bidwatch
