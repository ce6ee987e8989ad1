#include "app/settings.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "alerts/mail_address.hpp"
#include "base/ascii.hpp"
#include "base/processors.hpp"
#include "net/address_policy.hpp"
#include "records/json_text.hpp"
#include "server/password_hash.hpp"

namespace bidwatch {
namespace {

constexpr const char* k_file_name = "bidwatch.toml";
// Names the one configuration file to read instead of looking for bidwatch.toml.
constexpr const char* k_config_variable = "BIDWATCH_CONFIG";

// What is wrong with a value; no value when it was taken.
using Problem = std::optional<std::string>;

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t low,
                                          std::uint64_t high) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

Problem set_address(Settings& s, const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) != 1 &&
      ::inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return "expected an IPv4 or IPv6 address such as 0.0.0.0";
  }
  s.address = text;
  return std::nullopt;
}

Problem set_port(Settings& s, const std::string& text) {
  auto value = whole_number(text, 0, 65535);
  if (!value) return "expected a whole number from 0 to 65535";
  s.port = static_cast<std::uint16_t>(*value);
  return std::nullopt;
}

Problem set_workers(Settings& s, const std::string& text) {
  auto value = whole_number(text, 1, 1024);
  if (!value) return "expected a whole number from 1 to 1024";
  s.workers = static_cast<unsigned>(*value);
  return std::nullopt;
}

Problem set_keep_alive(Settings& s, const std::string& text) {
  auto value = whole_number(text, 1, 3600);
  if (!value) return "expected a whole number of seconds from 1 to 3600";
  s.keep_alive = std::chrono::seconds(*value);
  return std::nullopt;
}

Problem set_json_limit(Settings& s, const std::string& text) {
  auto value = whole_number(text, 1, std::uint64_t{1} << 30);
  if (!value) return "expected a whole number of bytes from 1 to 1073741824";
  s.json_limit = static_cast<std::size_t>(*value);
  return std::nullopt;
}

Problem set_max_connections(Settings& s, const std::string& text) {
  auto value = whole_number(text, 1, 1u << 20);
  if (!value) return "expected a whole number from 1 to 1048576";
  s.max_connections = static_cast<std::size_t>(*value);
  return std::nullopt;
}

Problem set_log_level(Settings& s, const std::string& text) {
  static constexpr std::pair<std::string_view, LogLevel> k_levels[] = {
      {"info", LogLevel::info},
      {"warning", LogLevel::warning},
      {"error", LogLevel::error},
      {"off", LogLevel::off}};
  for (const auto& [name, level] : k_levels) {
    if (text == name) {
      s.log_level = level;
      return std::nullopt;
    }
  }
  return "expected one of info, warning, error, off";
}

// Scheme and host of a plain web address, without a trailing solidus.
std::optional<std::string> web_base(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!text.starts_with(scheme) || text.size() == scheme.size()) continue;
    bool clean = std::none_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    });
    if (clean) return text;
  }
  return std::nullopt;
}

Problem set_market_base(Settings& s, const std::string& text) {
  auto base = web_base(text);
  if (!base) return "expected an http:// or https:// address such as http://host:8080";
  s.market.market_base = *base;
  return std::nullopt;
}

Problem set_calendar_base(Settings& s, const std::string& text) {
  auto base = web_base(text);
  if (!base) return "expected an http:// or https:// address such as http://host:8080";
  s.market.calendar_base = *base;
  return std::nullopt;
}

// `true` or `false` into `value`.
Problem set_switch(bool& value, const std::string& text) {
  if (text != "true" && text != "false") return "expected true or false";
  value = text == "true";
  return std::nullopt;
}

// One of two words into `value`: `first` means `first_value`, `second` `second_value`.
template <class Value>
Problem set_choice(Value& value, const std::string& text, std::string_view first, Value first_value,
                   std::string_view second, Value second_value) {
  if (text != first && text != second) {
    return "expected " + std::string(first) + " or " + std::string(second);
  }
  value = text == first ? first_value : second_value;
  return std::nullopt;
}

Problem set_allow_private_addresses(Settings& s, const std::string& text) {
  return set_switch(s.market.allow_private_addresses, text);
}

