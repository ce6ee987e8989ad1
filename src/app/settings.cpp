#include "app/settings.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/setting_keys.hpp"
#include "app/setting_values.hpp"
#include "base/processors.hpp"
#include "base/status.hpp"
#include "server/password_hash.hpp"

namespace bidwatch {
namespace {

constexpr const char* k_file_name = "bidwatch.toml";
// Names the one configuration file to read instead of looking for bidwatch.toml.
constexpr const char* k_config_variable = "BIDWATCH_CONFIG";

// The line for a value `key` refuses; a secret stays out of it.
std::string invalid(const SettingKey& key, std::string_view value, std::string_view where,
                    const std::string& problem) {
  if (key.secret) {
    return "Invalid setting " + std::string(key.key) + " (" + std::string(where) + "): " + problem;
  }
  return "Invalid setting " + escaped(key.key) + " = \"" + escaped(value, true) + "\" (" +
         std::string(where) + "): " + problem;
}

// Takes `text` as the value of `key`; the error is the line naming both and `where`.
Status read_value(Settings& s, const SettingKey& key, const std::string& text,
                  std::string_view where) {
  Status read = key.value.read(s, text);
  if (!read) return Status::error(invalid(key, text, where, read.message()));
  return read;
}

// An account name as a TOML key: bare when it can be, else quoted.
std::string toml_key(std::string_view name) {
  bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(name) : "\"" + escaped(name, true) + "\"";
}

// Whether `name` can be an account that signs in with its own password; the error says why
// not.
Status check_account_name(std::string_view name) {
  if (name.empty()) return Status::error("an account name cannot be empty");
  if (name == "admin") {
    return Status::error(
        "the user name admin is the admin's; an account called admin is reached with "
        "admin_password_hash");
  }
  if (name.find(':') != std::string_view::npos) {
    return Status::error(
        "a user name of HTTP Basic authentication cannot hold a colon; such an account is "
        "reached with admin_password_hash");
  }
  return {};
}

// `[access.accounts]`: one table per account, holding its password_hash.
Status read_account_hashes(Settings& s, const toml::table& accounts, const std::string& file) {
  for (const auto& [key, value] : accounts) {
    std::string name(key.str());
    std::string setting = "access.accounts." + toml_key(name);
    std::string where = " (in " + escaped(file) + "): ";
    if (auto usable = check_account_name(name); !usable) {
      return Status::error("Invalid setting " + setting + where + usable.message());
    }
    const toml::table* fields = value.as_table();
    if (fields == nullptr) {
      return Status::error("Invalid setting " + setting + where +
                           "expected a table holding password_hash");
    }
    std::optional<std::string> hash;
    for (const auto& [field, field_value] : *fields) {
      if (field.str() != "password_hash") {
        return Status::error("Unknown setting " + setting + "." + escaped(field.str()) + " in " +
                             escaped(file));
      }
      hash = field_value.value_exact<std::string>();
    }
    if (!fields->contains("password_hash")) {
      return Status::error("Invalid setting " + setting + where + "password_hash is missing");
    }
    if (!hash || !is_argon2id_hash(*hash)) {
      return Status::error("Invalid setting " + setting + ".password_hash" + where +
                           std::string(k_expected_hash));
    }
    s.access.account_hashes[name] = *hash;
  }
  return {};
}

std::optional<std::filesystem::path> find_file(std::filesystem::path dir) {
  if (dir.empty()) return std::nullopt;
  std::error_code error;
  for (;;) {
    std::filesystem::path candidate = dir / k_file_name;
    if (std::filesystem::exists(candidate, error)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

// Whether nothing exists at `path`; a file that exists but cannot be read is left to the
// reading to report.
bool is_missing(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

// The configuration file to read: the one BIDWATCH_CONFIG names (relative to
// `start_directory`), none when that does not exist, so that a service starts before its
// file is written; without the variable the first bidwatch.toml from `start_directory` up.
std::optional<std::filesystem::path> file_to_read(const std::filesystem::path& start_directory,
                                                  const EnvironmentLookup& environment) {
  std::optional<std::string> named = environment(k_config_variable);
  if (!named || named->empty()) return find_file(start_directory);
  std::filesystem::path path = start_directory / *named;
  if (is_missing(path)) return std::nullopt;
  return path;
}

// A TOML value as the text a variable would hold; no value for tables, arrays and dates.
std::optional<std::string> node_text(const toml::node& node) {
  if (auto s = node.value_exact<std::string>()) return *s;
  if (auto i = node.value_exact<std::int64_t>()) return std::to_string(*i);
  if (auto b = node.value_exact<bool>()) return *b ? "true" : "false";
  if (auto f = node.value_exact<double>()) return std::to_string(*f);
  return std::nullopt;
}

Status read_node(Settings& s, const std::string& name, const toml::node& node,
                 const std::string& file) {
  if (name == "access.accounts" && node.is_table()) {
    return read_account_hashes(s, *node.as_table(), file);
  }
  if (node.is_table() && is_setting_table(name)) {
    for (const auto& [key, value] : *node.as_table()) {
      Status read = read_node(s, name + "." + std::string(key.str()), value, file);
      if (!read) return read;
    }
    return {};
  }
  const SettingKey* key = find_setting_key(name);
  if (key == nullptr)
    return Status::error("Unknown setting " + escaped(name) + " in " + escaped(file));
  auto text = node_text(node);
  if (!text) {
    std::string kind = node.is_table() ? "a table" : node.is_array() ? "an array" : "a date";
    return Status::error("Invalid setting " + name + " (in " + escaped(file) + "): " + kind +
                         " instead of a single value");
  }
  return read_value(s, *key, *text, "in " + escaped(file));
}

// The settings of the TOML document `parse` gives, read from `source` (a file's name).
template <class Parse>
Status read_toml(Settings& s, const std::string& source, Parse parse) {
  toml::table table;
  try {
    table = parse();
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return Status::error("Couldn't read " + escaped(source) + ": " + escaped(error.description()) +
                         " at line " + std::to_string(at.line) + " column " +
                         std::to_string(at.column));
  }
  for (const auto& [key, value] : table) {
    Status read = read_node(s, std::string(key.str()), value, source);
    if (!read) return read;
  }
  return {};
}

Status read_file(Settings& s, const std::filesystem::path& path) {
  s.file = path.string();
  // A directory would read as empty and a FIFO could block the start.
  std::error_code error;
  if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
    return Status::error("Couldn't read " + escaped(s.file) + ": not a regular file");
  }
  return read_toml(s, s.file, [&] { return toml::parse_file(s.file); });
}

}  // namespace

void apply_pacing_preset(Settings& settings, PacingPreset preset) {
  settings.pacing.preset = preset;
  if (preset != PacingPreset::polite) return;
  settings.pacing.max_in_flight = 4;
  settings.pacing.schedule = FetchSchedule::by_time_left;
  settings.pacing.ended = EndedFetch::once;
  settings.pacing.back_off = true;
  settings.pacing.requests_per_minute = 60;
  settings.retention.ended_after_days = 7;
  settings.retention.history_days = 30;
  settings.retention.sold_days = 90;
}

namespace {

Settings default_settings() {
  Settings settings;
  settings.workers = 2 * usable_processors();
  return settings;
}

// The BIDWATCH_* variables, in the order of the keys; an empty one counts as unset.
Status read_environment(Settings& s, const EnvironmentLookup& environment) {
  for (const SettingKey& key : setting_keys()) {
    if (key.environment.empty()) continue;
    std::optional<std::string> value = environment(key.environment);
    if (!value || value->empty()) continue;
    Status read = read_value(s, key, *value, "from " + std::string(key.environment));
    if (!read) return read;
  }
  return {};
}

// Whether the `[smtp]` settings work together, once every source has been read.
Status check_smtp(const Settings& settings) {
  const SmtpSettings& smtp = settings.smtp;
  if (!smtp.configured()) {
    if (smtp.user.empty() && smtp.password.empty() && smtp.from.empty()) return {};
    return Status::error(
        "Invalid setting smtp.url: missing, and the other [smtp] settings need it");
  }
  if (smtp.from.empty())
    return Status::error("Invalid setting smtp.from: missing, and smtp.url needs it");
  if (!smtp.password.empty() && smtp.user.empty()) {
    return Status::error("Invalid setting smtp.user: missing, and smtp.password needs it");
  }
  const auto address = smtp_address(smtp.url);
  if (!address)
    return Status::error("Invalid setting smtp.url = \"" + escaped(smtp.url, true) + "\"");
  const SettingKey& security_key = *find_setting_key("smtp.security");
  const std::string security = "Invalid setting " + std::string(security_key.key) + " = \"" +
                               shown_value(security_key, settings) + "\": ";
  const std::string url = " (smtp.url is " + escaped(smtp.url) + ")";
  if (smtp.security == SmtpSecurity::tls && address->scheme != "smtps") {
    return Status::error(security +
                         "TLS needs an smtps:// address; smtp:// with STARTTLS is starttls" + url);
  }
  if (smtp.security != SmtpSecurity::tls && address->scheme != "smtp") {
    return Status::error(security + "needs an smtp:// address; smtps:// is tls" + url);
  }
  if (smtp.security == SmtpSecurity::none && !is_loopback_host(address->host)) {
    return Status::error(
        security +
        "only for a mail server on this machine (localhost, 127.0.0.1 or ::1), since the "
        "password and the messages would cross the network unencrypted" +
        url);
  }
  return {};
}

// The settings once the variables have been read over `settings`, if they work together.
Result<Settings, std::string> with_environment(Settings settings,
                                               const EnvironmentLookup& environment) {
  if (Status read = read_environment(settings, environment); !read) return read.message();
  if (Status checked = check_smtp(settings); !checked) return checked.message();
  return settings;
}

// `read` over the defaults; when what it read names a preset, `read` again over the defaults
// with the preset's values, so that every key set on its own wins wherever it stands.
Result<Settings, std::string> with_preset(
    const std::function<Result<Settings, std::string>(Settings)>& read) {
  auto first = read(default_settings());
  if (!first || first->pacing.preset == PacingPreset::none) return first;
  Settings base = default_settings();
  apply_pacing_preset(base, first->pacing.preset);
  return read(std::move(base));
}

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

}  // namespace

Result<Settings, std::string> load_settings(const std::filesystem::path& start_directory,
                                            const EnvironmentLookup& environment) {
  const auto path = file_to_read(start_directory, environment);
  return with_preset([&](Settings settings) -> Result<Settings, std::string> {
    if (path) {
      if (Status read = read_file(settings, *path); !read) return read.message();
    }
    return with_environment(std::move(settings), environment);
  });
}

Result<Settings, std::string> settings_from_text(std::string_view file_text,
                                                 const EnvironmentLookup& environment) {
  return with_preset([&](Settings settings) -> Result<Settings, std::string> {
    settings.file = k_file_name;
    Status read =
        read_toml(settings, settings.file, [&] { return toml::parse(file_text, settings.file); });
    if (!read) return read.message();
    return with_environment(std::move(settings), environment);
  });
}

Result<Settings, std::string> load_settings() {
  std::error_code error;
  std::filesystem::path working_directory = std::filesystem::current_path(error);
  // Without a working directory no file is looked for.
  return load_settings(error ? std::filesystem::path() : working_directory, process_environment);
}

}  // namespace bidwatch
