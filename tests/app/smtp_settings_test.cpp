#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "support/settings_environment.hpp"
#include "support/test_service.hpp"

namespace bidwatch {
namespace {

using test::environment_of;

const std::string k_password = "pw-9c1e-secret";

const std::string k_file =
    "[smtp]\nurl = \"smtps://mail.example.org:465\"\nuser = \"alerts\"\n"
    "password = \"" +
    k_password +
    "\"\nfrom = \"bidwatch@example.org\"\n"
    "security = \"tls\"\n";

TEST(SmtpSettingsTest, ComeFromTheSmtpTableAndTheVariables) {
  auto none = settings_from_text("", environment_of({}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->smtp.configured());
  EXPECT_EQ(describe_smtp(none->smtp), "Mail: off");

  auto from_file = settings_from_text(k_file, environment_of({}));
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(from_file->smtp, (SmtpSettings{"smtps://mail.example.org:465", "alerts", k_password,
                                           "bidwatch@example.org", SmtpSecurity::tls}));
  EXPECT_EQ(describe_smtp(from_file->smtp),
            "Mail: smtp.url smtps://mail.example.org:465, security tls, user alerts, password "
            "set, from bidwatch@example.org");
  EXPECT_EQ(describe(*from_file).find(k_password), std::string::npos);

  auto from_variables =
      settings_from_text(k_file, environment_of({{"BIDWATCH_SMTP_URL", "smtp://127.0.0.1:2525"},
                                                 {"BIDWATCH_SMTP_SECURITY", "none"},
                                                 {"BIDWATCH_SMTP_USER", "relay"},
                                                 {"BIDWATCH_SMTP_PASSWORD", "other"},
                                                 {"BIDWATCH_SMTP_FROM", "alerts@example.org"}}));
  ASSERT_TRUE(from_variables) << from_variables.error();
  EXPECT_EQ(from_variables->smtp, (SmtpSettings{"smtp://127.0.0.1:2525", "relay", "other",
                                                "alerts@example.org", SmtpSecurity::none}));

  auto starttls = settings_from_text(
      "[smtp]\nurl = \"smtp://mail.example.org:587\"\nfrom = \"b@example.org\"\n",
      environment_of({}));
  ASSERT_TRUE(starttls) << starttls.error();
  EXPECT_EQ(starttls->smtp.security, SmtpSecurity::starttls);
  EXPECT_EQ(describe_smtp(starttls->smtp),
            "Mail: smtp.url smtp://mail.example.org:587, security starttls, user none, password "
            "none, from b@example.org");
}

TEST(SmtpSettingsTest, NoneOnlyForAServerOnThisMachine) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"smtp://localhost:25", true},
      {"smtp://LOCALHOST", true},
      {"smtp://127.0.0.1:2525", true},
      {"smtp://127.8.9.10", true},
      {"smtp://[::1]:25/", true},
      {"smtp://mail.example.org:25", false},
      {"smtp://10.0.0.5:25", false},
      {"smtp://[2001:db8::1]:25", false},
      {"smtp://localhost.example.org", false},
  };
  for (const Case& c : cases) {
    auto settings = settings_from_text("", environment_of({{"BIDWATCH_SMTP_URL", c.url},
                                                           {"BIDWATCH_SMTP_FROM", "b@example.org"},
                                                           {"BIDWATCH_SMTP_SECURITY", "none"}}));
    EXPECT_EQ(settings.ok(), c.accepted) << c.url;
    if (!settings) {
      EXPECT_EQ(settings.error().rfind("Invalid setting smtp.security = \"none\": only for a mail "
                                       "server on this machine",
                                       0),
                0u)
          << settings.error();
    }
  }
}