Problem set_metrics(Settings& s, const std::string& text) { return set_switch(s.metrics, text); }

Problem set_max_in_flight(Settings& s, const std::string& text) {
  auto value = whole_number(text, 0, 1024);
  if (!value) return "expected a whole number from 0 (no limit) to 1024";
  s.pacing.max_in_flight = static_cast<std::size_t>(*value);
  return std::nullopt;
}

Problem set_ended(Settings& s, const std::string& text) {
  return set_choice(s.pacing.ended, text, "every_cycle", EndedFetch::every_cycle, "once",
                    EndedFetch::once);
}

Problem set_schedule(Settings& s, const std::string& text) {
  return set_choice(s.pacing.schedule, text, "every_cycle", FetchSchedule::every_cycle,
                    "by_time_left", FetchSchedule::by_time_left);
}

Problem set_reuse_connections(Settings& s, const std::string& text) {
  return set_switch(s.pacing.reuse_connections, text);
}

Problem set_ended_after_days(Settings& s, const std::string& text) {
  auto value = whole_number(text, 0, 36500);
  if (!value) return "expected a whole number of days from 0 (kept forever) to 36500";
  s.retention.ended_after_days = static_cast<unsigned>(*value);
  return std::nullopt;
}

Problem set_history(Settings& s, const std::string& text) { return set_switch(s.history, text); }

Problem set_alerts(Settings& s, const std::string& text) { return set_switch(s.alerts, text); }

constexpr const char* k_expected_hash =
    "expected an Argon2id hash as `bidwatch hash-password` prints it ($argon2id$...)";

Problem set_admin_hash(Settings& s, const std::string& text) {
  if (!is_argon2id_hash(text)) return k_expected_hash;
  s.access.admin_hash = text;
  return std::nullopt;
}

// Whether `text` holds a C0 control or DEL.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The scheme and host of a mail server's address.
struct SmtpAddress {
  std::string scheme;  // smtp or smtps
  std::string host;    // an IPv6 address without its brackets
};

bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

bool is_port(std::string_view text) { return whole_number(text, 1, 65535).has_value(); }

// "smtp://host[:port][/]" or "smtps://...", the host a name, an IPv4 address or an IPv6
// address in brackets; nothing else (no user, password, path or query).
std::optional<SmtpAddress> smtp_address(std::string_view text) {
  SmtpAddress address;
  for (std::string_view scheme : {"smtp", "smtps"}) {
    const std::string prefix = std::string(scheme) + "://";
    if (text.starts_with(prefix)) {
      address.scheme = scheme;
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (address.scheme.empty()) return std::nullopt;
  if (text.ends_with('/')) text.remove_suffix(1);
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!parse_ip_address(address.host) || address.host.find(':') == std::string::npos) {
      return std::nullopt;
    }
    if (!rest.empty() && (!rest.starts_with(':') || !is_port(rest.substr(1)))) return std::nullopt;
    return address;
  }
  const std::size_t colon = text.find(':');
  address.host = std::string(text.substr(0, colon));
  if (!is_host_name(address.host)) return std::nullopt;
  if (colon != std::string_view::npos && !is_port(text.substr(colon + 1))) return std::nullopt;
  return address;
}

bool is_loopback_host(const std::string& host) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  if (lower == "localhost") return true;
  const auto ip = parse_ip_address(host);
  return ip && is_loopback(*ip);
}

Problem set_smtp_url(Settings& s, const std::string& text) {
  if (!smtp_address(text)) {
    return "expected smtp://host:587 (STARTTLS) or smtps://host:465 (TLS), without user, "
           "password or path";
  }
  s.smtp.url = text;
  return std::nullopt;
}

Problem set_smtp_user(Settings& s, const std::string& text) {
  if (has_control(text)) return "expected a user name without control characters";
  s.smtp.user = text;
  return std::nullopt;
}

Problem set_smtp_password(Settings& s, const std::string& text) {
  if (has_control(text)) return "expected a password without control characters";
  s.smtp.password = text;
  return std::nullopt;
}

