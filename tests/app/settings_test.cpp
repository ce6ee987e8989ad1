/*
 * Checks how settings are put together from defaults, a TOML file and BIDWATCH_ variables, and
 * what the running service does with them. Tests of values stay in the process: they hand a file
 * or a text and a map of variables to load_settings or settings_from_text, then compare fields,
 * the described line or the error. Tests of behaviour start the program and look at its output,
 * exit status and connections. A file has to be written before the load meant to see it, and some
 * tests load once before writing to see the defaults first.
 */
#include "app/settings.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/processors.hpp"
#include "server/console_log.hpp"
#include "support/fake_market.hpp"
#include "support/running_server.hpp"
#include "support/settings_environment.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// Whether a TCP port of all IPv4 interfaces can be bound right now.
bool port_is_free(int port) {
  // Binding alone shows a conflict, so nothing listens here. If socket() fails, bind fails on the
  // -1 as well, and the port counts as taken.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // bind wants address and port in network byte order. The cast keeps the low 16 bits, so a port
  // above 65535 would ask about another one: 65537 about port 1.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  // The answer is about a moment already past: the socket is closed again, so another process may
  // take the port before the caller's service binds it.
  return free;
}

// The settings line for what `directory` and `variables` configure, or the error.
std::string described(const std::string& directory, std::map<std::string, std::string> variables) {
  // An error comes back in place of the settings line, so a test that expected the line fails with
  // the reason in its message.
  auto settings = load_settings(directory, environment_of(std::move(variables)));
  return settings ? describe(*settings) : settings.error();
}

// Compares the whole line, so a field added to it, moved or given another default has to be
// changed here too. The other tests look only for parts of it.
TEST(SettingsTest, DefaultsWhenNothingIsConfigured) {
  TempDir dir;
  // The default is two workers for each processor the process may use, so the expected number is
  // computed on the machine at hand: 4 usable processors give 8 workers.
  std::string workers = std::to_string(2 * usable_processors());
  EXPECT_EQ(described(dir.path(), {}),
            "Settings: address 0.0.0.0, port 8000, workers " + workers +
                ", keep_alive 5 s, limits.json 1048576 bytes, log_level warning, market_base "
                "http://marktplatz.example, calendar_base http://www.google.com, file none");
}

// Binds port 8000 of every interface, which other work on the machine may hold.
TEST(SettingsTest, DefaultsListenOnPort8000OfEveryInterface) {
  // Read from the environment of the test program itself, not from the one the service gets. Only
  // the exact value 1 runs the test.
  const char* opt_in = std::getenv("BIDWATCH_TEST_PORT_8000");
  if (opt_in == nullptr || std::string(opt_in) != "1") {
    GTEST_SKIP() << "set BIDWATCH_TEST_PORT_8000=1 to run: it binds port 8000";
  }
  // Skips instead of failing when something else holds the port, since that says nothing about the
  // defaults.
  if (!port_is_free(8000)) GTEST_SKIP() << "port 8000 is in use on this machine";
  TestService service;
  // Empty values count as unset: the defaults in place of the test's address and port.
  ASSERT_TRUE(service.start({{"BIDWATCH_ADDRESS", ""}, {"BIDWATCH_PORT", ""}})) << service.output();
  ASSERT_TRUE(service.wait_for_output(
      "Listening on http://0.0.0.0:8000\nINFO Open http://localhost:8000/ in a browser\n",
      seconds(30)))
      << service.output();
  std::string workers = std::to_string(2 * usable_processors());
  EXPECT_NE(service.output().find("Settings: address 0.0.0.0, port 8000, workers " + workers +
                                  ", keep_alive 5 s, limits.json 1048576 bytes, log_level warning"),
            std::string::npos)
      << service.output();
  // An answer shows that the port is served and not only announced in the log.
  EXPECT_EQ(http_request(8000, "GET", "/load/x").body, "{}");
}

// taskset, a cgroup cpuset or systemd's CPUAffinity= leave the service fewer processors than
// the machine has: the default counts only those. The settings are read on the thread that
// starts the service, which runs here on one processor only, as taskset would have it.
TEST(SettingsTest, DefaultWorkersCountTheProcessorsTheProcessMayRunOn) {
  // The mask in force now, kept to be put back below: affinity outlives the test and would slow or
  // change those that run after it in the same process.
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  // The processor this thread is on is surely one it may use. A fixed number such as 0 could lie
  // outside the set the machine allows the tests, and sched_setaffinity would refuse it.
  const int processor = ::sched_getcpu();
  ASSERT_GE(processor, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(processor), &one);
  // Process id 0 means the calling thread. Threads and processes started from it inherit the mask,
  // which is how the service comes to see one processor.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  TestService service;
  // Kept in a variable and asserted only after the mask is back: a failing ASSERT returns at once
  // and would leave this thread on one processor.
  const bool started = service.start();
  // Back to the processors the test had; the service's threads keep the one.
  EXPECT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  ASSERT_TRUE(started) << service.output();
  // One processor times two gives 2 workers; the comma after it keeps 20 from matching. Port 0 is
  // the configured value, not the port the system picked.
  EXPECT_NE(service.output().find("Settings: address 127.0.0.1, port 0, workers 2, "),
            std::string::npos)
      << service.output();
}

