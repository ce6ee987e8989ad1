// The lines that name settings: at start, and after a reload.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/setting_keys.hpp"
#include "app/setting_values.hpp"
#include "app/settings.hpp"

namespace bidwatch {
namespace {

// "name value, name value, ..." of the keys `line` shows, in their places.
std::string values_of(StartLine line, const Settings& settings) {
  const Settings defaults{};
  std::vector<const SettingKey*> shown;
  for (const SettingKey& key : setting_keys()) {
    if (key.shown.line != line) continue;
    if (key.shown.unless_default && key.value.same(settings, defaults)) continue;
    shown.push_back(&key);
  }
  // Stability keeps keys of equal place in table order: places 0, 1, 0 come out as first, third,
  // second.
  std::stable_sort(shown.begin(), shown.end(), [](const SettingKey* a, const SettingKey* b) {
    return a->shown.place < b->shown.place;
  });
  std::string out;
  for (const SettingKey* key : shown) {
    if (!out.empty()) out += ", ";
    out += std::string(key->shown.label.empty() ? key->key : key->shown.label);
    out += " " + shown_value(*key, settings);
  }
  return out;
}

// What a reload applies and names: the log level with its value, always; the access hashes,
// never shown, only when they changed.
std::string applied(const Settings& reloaded, bool access_changed) {
  // log_level must remain a key that find_setting_key finds, since the result is dereferenced at
  // once.
  const SettingKey& level = *find_setting_key("log_level");
  std::string line = std::string(level.key) + " " + shown_value(level, reloaded) + " applied; ";
  if (access_changed) line += "access control (" + describe_access(reloaded.access) + ") applied; ";
  return line;
}

// The name a reload line gives a changed key that needs a restart.
std::string_view restart_name(const SettingKey& key) {
  return key.reload == OnReload::restarts_table ? table_of(key) : key.key;
}

}  // namespace

// Walks all keys once, copying those a reload applies and collecting the names of the others that
// differ. The latter keep their old value in `running`, so a later reload names them again until
// the restart or until the configuration matches once more.
std::string apply_reloaded_settings(Settings& running,
                                    const Result<Settings, std::string>& reloaded) {
  if (!reloaded) return "Settings not reloaded, the running ones stay: " + reloaded.error();
  const Settings& r = *reloaded;
  // Compared before the loop, because copying the applied keys into `running` could remove the
  // difference.
  const bool access_changed = r.access != running.access;
  std::vector<std::string_view> restart;
  for (const SettingKey& key : setting_keys()) {
    if (key.reload == OnReload::applies) {
      // Copied without a comparison, since copying an equal value changes nothing.
      key.value.copy(running, r);
    } else if (!key.value.same(running, r)) {
      const std::string_view name = restart_name(key);
      // Several changed keys can share their table's name, which should appear once. Only the last
      // name is compared, so this relies on the keys of such a table standing together in
      // setting_keys(): three changed keys in a row add one name.
      if (restart.empty() || restart.back() != name) restart.push_back(name);
    }
  }
  std::string line = "Settings reloaded from " +
                     (r.file.empty() ? std::string("no file") : escaped(r.file)) + ": " +
                     applied(r, access_changed);
  if (restart.empty()) return line + "nothing needs a restart";
  line += "needs a restart: ";
  for (std::size_t i = 0; i < restart.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::string(restart[i]);
  }
  return line;
}

std::string describe_access(const AccessSettings& access) {
  if (!access.enabled()) return "off";
  std::size_t accounts = access.account_hashes.size();
  std::string names = std::to_string(accounts) + (accounts == 1 ? " account" : " accounts");
  if (access.admin_hash.empty()) return names;
  // An admin hash without accounts gives "admin", not "admin and 0 accounts".
  return accounts == 0 ? "admin" : "admin and " + names;
}

// The file is added after the values of the keys, and escaped because a path can hold control
// characters that would break the line.
std::string describe(const Settings& s) {
  return "Settings: " + values_of(StartLine::settings, s) + ", file " +
         (s.file.empty() ? std::string("none") : escaped(s.file));
}

std::string describe_smtp(const SmtpSettings& smtp) {
  if (!smtp.configured()) return "Mail: off";
  // The keys show their values from a whole Settings, so the mail settings are put into a default
  // one; the other members don't reach the line, as only keys marked for the mail line are shown.
  Settings settings;
  settings.smtp = smtp;
  return "Mail: " + values_of(StartLine::mail, settings);
}

std::string describe_pacing(const Settings& s) {
  return "Pacing: " + values_of(StartLine::pacing, s);
}

}  // namespace bidwatch