Problem set_smtp_from(Settings& s, const std::string& text) {
  if (!is_plain_mail_address(text)) {
    return "expected a bare e-mail address such as bidwatch@example.org";
  }
  s.smtp.from = text;
  return std::nullopt;
}

constexpr std::pair<std::string_view, SmtpSecurity> k_smtp_securities[] = {
    {"starttls", SmtpSecurity::starttls},
    {"tls", SmtpSecurity::tls},
    {"none", SmtpSecurity::none},
};

std::string_view name_of(SmtpSecurity security) {
  for (const auto& [name, value] : k_smtp_securities) {
    if (value == security) return name;
  }
  return "starttls";
}

Problem set_smtp_security(Settings& s, const std::string& text) {
  for (const auto& [name, value] : k_smtp_securities) {
    if (text == name) {
      s.smtp.security = value;
      return std::nullopt;
    }
  }
  return "expected starttls, tls or none";
}

struct Key {
  std::string_view name;         // in the file
  std::string_view environment;  // the variable that overrides it
  Problem (*set)(Settings&, const std::string&);
  bool hides_value = false;  // its messages leave the value out
};

constexpr Key k_keys[] = {
    {"address", "BIDWATCH_ADDRESS", set_address},
    {"port", "BIDWATCH_PORT", set_port},
    {"workers", "BIDWATCH_WORKERS", set_workers},
    {"keep_alive", "BIDWATCH_KEEP_ALIVE", set_keep_alive},
    {"limits.json", "BIDWATCH_LIMITS_JSON", set_json_limit},
    {"log_level", "BIDWATCH_LOG_LEVEL", set_log_level},
    {"max_connections", "BIDWATCH_MAX_CONNECTIONS", set_max_connections},
    {"market_base", "BIDWATCH_MARKET_BASE", set_market_base},
    {"calendar_base", "BIDWATCH_CALENDAR_BASE", set_calendar_base},
    {"allow_private_addresses", "BIDWATCH_ALLOW_PRIVATE_ADDRESSES", set_allow_private_addresses},
    {"metrics", "BIDWATCH_METRICS", set_metrics},
    {"pacing.max_in_flight", "BIDWATCH_PACING_MAX_IN_FLIGHT", set_max_in_flight},
    {"pacing.ended", "BIDWATCH_PACING_ENDED", set_ended},
    {"pacing.schedule", "BIDWATCH_PACING_SCHEDULE", set_schedule},
    {"pacing.reuse_connections", "BIDWATCH_PACING_REUSE_CONNECTIONS", set_reuse_connections},
    {"retention.ended_after_days", "BIDWATCH_RETENTION_ENDED_AFTER_DAYS", set_ended_after_days},
    {"history", "BIDWATCH_HISTORY", set_history},
    {"alerts", "BIDWATCH_ALERTS", set_alerts},
    {"access.admin_password_hash", "BIDWATCH_ADMIN_PASSWORD_HASH", set_admin_hash, true},
    {"smtp.url", "BIDWATCH_SMTP_URL", set_smtp_url},
    {"smtp.user", "BIDWATCH_SMTP_USER", set_smtp_user},
    {"smtp.password", "BIDWATCH_SMTP_PASSWORD", set_smtp_password, true},
    {"smtp.from", "BIDWATCH_SMTP_FROM", set_smtp_from},
    {"smtp.security", "BIDWATCH_SMTP_SECURITY", set_smtp_security},
};

// The tables of the file whose keys are settings, named "table.key".
constexpr std::string_view k_tables[] = {"limits", "pacing", "retention", "access", "smtp"};

bool is_settings_table(std::string_view name) {
  return std::find(std::begin(k_tables), std::end(k_tables), name) != std::end(k_tables);
}

const Key* find_key(std::string_view name) {
  for (const Key& key : k_keys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// The escape JSON writes for a control character: \n, \r, \t, \b, \f, else \u00XX.
// `text` with its control characters (C0, DEL and C1 encoded in UTF-8) escaped, so that a
// message showing a value from outside stays one line and cannot steer the terminal. With
// `in_quotes` also `"` and `\`, so that a quoted value reads back unambiguously.
std::string escaped(std::string_view text, bool in_quotes = false) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      append_json_escape(out, next);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      append_json_escape(out, c);
    } else {
      if (in_quotes && (c == '"' || c == '\\')) out += '\\';
      out += text[i];
    }
  }
  return out;
}

