/*
 * Runs the real binary once per call of `run`, through a shell and in a new temporary directory,
 * and checks its exit status and both output streams. The password tests feed it lines on standard
 * input and let libsodium confirm that the printed hash fits the password without its line end.
 * The remaining tests fix which arguments are accepted, what a wrong call prints and what the help
 * text has to mention.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;

struct CommandRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// The binary with `arguments`, its standard input read from a file holding `input`.
CommandRun run(const std::vector<std::string>& arguments, const std::string& input = "") {
  TempDir dir;
  test::write_file(dir.file("input"), input);
  // The shell takes the word after its script as $0 and the rest as $@, so the binary gets its
  // arguments unchanged, even the empty one of the case {""}. `input` is found because the shell
  // runs in `dir`. With exec the binary takes the shell's place, so the exit status is its own.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" < input", BIDWATCH_BINARY};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  Process process("/bin/sh", dir.path(), {}, shell);
  CommandRun result;
  result.status = process.wait_for_exit(30s);
  result.out = process.stdout_text();
  result.err = process.stderr_text();
  return result;
}

// Printed to standard error after a wrong call, and also the first line of the help on standard
// output.
const std::string k_usage = "usage: bidwatch [hash-password | --version | --help]\n";

TEST(CommandsTest, HashPasswordPrintsAHashThatVerifiesTheLineRead) {
  // sodium_init gives 1 when the library is already initialised, so a negative result alone is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  for (const std::string& input : {std::string("correct horse\n"), std::string("correct horse")}) {
    CommandRun hashed = run({"hash-password"}, input);
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    ASSERT_FALSE(hashed.out.empty());
    // The first newline is also the last character, so the output is one complete line.
    ASSERT_EQ(hashed.out.find('\n'), hashed.out.size() - 1) << hashed.out;
    std::string hash = hashed.out.substr(0, hashed.out.size() - 1);
    // Fixes the algorithm and its cost: 65536 KiB, which is 64 MiB, of memory, two passes and one
    // lane. A change of cost shows here.
    EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << hash;
    const std::string password = "correct horse";
    EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()), 0) << hash;
    const std::string with_newline = password + "\n";
    // The counterpart of the check above: had the line end been hashed too, this would verify and
    // the other would not.
    EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), with_newline.data(), with_newline.size()), 0);
    EXPECT_EQ(hashed.err, "");
  }
  // Each hash has a salt of its own.
  EXPECT_NE(run({"hash-password"}, "pw\n").out, run({"hash-password"}, "pw\n").out);
}

TEST(CommandsTest, EmptyPasswordIsRefused) {
  // The last input shows that an empty first line is not skipped in favour of the second.
  for (const std::string& input : {std::string(""), std::string("\n"), std::string("\nsecond\n")}) {
    CommandRun refused = run({"hash-password"}, input);
    EXPECT_EQ(refused.status, 1) << input;
    EXPECT_EQ(refused.out, "") << input;
    EXPECT_EQ(refused.err, "hash-password: the password is empty; nothing was hashed\n") << input;
  }
}

TEST(CommandsTest, ArgumentsChooseACommandOrGetTheUsageLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  // Wrong arguments end with 2, unlike the 1 of a command that ran and refused. A password given
  // as an argument is a wrong call too, as are a missing folder and a second one.
  const Case cases[] = {
      {{"--version"}, 0, "bidwatch " BIDWATCH_VERSION "\n", ""},
      {{"--verbose"}, 2, "", k_usage},
      {{"x"}, 2, "", k_usage},
      {{""}, 2, "", k_usage},
      {{"--version", "--help"}, 2, "", k_usage},
      {{"hash-password", "pw"}, 2, "", k_usage},
      {{"backup"}, 2, "", k_usage},
      {{"restore", "a", "b"}, 2, "", k_usage},
  };
  for (const Case& c : cases) {
    std::string label = c.arguments.empty() ? "" : c.arguments[0];
    CommandRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(result.err, c.err) << label;
  }
}

// -h is --help: the commands, where the settings come from, the main variables with their
// defaults, the files the service needs and where the documentation is.
TEST(CommandsTest, HelpNamesCommandsSettingsFilesAndDocumentation) {
  const CommandRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind(k_usage, 0), 0u) << help.out;
  // The column spacing is part of these strings, so realigning the help means changing them. Their
  // order is not checked.
  for (const char* part :
       {"  hash-password  ", "  backup DIR     ", "  restore DIR    ", "  --version      ",
        "  -h, --help     ", "bidwatch.toml", "BIDWATCH_CONFIG",
        "  BIDWATCH_PORT         port          default 8000\n",
        "  BIDWATCH_ADDRESS      address       default 0.0.0.0\n",
        "  BIDWATCH_MARKET_BASE  market_base   default http://marktplatz.example\n",
        "  BIDWATCH_LOG_LEVEL    log_level     default warning\n",
        "accounts.json there, which must exist ('{}' for no accounts yet)", "Ctrl-C",
        "doc/configuration.md", "share/bidwatch/bidwatch.toml.example"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
  }
  const CommandRun short_help = run({"-h"});
  EXPECT_EQ(short_help.status, 0);
  EXPECT_EQ(short_help.out, help.out);
  EXPECT_EQ(short_help.err, "");
}

}  // namespace
}  // namespace bidwatch
