/*
 * Feeds settings text and a map of environment variables to the settings parser and checks which
 * password hashes reach the access settings, and which entries are refused with which exact line.
 * The hashes are made at run time by a helper, so the parser gets real ones to accept or to find
 * fault with. The last two tests leave the parser out: they fill the settings by hand and look
 * only at what a reload applies and reports, and at how the access settings are put into words.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "server/password_hash.hpp"
#include "support/settings_environment.hpp"

namespace bidwatch {
namespace {

using test::environment_of;

// A hash at libsodium's lowest cost: as valid as any, and quick to check.
std::string quick_hash(const std::string& password) {
  // Hashing has to be set up before the first hash. EXPECT_TRUE and not ASSERT_TRUE, because the
  // latter returns without a value and does not compile in a function that returns a string.
  EXPECT_TRUE(init_password_hashing());
  return hash_password(password, HashCost::lowest).value_or("");
}

TEST(AccessSettingsTest, HashesComeFromTheAccessTableAndTheVariable) {
  const std::string admin = quick_hash("admin password");
  const std::string alice = quick_hash("alice password");
  const std::string max = quick_hash("max password");
  // An account name with a space must be a quoted key in TOML; the quotes are not part of the
  // name, as the map expected below shows.
  const std::string file = "[access]\nadmin_password_hash = \"" + admin +
                           "\"\n[access.accounts.alice]\npassword_hash = \"" + alice +
                           "\"\n[access.accounts.\"Max Mustermann\"]\npassword_hash = \"" + max +
                           "\"\n";
  auto settings = settings_from_text(file, environment_of({}));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->access.admin_hash, admin);
  EXPECT_EQ(settings->access.account_hashes,
            (std::map<std::string, std::string>{{"alice", alice}, {"Max Mustermann", max}}));
  EXPECT_EQ(describe_access(settings->access), "admin and 2 accounts");
  // An encoded hash begins with its algorithm's name, so this one search finds any of the three
  // hashes in the description.
  EXPECT_EQ(describe(*settings).find("argon2"), std::string::npos) << describe(*settings);

  const std::string other = quick_hash("other");
  // The admin's hash is now set in both places, and the variable wins over the file.
  auto from_variable =
      settings_from_text(file, environment_of({{"BIDWATCH_ADMIN_PASSWORD_HASH", other}}));
  ASSERT_TRUE(from_variable) << from_variable.error();
  EXPECT_EQ(from_variable->access.admin_hash, other);

  auto none = settings_from_text("", environment_of({}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->access.enabled());
  EXPECT_EQ(describe_access(none->access), "off");
}

TEST(AccessSettingsTest, InvalidEntryIsOneLineNamingItWithoutTheValue) {
  const std::string valid = quick_hash("pw");
  // The text "$argon2i" also begins every Argon2id hash, so a check that stops before the "d"
  // would let this one through.
  const std::string argon2i =
      "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaA";
  // Losing its last four characters leaves the prefix intact, so looking at the prefix alone would
  // not be enough to refuse it.
  const std::string cut = valid.substr(0, valid.size() - 4);
  struct Case {
    std::string file;
    std::map<std::string, std::string> env;
    std::string line;
    std::string hidden;  // a value the line must not show; empty: none
  };
  const std::string expected =
      ": expected an Argon2id hash as `bidwatch hash-password` prints it ($argon2id$...)";
  // Each line gives the full key and where the value came from, the file or the variable, and
  // keeps the quotes around names that need them in TOML. A misspelt key is reported as unknown,
  // not as a missing password_hash.
  const Case cases[] = {
      {"[access]\nadmin_password_hash = \"secret\"\n",
       {},
       "Invalid setting access.admin_password_hash (in bidwatch.toml)" + expected,
       "secret"},
      {"",
       {{"BIDWATCH_ADMIN_PASSWORD_HASH", cut}},
       "Invalid setting access.admin_password_hash (from BIDWATCH_ADMIN_PASSWORD_HASH)" + expected,
       cut},
      {"[access.accounts.\"Max Mustermann\"]\npassword_hash = \"" + argon2i + "\"\n",
       {},
       "Invalid setting access.accounts.\"Max Mustermann\".password_hash (in bidwatch.toml)" +
           expected,
       argon2i},
      {"[access.accounts.alice]\npassword_hash = 5\n",
       {},
       "Invalid setting access.accounts.alice.password_hash (in bidwatch.toml)" + expected,
       ""},
      {"[access.accounts.alice]\nhash = \"" + valid + "\"\n",
       {},
       "Unknown setting access.accounts.alice.hash in bidwatch.toml",
       valid},
      {"[access.accounts.alice]\n",
       {},
       "Invalid setting access.accounts.alice (in bidwatch.toml): password_hash is missing",
       ""},
      {"[access]\naccounts.alice = \"" + valid + "\"\n",
       {},
       "Invalid setting access.accounts.alice (in bidwatch.toml): expected a table holding "
       "password_hash",
       valid},
      {"[access.accounts.admin]\npassword_hash = \"" + valid + "\"\n",
       {},
       "Invalid setting access.accounts.admin (in bidwatch.toml): the user name admin is the "
       "admin's; an account called admin is reached with admin_password_hash",
       valid},
      {"[access.accounts.\"a:b\"]\npassword_hash = \"" + valid + "\"\n",
       {},
       "Invalid setting access.accounts.\"a:b\" (in bidwatch.toml): a user name of HTTP Basic "
       "authentication cannot hold a colon; such an account is reached with admin_password_hash",
       valid},
      {"[access]\nadmin_hash = \"" + valid + "\"\n",
       {},
       "Unknown setting access.admin_hash in bidwatch.toml",
       valid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto settings = settings_from_text(c.file, environment_of(c.env));
    // Ends the test at the first entry wrongly accepted, so that error() is read only from a
    // refused one.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), c.line);
    // Searching for an empty string finds it at position 0, so the check would fail for cases that
    // have nothing to hide.
    if (!c.hidden.empty()) {
      EXPECT_EQ(settings.error().find(c.hidden), std::string::npos);
    }
  }
}

TEST(AccessSettingsTest, ReloadAppliesChangedHashesAndSaysSo) {
  Settings running;
  Settings reloaded;
  // Even with nothing changed the log level is listed as applied, while access control is
  // mentioned only when it differs.
  EXPECT_EQ(apply_reloaded_settings(running, reloaded),
            "Settings reloaded from no file: log_level warning applied; nothing needs a restart");
  reloaded.access.account_hashes["alice"] = quick_hash("pw");
  reloaded.port = 8080;
  EXPECT_EQ(apply_reloaded_settings(running, reloaded),
            "Settings reloaded from no file: log_level warning applied; access control (1 "
            "account) applied; needs a restart: port");
  EXPECT_EQ(running.access, reloaded.access);
  // Dropping all hashes turns access control off in the running program without a restart. The
  // port is reported again because the reload before did not take it over.
  reloaded.access = {};
  EXPECT_EQ(apply_reloaded_settings(running, reloaded),
            "Settings reloaded from no file: log_level warning applied; access control (off) "
            "applied; needs a restart: port");
  EXPECT_FALSE(running.access.enabled());
}

TEST(AccessSettingsTest, DescriptionNamesWhoseHashesAreSet) {
  AccessSettings access;
  // Any text will do as a hash here, since only whether and how many are set counts.
  access.admin_hash = "h";
  EXPECT_EQ(describe_access(access), "admin");
  access.account_hashes["a"] = "h";
  EXPECT_EQ(describe_access(access), "admin and 1 account");
  access.admin_hash.clear();
  access.account_hashes["b"] = "h";
  EXPECT_EQ(describe_access(access), "2 accounts");
}

}  // namespace
}  // namespace bidwatch