std::string invalid(std::string_view key, std::string_view value, std::string_view where,
                    const std::string& problem) {
  return "Invalid setting " + escaped(key) + " = \"" + escaped(value, true) + "\" (" +
         std::string(where) + "): " + problem;
}

// The message for a value `key` refuses; a hash stays out of it.
std::string invalid(const Key& key, std::string_view value, std::string_view where,
                    const std::string& problem) {
  if (key.hides_value) {
    return "Invalid setting " + std::string(key.name) + " (" + std::string(where) + "): " + problem;
  }
  return invalid(key.name, value, where, problem);
}

// An account name as a TOML key: bare when it can be, else quoted.
std::string toml_key(std::string_view name) {
  bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(name) : "\"" + escaped(name, true) + "\"";
}

// What is wrong with `name` as an account that signs in with its own password.
Problem account_name_problem(std::string_view name) {
  if (name.empty()) return "an account name cannot be empty";
  if (name == "admin") {
    return "the user name admin is the admin's; an account called admin is reached with "
           "admin_password_hash";
  }
  if (name.find(':') != std::string_view::npos) {
    return "a user name of HTTP Basic authentication cannot hold a colon; such an account is "
           "reached with admin_password_hash";
  }
  return std::nullopt;
}

// `[access.accounts]`: one table per account, holding its password_hash.
Problem apply_account_hashes(Settings& s, const toml::table& accounts, const std::string& file) {
  for (const auto& [key, value] : accounts) {
    std::string name(key.str());
    std::string setting = "access.accounts." + toml_key(name);
    std::string where = " (in " + escaped(file) + "): ";
    if (auto problem = account_name_problem(name))
      return "Invalid setting " + setting + where + *problem;
    const toml::table* fields = value.as_table();
    if (fields == nullptr) {
      return "Invalid setting " + setting + where + "expected a table holding password_hash";
    }
    std::optional<std::string> hash;
    for (const auto& [field, field_value] : *fields) {
      if (field.str() != "password_hash") {
        return "Unknown setting " + setting + "." + escaped(field.str()) + " in " + escaped(file);
      }
      hash = field_value.value_exact<std::string>();
    }
    if (!fields->contains("password_hash")) {
      return "Invalid setting " + setting + where + "password_hash is missing";
    }
    if (!hash || !is_argon2id_hash(*hash)) {
      return "Invalid setting " + setting + ".password_hash" + where + k_expected_hash;
    }
    s.access.account_hashes[name] = *hash;
  }
  return std::nullopt;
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

Problem apply_node(Settings& s, const std::string& name, const toml::node& node,
                   const std::string& file) {
  if (name == "access.accounts" && node.is_table()) {
    return apply_account_hashes(s, *node.as_table(), file);
  }
  if (node.is_table() && is_settings_table(name)) {
    for (const auto& [key, value] : *node.as_table()) {
      if (auto problem = apply_node(s, name + "." + std::string(key.str()), value, file)) {
        return problem;
      }
    }
    return std::nullopt;
  }
  const Key* key = find_key(name);
  if (key == nullptr) return "Unknown setting " + escaped(name) + " in " + escaped(file);
  auto text = node_text(node);
  if (!text) {
    std::string kind = node.is_table() ? "a table" : node.is_array() ? "an array" : "a date";
    return "Invalid setting " + name + " (in " + escaped(file) + "): " + kind +
           " instead of a single value";
  }
  if (auto problem = key->set(s, *text)) {
    return invalid(*key, *text, "in " + escaped(file), *problem);
  }
  return std::nullopt;
}

// The settings of the TOML document `parse` gives, read from `source` (a file's name).
template <class Parse>
Problem apply_toml(Settings& s, const std::string& source, Parse parse) {
  toml::table table;
  try {
    table = parse();
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return "Couldn't read " + escaped(source) + ": " + escaped(error.description()) + " at line " +
           std::to_string(at.line) + " column " + std::to_string(at.column);
  }
  for (const auto& [key, value] : table) {
    if (auto problem = apply_node(s, std::string(key.str()), value, source)) return problem;
  }
  return std::nullopt;
}

Problem apply_file(Settings& s, const std::filesystem::path& path) {
  s.file = path.string();
  // A directory would read as empty and a FIFO could block the start.
  std::error_code error;
  if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
    return "Couldn't read " + escaped(s.file) + ": not a regular file";
  }
  return apply_toml(s, s.file, [&] { return toml::parse_file(s.file); });
}