TEST(SmtpSettingsTest, InvalidValueIsOneLineNamingIt) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string shown;  // the line holds it
  };
  const std::map<std::string, std::string> valid = {
      {"BIDWATCH_SMTP_URL", "smtp://mail.example:587"}, {"BIDWATCH_SMTP_FROM", "b@example.org"}};
  const auto with = [&](std::map<std::string, std::string> more) {
    for (const auto& [key, value] : valid) more.emplace(key, value);
    return more;
  };
  const Case cases[] = {
      {with({{"BIDWATCH_SMTP_URL", "http://mail.example"}}), "smtp.url = \"http://mail.example\""},
      {with({{"BIDWATCH_SMTP_URL", "smtp://user:pw@mail.example"}}),
       "smtp.url = \"smtp://user:pw@"},
      {with({{"BIDWATCH_SMTP_URL", "smtp://mail.example:0"}}),
       "smtp.url = \"smtp://mail.example:0\""},
      {with({{"BIDWATCH_SMTP_URL", "smtp://mail.example/x?y"}}),
       "smtp.url = \"smtp://mail.example/x?y\""},
      {with({{"BIDWATCH_SMTP_URL", "smtp://"}}), "smtp.url = \"smtp://\""},
      {with({{"BIDWATCH_SMTP_URL", "smtp://smtps://mail.example"}}),
       "smtp.url = \"smtp://smtps://mail.example\""},
      {with({{"BIDWATCH_SMTP_URL", "smtp://[::1"}}), "smtp.url = \"smtp://[::1\""},
      {with({{"BIDWATCH_SMTP_SECURITY", "ssl"}}),
       "smtp.security = \"ssl\" (from BIDWATCH_SMTP_SECURITY): expected starttls, tls or none"},
      {with({{"BIDWATCH_SMTP_FROM", "bidwatch"}}), "smtp.from = \"bidwatch\""},
      {with({{"BIDWATCH_SMTP_FROM", "a@b\r\nBcc: c@d"}}), "smtp.from = \"a@b\\r\\nBcc: c@d\""},
      {with({{"BIDWATCH_SMTP_USER", "a\nb"}}), "smtp.user = \"a\\nb\""},
      {with({{"BIDWATCH_SMTP_SECURITY", "tls"}}), "smtp.security = \"tls\": TLS needs an smtps://"},
      {with({{"BIDWATCH_SMTP_URL", "smtps://mail.example:465"}}),
       "smtp.security = \"starttls\": needs an smtp://"},
      {{{"BIDWATCH_SMTP_URL", "smtp://mail.example:587"}}, "smtp.from: missing"},
      {{{"BIDWATCH_SMTP_FROM", "b@example.org"}}, "smtp.url: missing"},
      {with({{"BIDWATCH_SMTP_PASSWORD", "x"}}), "smtp.user: missing, and smtp.password needs it"},
  };
  for (const Case& c : cases) {
    auto settings = settings_from_text("", environment_of(c.env));
    ASSERT_FALSE(settings) << c.shown;
    EXPECT_EQ(settings.error().find('\n'), std::string::npos) << settings.error();
    EXPECT_NE(settings.error().find(c.shown), std::string::npos) << settings.error();
  }
  auto in_file = settings_from_text("[smtp]\nsecurity = \"plain\"\n", environment_of({}));
  ASSERT_FALSE(in_file);
  EXPECT_EQ(in_file.error(),
            "Invalid setting smtp.security = \"plain\" (in bidwatch.toml): expected starttls, "
            "tls or none");
  auto unknown = settings_from_text("[smtp]\nhost = \"x\"\n", environment_of({}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown setting smtp.host in bidwatch.toml");
}

TEST(SmtpSettingsTest, PasswordIsNeverShown) {
  const std::string in_file_line = "[smtp]\npassword = \"" + k_password + "\\n\"\n";
  const std::string as_array = "[smtp]\npassword = [\"" + k_password + "\"]\n";
  struct Case {
    std::string file;
    std::map<std::string, std::string> env;
    std::string line;
  };
  const Case cases[] = {
      {in_file_line,
       {},
       "Invalid setting smtp.password (in bidwatch.toml): expected a password without control "
       "characters"},
      {"",
       {{"BIDWATCH_SMTP_PASSWORD", k_password + "\r"}},
       "Invalid setting smtp.password (from BIDWATCH_SMTP_PASSWORD): expected a password without "
       "control characters"},
      {as_array,
       {},
       "Invalid setting smtp.password (in bidwatch.toml): an array instead of a single value"},
      {k_file,
       {{"BIDWATCH_SMTP_SECURITY", "starttls"}},
       "Invalid setting smtp.security = \"starttls\": needs an smtp:// address; smtps:// is tls "
       "(smtp.url is smtps://mail.example.org:465)"},
  };
  for (const Case& c : cases) {
    auto settings = settings_from_text(c.file, environment_of(c.env));
    ASSERT_FALSE(settings) << c.line;
    EXPECT_EQ(settings.error(), c.line);
  }

  auto running = settings_from_text("", environment_of({}));
  auto reloaded = settings_from_text(k_file, environment_of({}));
  ASSERT_TRUE(running && reloaded);
  const std::string line = apply_reloaded_settings(*running, reloaded);
  EXPECT_NE(line.find("needs a restart: smtp"), std::string::npos) << line;
  EXPECT_EQ(line.find(k_password), std::string::npos) << line;
  EXPECT_FALSE(running->smtp.configured());
  EXPECT_EQ(describe_smtp(reloaded->smtp).find(k_password), std::string::npos);
}

// The service names its mail server at start, the password only as set, and never prints it.
TEST(SmtpSettingsTest, StartLineNamesTheMailServerWithoutThePassword) {
  test::TestService server;
  ASSERT_TRUE(server.start({{"BIDWATCH_SMTP_URL", "smtp://localhost:2525"},
                            {"BIDWATCH_SMTP_SECURITY", "none"},
                            {"BIDWATCH_SMTP_USER", "alerts"},
                            {"BIDWATCH_SMTP_PASSWORD", k_password},
                            {"BIDWATCH_SMTP_FROM", "bidwatch@example.org"}}));
  EXPECT_EQ(server.get("/load/x").status, 200);
  const std::string out = server.output();
  EXPECT_NE(out.find("Mail: smtp.url smtp://localhost:2525, security none, user alerts, password "
                     "set, from bidwatch@example.org\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(k_password), std::string::npos) << out;
}

}  // namespace
}  // namespace bidwatch