TEST(SettingsTest, FileInAParentDirectoryIsFoundAndVariablesWin) {
  TempDir dir;
  write_file(dir.file("bidwatch.toml"),
             "address = \"127.0.0.1\"\nport = 8123\nworkers = 3\n[limits]\njson = 1234\n");
  // The search starts two levels below the file, with no bidwatch.toml in a/b or a, so it has to
  // climb past both.
  std::string deep = dir.file("a/b");
  std::filesystem::create_directories(deep);

  std::string from_file = described(deep, {});
  EXPECT_NE(from_file.find("address 127.0.0.1, port 8123, workers 3"), std::string::npos)
      << from_file;
  EXPECT_NE(from_file.find("limits.json 1234 bytes"), std::string::npos) << from_file;
  EXPECT_NE(from_file.find("file " + dir.file("bidwatch.toml")), std::string::npos) << from_file;

  // Variables win key by key: port and limits.json change, while workers keeps the 3 of the file.
  std::string from_env =
      described(deep, {{"BIDWATCH_PORT", "9123"}, {"BIDWATCH_LIMITS_JSON", "99"}});
  EXPECT_NE(from_env.find("port 9123, workers 3"), std::string::npos) << from_env;
  EXPECT_NE(from_env.find("limits.json 99 bytes"), std::string::npos) << from_env;

  // An empty variable counts as unset and does not reset the key: the port is the file's 8123, not
  // the default 8000.
  std::string empty_variable = described(deep, {{"BIDWATCH_PORT", ""}});
  EXPECT_NE(empty_variable.find("port 8123,"), std::string::npos) << empty_variable;
}

// A file named by BIDWATCH_CONFIG replaces the search. The two files give different ports, 1111
// and 2222, so the port in the line tells which one was read.
TEST(SettingsTest, ConfigVariableNamesTheOnlyFileRead) {
  TempDir dir;
  // Found by the search, so read only when the variable is unset or empty.
  write_file(dir.file("bidwatch.toml"), "port = 1111\n");
  std::filesystem::create_directories(dir.file("etc"));
  write_file(dir.file("etc/named.toml"), "port = 2222\nworkers = 3\n");
  struct Case {
    std::string config;  // BIDWATCH_CONFIG
    std::map<std::string, std::string> env;
    std::string shown;
  };
  // A relative name is resolved against the directory given to load_settings. A named file that
  // does not exist is no error, nor is a missing directory on the way: the defaults hold, with
  // port 8000 and "file none", and the search is not used instead, which would give 1111.
  const Case cases[] = {
      {dir.file("etc/named.toml"), {}, "port 2222, workers 3,"},
      {dir.file("etc/named.toml"), {}, "file " + dir.file("etc/named.toml")},
      {"etc/named.toml", {}, "file " + dir.file("etc/named.toml")},
      {dir.file("etc/named.toml"), {{"BIDWATCH_WORKERS", "5"}}, "port 2222, workers 5,"},
      {"", {}, "port 1111,"},
      {dir.file("etc/missing.toml"), {}, "port 8000,"},
      {dir.file("etc/missing.toml"), {}, "file none"},
      {dir.file("missing/bidwatch.toml"), {{"BIDWATCH_PORT", "3333"}}, "port 3333,"},
  };
  for (const Case& c : cases) {
    auto env = c.env;
    // Set even when empty, since the case with an empty value is there to show that the search
    // then takes place.
    env["BIDWATCH_CONFIG"] = c.config;
    std::string line = described(dir.path(), env);
    EXPECT_NE(line.find(c.shown), std::string::npos) << c.config << ": " << line;
  }
}

// Other than a file that is missing, one that is there but cannot be used stops the load, so a
// typing error does not quietly start the service with defaults.
TEST(SettingsTest, ConfigVariableNamingAFileThatCannotBeReadIsOneLineNamingIt) {
  TempDir dir;
  // Three ways to fail: text that is not TOML, a key that does not exist, and a path that is a
  // directory.
  write_file(dir.file("broken.toml"), "port = \n");
  write_file(dir.file("unknown.toml"), "prot = 1\n");
  std::filesystem::create_directories(dir.file("directory.toml"));
  for (const char* name : {"broken.toml", "unknown.toml", "directory.toml"}) {
    auto settings = load_settings(dir.path(), environment_of({{"BIDWATCH_CONFIG", name}}));
    ASSERT_FALSE(settings) << name;
    const std::string& line = settings.error();
    EXPECT_EQ(line.find('\n'), std::string::npos) << name << ": " << line;
    // The variable holds only the file's name, yet the error has to give the full path, so that
    // the reader knows which directory it was taken from.
    EXPECT_NE(line.find(dir.file(name)), std::string::npos) << name << ": " << line;
  }
}

TEST(SettingsTest, TextOfAFileReadsLikeTheFile) {
  const std::string text = "port = 8123\nlog_level = \"info\"\n[limits]\njson = 99\n";
  TempDir dir;
  write_file(dir.file("bidwatch.toml"), text);
  // The same variable goes to both readers: settings_from_text differs from load_settings in where
  // the text comes from, not in how variables are laid over it.
  auto from_file = load_settings(dir.path(), environment_of({{"BIDWATCH_WORKERS", "3"}}));
  auto from_text = settings_from_text(text, environment_of({{"BIDWATCH_WORKERS", "3"}}));
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(from_text->port, 8123);
  EXPECT_EQ(from_text->workers, 3u);
  EXPECT_EQ(from_text->json_limit, 99u);
  EXPECT_EQ(from_text->log_level, from_file->log_level);
  auto broken = settings_from_text("port = \n", environment_of({}));
  ASSERT_FALSE(broken);
  // rfind with position 0 can match only at the start, so this checks a prefix. Text without a
  // path of its own is reported under the name bidwatch.toml.
  EXPECT_EQ(broken.error().rfind("Couldn't read bidwatch.toml: ", 0), 0u) << broken.error();
}