Settings default_settings() {
  Settings settings;
  settings.workers = 2 * usable_processors();
  return settings;
}

Problem apply_environment(Settings& s, const EnvironmentLookup& environment) {
  for (const Key& key : k_keys) {
    std::optional<std::string> value = environment(key.environment);
    if (!value || value->empty()) continue;
    if (auto problem = key.set(s, *value)) {
      return invalid(key, *value, "from " + std::string(key.environment), *problem);
    }
  }
  return std::nullopt;
}

// What is wrong with the `[smtp]` settings together, once every source has been read.
Problem smtp_problem(const SmtpSettings& smtp) {
  if (!smtp.configured()) {
    if (smtp.user.empty() && smtp.password.empty() && smtp.from.empty()) return std::nullopt;
    return "Invalid setting smtp.url: missing, and the other [smtp] settings need it";
  }
  if (smtp.from.empty()) return "Invalid setting smtp.from: missing, and smtp.url needs it";
  if (!smtp.password.empty() && smtp.user.empty()) {
    return "Invalid setting smtp.user: missing, and smtp.password needs it";
  }
  const auto address = smtp_address(smtp.url);
  if (!address) return "Invalid setting smtp.url = \"" + escaped(smtp.url, true) + "\"";
  const std::string security =
      "Invalid setting smtp.security = \"" + std::string(name_of(smtp.security)) + "\": ";
  const std::string url = " (smtp.url is " + escaped(smtp.url) + ")";
  if (smtp.security == SmtpSecurity::tls && address->scheme != "smtps") {
    return security + "TLS needs an smtps:// address; smtp:// with STARTTLS is starttls" + url;
  }
  if (smtp.security != SmtpSecurity::tls && address->scheme != "smtp") {
    return security + "needs an smtp:// address; smtps:// is tls" + url;
  }
  if (smtp.security == SmtpSecurity::none && !is_loopback_host(address->host)) {
    return security +
           "only for a mail server on this machine (localhost, 127.0.0.1 or ::1), since the "
           "password and the messages would cross the network unencrypted" +
           url;
  }
  return std::nullopt;
}

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

}  // namespace

Result<Settings, std::string> load_settings(const std::filesystem::path& start_directory,
                                            const EnvironmentLookup& environment) {
  Settings settings = default_settings();
  if (auto path = file_to_read(start_directory, environment)) {
    if (auto problem = apply_file(settings, *path)) return *problem;
  }
  if (auto problem = apply_environment(settings, environment)) return *problem;
  if (auto problem = smtp_problem(settings.smtp)) return *problem;
  return settings;
}

Result<Settings, std::string> settings_from_text(std::string_view file_text,
                                                 const EnvironmentLookup& environment) {
  Settings settings = default_settings();
  settings.file = k_file_name;
  if (auto problem = apply_toml(settings, settings.file,
                                [&] { return toml::parse(file_text, settings.file); })) {
    return *problem;
  }
  if (auto problem = apply_environment(settings, environment)) return *problem;
  if (auto problem = smtp_problem(settings.smtp)) return *problem;
  return settings;
}

Result<Settings, std::string> load_settings() {
  std::error_code error;
  std::filesystem::path working_directory = std::filesystem::current_path(error);
  // Without a working directory no file is looked for.
  return load_settings(error ? std::filesystem::path() : working_directory, process_environment);
}

std::string apply_reloaded_settings(Settings& running,
                                    const Result<Settings, std::string>& reloaded) {
  if (!reloaded) return "Settings not reloaded, the running ones stay: " + reloaded.error();
  const Settings& r = *reloaded;
  static constexpr std::string_view k_level_names[] = {"info", "warning", "error", "off"};
  running.log_level = r.log_level;
  std::string line = "Settings reloaded from " +
                     (r.file.empty() ? std::string("no file") : escaped(r.file)) + ": log_level " +
                     std::string(k_level_names[static_cast<int>(r.log_level)]) + " applied; ";
  if (r.access != running.access) {
    running.access = r.access;
    line += "access control (" + describe_access(r.access) + ") applied; ";
  }
  const std::pair<std::string_view, bool> restart[] = {
      {"address", r.address != running.address},
      {"port", r.port != running.port},
      {"workers", r.workers != running.workers},
      {"keep_alive", r.keep_alive != running.keep_alive},
      {"limits.json", r.json_limit != running.json_limit},
      {"max_connections", r.max_connections != running.max_connections},
      {"market_base", r.market.market_base != running.market.market_base},
      {"calendar_base", r.market.calendar_base != running.market.calendar_base},
      {"allow_private_addresses",
       r.market.allow_private_addresses != running.market.allow_private_addresses},
      {"metrics", r.metrics != running.metrics},
      {"pacing.max_in_flight", r.pacing.max_in_flight != running.pacing.max_in_flight},
      {"pacing.ended", r.pacing.ended != running.pacing.ended},
      {"pacing.schedule", r.pacing.schedule != running.pacing.schedule},
      {"pacing.reuse_connections", r.pacing.reuse_connections != running.pacing.reuse_connections},
      {"retention.ended_after_days",
       r.retention.ended_after_days != running.retention.ended_after_days},
      {"history", r.history != running.history},
      {"alerts", r.alerts != running.alerts},
      {"smtp", r.smtp != running.smtp},
  };
  std::string changed;
  for (const auto& [name, differs] : restart) {
    if (!differs) continue;
    if (!changed.empty()) changed += ", ";
    changed += name;
  }
  return line + (changed.empty() ? "nothing needs a restart" : "needs a restart: " + changed);
}

std::string describe_access(const AccessSettings& access) {
  if (!access.enabled()) return "off";
  std::size_t accounts = access.account_hashes.size();
  std::string names = std::to_string(accounts) + (accounts == 1 ? " account" : " accounts");
  if (access.admin_hash.empty()) return names;
  return accounts == 0 ? "admin" : "admin and " + names;
}

std::string describe(const Settings& s) {
  static constexpr std::string_view k_level_names[] = {"info", "warning", "error", "off"};
  return "Settings: address " + s.address + ", port " + std::to_string(s.port) + ", workers " +
         std::to_string(s.workers) + ", keep_alive " + std::to_string(s.keep_alive.count()) +
         " s, limits.json " + std::to_string(s.json_limit) + " bytes, log_level " +
         std::string(k_level_names[static_cast<int>(s.log_level)]) + ", market_base " +
         escaped(s.market.market_base) + ", calendar_base " + escaped(s.market.calendar_base) +
         ", file " + (s.file.empty() ? std::string("none") : escaped(s.file));
}

std::string describe_smtp(const SmtpSettings& smtp) {
  if (!smtp.configured()) return "Mail: off";
  return "Mail: smtp.url " + escaped(smtp.url) + ", security " +
         std::string(name_of(smtp.security)) + ", user " +
         (smtp.user.empty() ? std::string("none") : escaped(smtp.user)) + ", password " +
         (smtp.password.empty() ? "none" : "set") + ", from " + escaped(smtp.from);
}

std::string describe_pacing(const Settings& s) {
  const PacingSettings& p = s.pacing;
  return "Pacing: max_in_flight " +
         (p.max_in_flight == 0 ? std::string("no limit") : std::to_string(p.max_in_flight)) +
         ", ended " + (p.ended == EndedFetch::once ? "once" : "every_cycle") + ", schedule " +
         (p.schedule == FetchSchedule::by_time_left ? "by_time_left" : "every_cycle") +
         (p.reuse_connections ? ", reuse_connections true" : "") + ", retention.ended_after_days " +
         (s.retention.ended_after_days == 0 ? std::string("kept forever")
                                            : std::to_string(s.retention.ended_after_days));
}

}  // namespace bidwatch