TEST(SettingsTest, PrivateAddressesAreClosedUnlessOpened) {
  TempDir dir;
  // Loaded before the file exists, to see the default; the two loads after the write find the file
  // in the same directory.
  auto defaults = load_settings(dir.path(), environment_of({}));
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_FALSE(defaults->market.allow_private_addresses);
  write_file(dir.file("bidwatch.toml"), "allow_private_addresses = true\n");
  auto from_file = load_settings(dir.path(), environment_of({}));
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_TRUE(from_file->market.allow_private_addresses);
  // A variable saying "false" is a value and not the same as an unset one: it closes again what
  // the file opened.
  auto from_env =
      load_settings(dir.path(), environment_of({{"BIDWATCH_ALLOW_PRIVATE_ADDRESSES", "false"}}));
  ASSERT_TRUE(from_env) << from_env.error();
  EXPECT_FALSE(from_env->market.allow_private_addresses);
}

TEST(SettingsTest, SwitchesAreOnUnlessTurnedOff) {
  struct Case {
    std::string key;
    std::string variable;
    // A pointer to member lets one loop check the same rules on each switch; another bool of
    // Settings needs only a row in the table.
    bool Settings::*member;
  };
  const Case cases[] = {
      {"metrics", "BIDWATCH_METRICS", &Settings::metrics},
      {"history", "BIDWATCH_HISTORY", &Settings::history},
      {"alerts", "BIDWATCH_ALERTS", &Settings::alerts},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto defaults = load_settings(dir.path(), environment_of({}));
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_TRUE((*defaults).*c.member) << c.key;
    // Written only after the defaults were loaded, and into a directory made for this case, so one
    // switch's file cannot affect the next.
    write_file(dir.file("bidwatch.toml"), c.key + " = false\n");
    auto from_file = load_settings(dir.path(), environment_of({}));
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_FALSE((*from_file).*c.member) << c.key;
    // The file still says false here, so a true result can only come from the variable, not from
    // the default.
    auto from_env = load_settings(dir.path(), environment_of({{c.variable, "true"}}));
    ASSERT_TRUE(from_env) << from_env.error();
    EXPECT_TRUE((*from_env).*c.member) << c.key;
  }
}

// German unless the file or the variable says English; the variable wins.
TEST(SettingsTest, AlertLanguageIsGermanUnlessSetToEnglish) {
  struct Case {
    const char* file;
    std::map<std::string, std::string> env;
    Language language;
  };
  const Case cases[] = {
      {"", {}, Language::de},
      {"alert_language = \"en\"\n", {}, Language::en},
      {"", {{"BIDWATCH_ALERT_LANGUAGE", "en"}}, Language::en},
      {"alert_language = \"en\"\n", {{"BIDWATCH_ALERT_LANGUAGE", "de"}}, Language::de},
  };
  for (const Case& c : cases) {
    auto settings = settings_from_text(c.file, environment_of(c.env));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->alert_language, c.language) << c.file;
  }
}

// Zero is a valid port and must not be mistaken for "not set", which would give 8000. The last
// case has the highest port, 65535, win over the file's zero.
TEST(SettingsTest, PortZeroLeavesThePortToTheSystem) {
  struct Case {
    const char* file;  // bidwatch.toml, empty for none
    std::map<std::string, std::string> env;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"", {{"BIDWATCH_PORT", "0"}}, 0},
      {"port = 0\n", {}, 0},
      {"port = 0\n", {{"BIDWATCH_PORT", "65535"}}, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    // With no text, no file is written at all, so the case tests a directory without bidwatch.toml
    // rather than an empty file.
    if (*c.file != '\0') write_file(dir.file("bidwatch.toml"), c.file);
    auto settings = load_settings(dir.path(), environment_of(c.env));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->port, c.port);
  }
}

TEST(SettingsTest, PacingAndRetentionComeFromTheirTablesAndVariables) {
  struct Case {
    const char* file;  // bidwatch.toml, empty for none
    std::map<std::string, std::string> env;
    // Empty braces in a case stand for the defaults. Rows that give values without names follow
    // the order of the members: max_in_flight, ended, schedule, reuse_connections.
    PacingSettings pacing;
    RetentionSettings retention;
  };
  // The checks after the loop pick cases 1, 4, 6 and 8 by their index, counted from 0. Add new
  // cases at the end, or those checks will describe other settings.
  const Case cases[] = {
      {"", {}, {}, {}},
      {"[pacing]\nmax_in_flight = 4\nended = \"once\"\nschedule = \"by_time_left\"\n"
       "[retention]\nended_after_days = 3\n",
       {},
       {4, EndedFetch::once, FetchSchedule::by_time_left},
       {.ended_after_days = 3}},
      {"[pacing]\nended = \"once\"\n",
       {{"BIDWATCH_PACING_ENDED", "every_cycle"}, {"BIDWATCH_PACING_MAX_IN_FLIGHT", "2"}},
       {2, EndedFetch::every_cycle, FetchSchedule::every_cycle},
       {}},
      {"",
       {{"BIDWATCH_PACING_SCHEDULE", "by_time_left"}, {"BIDWATCH_RETENTION_ENDED_AFTER_DAYS", "7"}},
       {0, EndedFetch::every_cycle, FetchSchedule::by_time_left},
       {.ended_after_days = 7}},
      {"[pacing]\nreuse_connections = true\n",
       {},
       {0, EndedFetch::every_cycle, FetchSchedule::every_cycle, true},
       {}},
      {"[pacing]\nreuse_connections = true\n",
       {{"BIDWATCH_PACING_REUSE_CONNECTIONS", "false"}},
       {0, EndedFetch::every_cycle, FetchSchedule::every_cycle, false},
       {}},
      {"[pacing]\nrobots = \"obey\"\n", {}, {.robots = RobotsTxtUse::obey}, {}},
      {"[pacing]\nrobots = \"obey\"\n",
       {{"BIDWATCH_PACING_ROBOTS", "ignore"}},
       {.robots = RobotsTxtUse::ignore},
       {}},
      {"[retention]\nhistory_days = 90\nsold_days = 365\n",
       {},
       {},
       {.history_days = 90, .sold_days = 365}},
      {"[retention]\nhistory_days = 90\nsold_days = 365\n",
       {{"BIDWATCH_RETENTION_HISTORY_DAYS", "30"}, {"BIDWATCH_RETENTION_SOLD_DAYS", "0"}},
       {},
       {.history_days = 30, .sold_days = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto settings = settings_from_text(c.file, environment_of(c.env));
    ASSERT_TRUE(settings) << settings.error();
    // The pacing settings are compared as a whole, so a key that changes another one by mistake
    // fails here; those of retention are compared one by one.
    EXPECT_EQ(settings->pacing, c.pacing);
    EXPECT_EQ(settings->retention.ended_after_days, c.retention.ended_after_days);
    EXPECT_EQ(settings->retention.history_days, c.retention.history_days);
    EXPECT_EQ(settings->retention.sold_days, c.retention.sold_days);
  }
  auto polite = settings_from_text(cases[1].file, environment_of({}));
  ASSERT_TRUE(polite);
  // The keys max_in_flight, ended, schedule and retention.ended_after_days appear in each of these
  // lines. The rest, such as reuse_connections, robots and history_days, are left out here because
  // this file does not set them.
  EXPECT_EQ(describe_pacing(*polite),
            "Pacing: max_in_flight 4, ended once, schedule by_time_left, "
            "retention.ended_after_days 3");
  auto reusing = settings_from_text(cases[4].file, environment_of({}));
  ASSERT_TRUE(reusing);
  // Zero is written in words: max_in_flight 0 reads "no limit", and ended_after_days 0 reads "kept
  // forever".
  EXPECT_EQ(describe_pacing(*reusing),
            "Pacing: max_in_flight no limit, ended every_cycle, schedule every_cycle, "
            "reuse_connections true, retention.ended_after_days kept forever");
  auto obeying = settings_from_text(cases[6].file, environment_of({}));
  ASSERT_TRUE(obeying);
  EXPECT_EQ(describe_pacing(*obeying),
            "Pacing: max_in_flight no limit, ended every_cycle, schedule every_cycle, "
            "robots obey, retention.ended_after_days kept forever");
  auto pruned = settings_from_text(cases[8].file, environment_of({}));
  ASSERT_TRUE(pruned);
  EXPECT_EQ(describe_pacing(*pruned),
            "Pacing: max_in_flight no limit, ended every_cycle, schedule every_cycle, "
            "retention.ended_after_days kept forever, retention.history_days 90, "
            "retention.sold_days 365");
}

TEST(SettingsTest, PolitePresetFillsWhatIsNotSetOnItsOwn) {
  struct Case {
    const char* file;
    std::map<std::string, std::string> env;
    PacingSettings pacing;
    unsigned ended_after_days;
  };
  // What the preset stands for, written out in full: a changed value in the preset has to be
  // changed here as well. The preset's own name is part of the comparison.
  const PacingSettings polite{.max_in_flight = 4,
                              .ended = EndedFetch::once,
                              .schedule = FetchSchedule::by_time_left,
                              .back_off = true,
                              .requests_per_minute = 60,
                              .preset = PacingPreset::polite};
  // The preset with two keys set on their own: max_in_flight comes from the file and schedule from
  // a variable, while the rest stays as the preset has it.
  PacingSettings polite_wider = polite;
  polite_wider.max_in_flight = 8;
  polite_wider.schedule = FetchSchedule::every_cycle;
  // The third case sets ended_after_days to 0, which is also the value without a preset. It must
  // still win over the preset's 7, so the reader has to know that a key was given and cannot go by
  // whether its value differs from the default.
  const Case cases[] = {
      {"[pacing]\npreset = \"polite\"\n", {}, polite, 7},
      {"", {{"BIDWATCH_PACING_PRESET", "polite"}}, polite, 7},
      // A key before or after the preset, in the file or the environment, wins over it.
      {"[pacing]\nmax_in_flight = 8\npreset = \"polite\"\n[retention]\nended_after_days = 0\n",
       {{"BIDWATCH_PACING_SCHEDULE", "every_cycle"}},
       polite_wider,
       0},
      {"[pacing]\npreset = \"none\"\n", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto settings = settings_from_text(c.file, environment_of(c.env));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->pacing, c.pacing);
    EXPECT_EQ(settings->retention.ended_after_days, c.ended_after_days);
  }
  auto named = settings_from_text(cases[0].file, environment_of({}));
  ASSERT_TRUE(named);
  // The line starts with the preset's name and gives the values it filled in, among them 30 and 90
  // days of retention that the loop above does not compare. The back_off of the preset is not
  // named.
  EXPECT_EQ(describe_pacing(*named),
            "Pacing: preset polite, max_in_flight 4, ended once, schedule by_time_left, "
            "requests_per_minute 60, retention.ended_after_days 7, retention.history_days 30, "
            "retention.sold_days 90");
}

TEST(SettingsTest, ContactIsAnEmailOrAWebAddress) {
  for (const char* contact : {"ops@example.org", "https://example.org/bidwatch"}) {
    auto settings = settings_from_text("", environment_of({{"BIDWATCH_CONTACT", contact}}));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->market.contact, contact);
  }
  // In order: no @, a space, parentheses, nothing after the @, nothing before it, a web address
  // without a host, and more than one @.
  for (const char* contact :
       {"ops", "a b@example.org", "x@y) (z", "ops@", "@example.org", "https://", "a@b@c"}) {
    auto settings = settings_from_text("", environment_of({{"BIDWATCH_CONTACT", contact}}));
    ASSERT_FALSE(settings) << contact;
    EXPECT_NE(settings.error().find("contact"), std::string::npos) << settings.error();
  }
}

struct InvalidCase {
  const char* file;  // bidwatch.toml, empty for none
  std::map<std::string, std::string> env;
  const char* key;
  const char* value;
};

TEST(SettingsTest, InvalidValueIsOneLineNamingIt) {
  // Variables and file go through the same checks, but a file also has types:
  // allow_private_addresses = 1 is a number where true or false is needed. Words are
  // case-sensitive, so "DE" and "Obey" are refused. Several numbers lie just outside their range,
  // such as 65536 for a port, and 0 is refused for workers and limits.json though it is a valid
  // port.
  const InvalidCase cases[] = {
      {"", {{"BIDWATCH_PORT", "abc"}}, "port", "abc"},
      {"", {{"BIDWATCH_PORT", "65536"}}, "port", "65536"},
      {"", {{"BIDWATCH_PORT", "-1"}}, "port", "-1"},
      {"", {{"BIDWATCH_WORKERS", "0"}}, "workers", "0"},
      {"", {{"BIDWATCH_KEEP_ALIVE", "5s"}}, "keep_alive", "5s"},
      {"", {{"BIDWATCH_LIMITS_JSON", "-1"}}, "limits.json", "-1"},
      {"", {{"BIDWATCH_LOG_LEVEL", "loud"}}, "log_level", "loud"},
      {"", {{"BIDWATCH_MAX_CONNECTIONS", "0"}}, "max_connections", "0"},
      {"max_connections = 2000000\n", {}, "max_connections", "2000000"},
      {"", {{"BIDWATCH_ADDRESS", "nowhere"}}, "address", "nowhere"},
      {"", {{"BIDWATCH_MARKET_BASE", "ftp://m"}}, "market_base", "ftp://m"},
      {"", {{"BIDWATCH_CALENDAR_BASE", "calendar"}}, "calendar_base", "calendar"},
      {"", {{"BIDWATCH_ALLOW_PRIVATE_ADDRESSES", "yes"}}, "allow_private_addresses", "yes"},
      {"allow_private_addresses = 1\n", {}, "allow_private_addresses", "1"},
      {"", {{"BIDWATCH_METRICS", "on"}}, "metrics", "on"},
      {"", {{"BIDWATCH_HISTORY", "off"}}, "history", "off"},
      {"", {{"BIDWATCH_ALERTS", "no"}}, "alerts", "no"},
      {"", {{"BIDWATCH_ALERT_LANGUAGE", "fr"}}, "alert_language", "fr"},
      {"alert_language = \"DE\"\n", {}, "alert_language", "DE"},
      {"port = \"x\"\n", {}, "port", "x"},
      {"keep_alive = -3\n", {}, "keep_alive", "-3"},
      {"[limits]\njson = 0\n", {}, "limits.json", "0"},
      {"", {{"BIDWATCH_PACING_MAX_IN_FLIGHT", "-1"}}, "pacing.max_in_flight", "-1"},
      {"[pacing]\nmax_in_flight = 1025\n", {}, "pacing.max_in_flight", "1025"},
      {"", {{"BIDWATCH_PACING_ENDED", "never"}}, "pacing.ended", "never"},
      {"[pacing]\nschedule = \"hourly\"\n", {}, "pacing.schedule", "hourly"},
      {"", {{"BIDWATCH_PACING_REUSE_CONNECTIONS", "yes"}}, "pacing.reuse_connections", "yes"},
      {"[pacing]\nreuse_connections = 1\n", {}, "pacing.reuse_connections", "1"},
      {"", {{"BIDWATCH_PACING_ROBOTS", "true"}}, "pacing.robots", "true"},
      {"[pacing]\nrobots = \"Obey\"\n", {}, "pacing.robots", "Obey"},
      {"", {{"BIDWATCH_RETENTION_ENDED_AFTER_DAYS", "3d"}}, "retention.ended_after_days", "3d"},
      {"[retention]\nended_after_days = -1\n", {}, "retention.ended_after_days", "-1"},
      {"", {{"BIDWATCH_RETENTION_HISTORY_DAYS", "36501"}}, "retention.history_days", "36501"},
      {"[retention]\nsold_days = \"a year\"\n", {}, "retention.sold_days", "a year"},
      {"", {{"BIDWATCH_PACING_BACK_OFF", "maybe"}}, "pacing.back_off", "maybe"},
      {"[pacing]\nrequests_per_minute = 100001\n", {}, "pacing.requests_per_minute", "100001"},
      {"", {{"BIDWATCH_PACING_PRESET", "gentle"}}, "pacing.preset", "gentle"},
      {"[pacing]\nlimit = 1\n", {}, "pacing.limit", "Unknown setting"},
      {"prot = 8080\n", {}, "prot", "Unknown setting"},
      {"port = \n", {}, "bidwatch.toml", "line 1"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    TempDir dir;
    if (*c.file != '\0') write_file(dir.file("bidwatch.toml"), c.file);
    auto settings = load_settings(dir.path(), environment_of(c.env));
    ASSERT_FALSE(settings);
    const std::string& line = settings.error();
    // The error is printed as one log line, so it must not bring a line break of its own; the
    // broken TOML of the last case is held to this too.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find(c.key), std::string::npos) << line;
    EXPECT_NE(line.find(c.value), std::string::npos) << line;
  }
}

// Whether `line` holds a byte that a terminal or a log reader would act on: a C0 control,
// DEL, or a C1 control encoded in UTF-8.
bool has_control(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A plain char may be signed: without the cast, 0xC3 would be negative, come out below 0x20
    // and make every "ü" a control character.
    auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The C1 controls U+0080 to U+009F are the byte C2 followed by 80 to 9F. The mask keeps the
    // top three bits: 0x85 gives 0x80 and matches, while the A0 of a no-break space gives 0xA0 and
    // passes. A C2 at the very end has no second byte to look at.
    if (c == 0xC2 && i + 1 < line.size() &&
        (static_cast<unsigned char>(line[i + 1]) & 0xE0) == 0x80) {
      return true;
    }
  }
  return false;
}

// Values from outside end up in the log, where a raw line break could forge a line of its own, as
// the first case tries with "INFO Listening", and an escape sequence could act on the terminal.
TEST(SettingsTest, EchoedValuesShowControlCharactersAsEscapes) {
  struct Case {
    const char* directory;  // below the temporary directory, where bidwatch.toml goes
    const char* file;       // bidwatch.toml, empty for none
    std::map<std::string, std::string> env;
    std::string shown;
  };
  // The expected texts are raw strings, so \n there is a backslash and an n, while the variables
  // hold the real control bytes. In the files, TOML itself turns \n into a line break. Quotes and
  // backslashes are escaped too, but "ü" and the no-break space stay as they are. The cases with
  // workers = 3 and the two base addresses are valid: they check the settings line, not an error.
  const Case cases[] = {
      {"",
       "",
       {{"BIDWATCH_PORT", "80\nINFO Listening on http://0.0.0.0:80"}},
       R"(port = "80\nINFO Listening on http://0.0.0.0:80" (from BIDWATCH_PORT))"},
      {"", "", {{"BIDWATCH_PORT", "80\r\n"}}, R"(port = "80\r\n")"},
      {"", "", {{"BIDWATCH_PORT", "8\t0"}}, R"(port = "8\t0")"},
      {"", "", {{"BIDWATCH_PORT", "\x1b[2J80"}}, R"(port = "\u001b[2J80")"},
      {"", "", {{"BIDWATCH_PORT", "80\x7f"}}, R"(port = "80\u007f")"},
      {"", "", {{"BIDWATCH_PORT", "80\xc2\x85"}}, R"(port = "80\u0085")"},
      {"", "", {{"BIDWATCH_PORT", "\x01\b\f"}}, R"(port = "\u0001\b\f")"},
      {"", "", {{"BIDWATCH_PORT", "a\"b\\c"}}, R"(port = "a\"b\\c")"},
      {"", "", {{"BIDWATCH_PORT", "8\xc3\xbc\xc2\xa0"}}, "port = \"8\xc3\xbc\xc2\xa0\""},
      {"", "", {{"BIDWATCH_WORKERS", "2\n"}}, R"(workers = "2\n")"},
      {"", "", {{"BIDWATCH_LOG_LEVEL", "info\n"}}, R"(log_level = "info\n")"},
      {"", "port = \"80\\nINFO x\"\n", {}, R"(port = "80\nINFO x" (in )"},
      {"", "\"prot\\r\\n\" = 1\n", {}, R"(Unknown setting prot\r\n in )"},
      {"odd\nname", "port = \"x\"\n", {}, R"(odd\nname/bidwatch.toml): expected)"},
      {"odd\nname", "workers = 3\n", {}, R"(odd\nname/bidwatch.toml)"},
      {"", "", {{"BIDWATCH_MARKET_BASE", "http://m\xc2\x85x"}}, R"(market_base http://m\u0085x,)"},
      {"",
       "",
       {{"BIDWATCH_CALENDAR_BASE", "http://c\xc2\x9b"}},
       R"(calendar_base http://c\u009b,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    std::string start = dir.file(c.directory);
    // Makes the directory with a line break in its name; where the case names none, the directory
    // is there already and this does nothing.
    std::filesystem::create_directories(start);
    if (*c.file != '\0') write_file(start + "/bidwatch.toml", c.file);
    // Gives the settings line or the error, whichever the case leads to, so both are held to the
    // same rule.
    std::string line = described(start, c.env);
    EXPECT_FALSE(has_control(line)) << line;
    EXPECT_NE(line.find(c.shown), std::string::npos) << line;
  }
}

// The program prints the line of an invalid setting and nothing else, and ends.
TEST(SettingsTest, InvalidValueEndsTheProgramWithStatusOne) {
  TestService service;
  EXPECT_FALSE(service.start({{"BIDWATCH_PORT", "abc"}}));
  EXPECT_EQ(service.stop(), 1);
  // Compared as a whole, so a banner, a second message or a missing line break at the end would
  // fail as well.
  EXPECT_EQ(service.output(),
            "Invalid setting port = \"abc\" (from BIDWATCH_PORT): expected a whole number from 0 "
            "to 65535\n");
}

// The start-up log names the pacing and retention settings only when one is not its default.
TEST(SettingsTest, PacingLineAtStartOnlyWhenConfigured) {
  {
    // The block destroys this service before the second one is started.
    TestService plain;
    ASSERT_TRUE(plain.start()) << plain.output();
    // That a line is missing means something only once the start-up lines are out, so the test
    // waits for the last of interest before it searches.
    ASSERT_TRUE(plain.wait_for_output("Listening on ", seconds(30))) << plain.output();
    EXPECT_EQ(plain.output().find("Pacing:"), std::string::npos) << plain.output();
  }
  TestService polite;
  ASSERT_TRUE(polite.start(
      {{"BIDWATCH_PACING_SCHEDULE", "by_time_left"}, {"BIDWATCH_RETENTION_ENDED_AFTER_DAYS", "3"}}))
      << polite.output();
  ASSERT_TRUE(polite.wait_for_output("Listening on ", seconds(30))) << polite.output();
  // One setting that differs brings out the whole line, with the defaults of the others. The line
  // break at the end shows that nothing follows ended_after_days.
  EXPECT_NE(polite.output().find("Pacing: max_in_flight no limit, ended every_cycle, "
                                 "schedule by_time_left, retention.ended_after_days 3\n"),
            std::string::npos)
      << polite.output();
}

// Under systemd, standard output is the journal and JOURNAL_STREAM names it: each line then
// starts with its priority. The variable naming another stream changes nothing.
TEST(SettingsTest, LinesToTheJournalStartWithTheirPriority) {
  const std::string line =
      "Invalid setting port = \"abc\" (from BIDWATCH_PORT): expected a whole number from 0 to "
      "65535\n";
  struct Case {
    // Put into the script unquoted, so the shell runs a $(...) in it before the variable is
    // exported.
    std::string journal_stream;  // shell words giving the variable's value
    std::string expected;
  };
  // JOURNAL_STREAM has the form device:inode. The stat command prints just that for the stream
  // behind descriptor 3, with -L following the link in /proc to it, so the first case matches and
  // the line gets <3>, the syslog priority for errors. 1:1 names a different stream, so the line
  // stays bare.
  const Case cases[] = {
      {"$(stat -L -c %d:%i /proc/self/fd/3)", "<3>" + line},
      {"1:1", line},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("accounts.json"), "{}");
    auto env = clean_environment();
    env["BIDWATCH_PORT"] = "abc";
    // Descriptor 3 is a copy of standard output, so that stat sees the stream bidwatch gets.
    const std::string script =
        "exec 3>&1; export JOURNAL_STREAM=" + c.journal_stream + "; exec \"$0\" 3>&-";
    // The word after the script becomes $0, so exec "$0" replaces the shell with bidwatch. The
    // exit status waited for is then bidwatch's own, and 3>&- keeps the extra descriptor from it.
    Process process("/bin/sh", dir.path(), env, {"-c", script, BIDWATCH_BINARY});
    EXPECT_EQ(process.wait_for_exit(seconds(30)), 1) << c.journal_stream;
    EXPECT_EQ(process.stdout_text(), c.expected) << c.journal_stream << process.stderr_text();
  }
}

TEST(SettingsTest, LogLevelChoosesTheLinesShown) {
  struct Case {
    LogLevel level;
    bool start_lines;  // settings, routes, listening address: informational, before listening
    bool later_info;   // a line per request answered, once listening
    bool warnings;
    bool errors;
  };
  // Level warning is the special row: it shows informational lines until the service listens, then
  // hides them. The defaults use this level, which is why settings and address appear at start but
  // requests do not.
  const Case cases[] = {
      {LogLevel::info, true, true, true, true},
      {LogLevel::warning, true, false, true, true},
      {LogLevel::error, false, false, false, true},
      {LogLevel::off, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    // The second argument says whether the service is listening already; only informational lines
    // depend on it, as the loop below checks for the others.
    EXPECT_EQ(is_shown(c.level, false, LogLevel::info), c.start_lines);
    EXPECT_EQ(is_shown(c.level, true, LogLevel::info), c.later_info);
    for (bool listening : {false, true}) {
      EXPECT_EQ(is_shown(c.level, listening, LogLevel::warning), c.warnings) << listening;
      EXPECT_EQ(is_shown(c.level, listening, LogLevel::error), c.errors) << listening;
    }
  }
  // The names as the setting spells them, each read back through a variable.
  const std::pair<const char*, LogLevel> names[] = {{"info", LogLevel::info},
                                                    {"warning", LogLevel::warning},
                                                    {"error", LogLevel::error},
                                                    {"off", LogLevel::off}};
  for (const auto& [name, level] : names) {
    TempDir dir;
    auto settings = load_settings(dir.path(), environment_of({{"BIDWATCH_LOG_LEVEL", name}}));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->log_level, level) << name;
  }
}

TEST(SettingsTest, ReloadAppliesTheLogLevelAndNamesWhatNeedsARestart) {
  // Starts from the defaults, then changes one setting that a reload can apply and four that it
  // cannot, to see the two groups kept apart.
  Settings running;
  running.port = 0;
  Settings reloaded = running;
  reloaded.log_level = LogLevel::error;
  reloaded.port = 8080;
  reloaded.market.market_base = "http://other.example";
  reloaded.pacing.schedule = FetchSchedule::by_time_left;
  reloaded.retention.ended_after_days = 3;
  reloaded.file = "/etc/bidwatch/bidwatch.toml";
  // The running settings are passed to be changed: the log level is written into them, while the
  // other differences are only named in the message.
  EXPECT_EQ(apply_reloaded_settings(running, reloaded),
            "Settings reloaded from /etc/bidwatch/bidwatch.toml: log_level error applied; needs "
            "a restart: port, market_base, pacing.schedule, retention.ended_after_days");
  // What needs a restart keeps its running value, so these settings go on describing what the
  // service really does.
  EXPECT_EQ(running.log_level, LogLevel::error);
  EXPECT_EQ(running.port, 0);
  EXPECT_EQ(running.market.market_base, Settings{}.market.market_base);

  // A copy of the running settings, so nothing differs. "no file" shows that the first reload did
  // not take over the path either, and the log level is reported as applied even when it stays the
  // same.
  Settings unchanged = running;
  EXPECT_EQ(apply_reloaded_settings(running, unchanged),
            "Settings reloaded from no file: log_level error applied; nothing needs a restart");

  // A reload that could not be read, given as its error. It must change nothing: the level of the
  // first reload is still in force below.
  Result<Settings, std::string> invalid(std::string("Unknown setting prot in bidwatch.toml"));
  EXPECT_EQ(apply_reloaded_settings(running, invalid),
            "Settings not reloaded, the running ones stay: Unknown setting prot in bidwatch.toml");
  EXPECT_EQ(running.log_level, LogLevel::error);
}

TEST(SettingsTest, IdleConnectionClosesAfterKeepAlive) {
  TestService server;
  ASSERT_TRUE(server.start({{"BIDWATCH_KEEP_ALIVE", "1"}}));
  HttpConnection idle(server.port());
  // A complete request first, so that what is measured afterwards is the idle time after an
  // answer.
  EXPECT_EQ(idle.request("GET", "/load/x").status, 200);
  // Taken after the answer, so the time to start the service does not count. The steady clock is
  // not moved by changes of the system time.
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_by_peer(seconds(10)));
  // Well before the default of 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(4));
}

TEST(SettingsTest, IdleAndSlowPeersDoNotHoldUpOthers) {
  TestService server;
  // Two workers against 40 connections: if a worker were tied up by one peer until it spoke or
  // timed out, the request below would have to wait for the keep-alive.
  ASSERT_TRUE(server.start({{"BIDWATCH_WORKERS", "2"}}));
  // Holds the connections open until the test ends; closed early, they would no longer be idle
  // peers.
  std::vector<std::unique_ptr<HttpConnection>> peers;
  for (int i = 0; i < 40; ++i) {
    peers.push_back(std::make_unique<HttpConnection>(server.port()));
    ASSERT_TRUE(peers.back()->connected());
    // Half of them stop in the middle of a request, the others never send anything.
    if (i % 2 == 0) peers.back()->send_raw("POST /save HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
  }
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(server.get("/load/x").body, "{}");
  // Well before the peers' keep-alive of 5 s ends.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(4));
}

// The port is another server's, here the fake marketplace's. The service runs at log level
// `error`: the one line why it ends is all it says, and the other server goes on answering.
TEST(SettingsTest, PortInUseEndsTheStartWithOneLine) {
  // Started first, so that it holds the port before the service asks for it.
  FakeMarket first;
  first.serve("/load/x", FakeResponse::html("{}"));
  TestService second;
  EXPECT_FALSE(second.start(
      {{"BIDWATCH_PORT", std::to_string(first.port())}, {"BIDWATCH_LOG_LEVEL", "error"}}));
  EXPECT_EQ(second.stop(), 1);
  std::string out = second.output();
  // Ends at the colon: the system's reason comes after it, and its wording is not checked.
  EXPECT_NE(out.find("Couldn't listen on 127.0.0.1:" + std::to_string(first.port()) + ": "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("INFO"), std::string::npos) << out;
  // Had the service managed to share or take over the port, this request could fail or reach the
  // wrong server.
  EXPECT_EQ(http_request(first.port(), "GET", "/load/x").status, 200);
}

}  // namespace
}  // namespace bidwatch::test
