#include "app/commands.hpp"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/backup.hpp"
#include "app/setting_keys.hpp"
#include "history/side_store.hpp"
#include "server/password_hash.hpp"
#include "store/accounts_file.hpp"

#ifndef BIDWATCH_VERSION
#error "BIDWATCH_VERSION must name the project's version"
#endif

namespace bidwatch {
namespace {

constexpr std::string_view k_usage = "usage: bidwatch [hash-password | --version | --help]\n";
constexpr std::string_view k_help_service =
    "Without an argument bidwatch runs the service in the working directory: it reads\n"
    "accounts.json there, which must exist ('{}' for no accounts yet), serves the web app's\n"
    "files from webapp/ there and keeps its history in bidwatch.db beside them. Ctrl-C stops\n"
    "it. Commands:\n"
    "  hash-password  reads a password from standard input (one line) and prints its Argon2id\n"
    "                 hash, for admin_password_hash or an account's password_hash in [access]\n"
    "  backup DIR     copies bidwatch.db (by SQLite's online backup) and accounts.json into\n"
    "                 DIR, also while the service runs\n"
    "  restore DIR    puts the copies in DIR back in place; only while the service is stopped\n"
    "  --version      prints the version\n"
    "  -h, --help     prints this text\n"
    "\n"
    "Settings: bidwatch.toml in the working directory (or the nearest parent folder that has\n"
    "one), or the file BIDWATCH_CONFIG names; a BIDWATCH_* variable wins over the file. The\n"
    "main ones:\n";
// The keys of setting_keys() the help names, with what a newcomer needs to know.
constexpr std::string_view k_help_keys[] = {"port", "address", "market_base", "log_level"};
constexpr std::string_view k_help_documentation =
    "market_base must be set to the marketplace's address for real use; `make demo` runs\n"
    "bidwatch against a demo marketplace instead.\n"
    "\n"
    "Documentation: README.md and doc/ in the source tree (doc/configuration.md lists every\n"
    "setting, doc/service.md what bidwatch prints and how to run it under systemd). `make\n"
    "install` installs no documentation, only an example settings file:\n"
    "share/bidwatch/bidwatch.toml.example under the installation's prefix.\n";

// The help: the commands, then the main settings as the table of keys has them.
std::string help_text() {
  std::string text(k_help_service);
  for (std::string_view name : k_help_keys) {
    const SettingKey* key = find_setting_key(name);
    if (key == nullptr) continue;
    std::string line = "  " + std::string(key->environment);
    line.resize(24, ' ');
    line += key->key;
    line.resize(38, ' ');
    line += "default " + std::string(key->default_text) + "\n";
    text += line;
  }
  text += k_help_documentation;
  return text;
}

// The terminal's settings before echo went off; a signal that ends the command meanwhile
// puts them back first, so that Ctrl-C does not leave a terminal that shows nothing typed.
termios g_terminal_before{};
constexpr int k_ending_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

extern "C" void restore_terminal_and_end(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The terminal's echo switched off while it lives, when standard input is a terminal.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &g_terminal_before) != 0) return;
    for (int signal : k_ending_signals) std::signal(signal, restore_terminal_and_end);
    termios quiet = g_terminal_before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminal_before);
    for (int signal : k_ending_signals) std::signal(signal, SIG_DFL);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

void print_error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// One line of standard input without its line end; at a terminal the prompt goes to standard
// error and the typing is not shown. No value when nothing at all could be read.
std::optional<std::string> read_password() {
  std::optional<EchoOff> echo_off;
  if (::isatty(STDIN_FILENO) == 1) {
    print_error("Password: ");
    echo_off.emplace();
  }
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
  return line;
}

int hash_password_command() {
  if (!init_password_hashing()) {
    print_error("hash-password: libsodium could not be set up\n");
    return 1;
  }
  std::optional<std::string> password = read_password();
  if (!password || password->empty()) {
    print_error("hash-password: the password is empty; nothing was hashed\n");
    return 1;
  }
  std::optional<std::string> hash = hash_password(*password, HashCost::interactive);
  wipe(*password);
  if (!hash) {
    print_error("hash-password: hashing failed, the memory it needs (64 MiB) was not there\n");
    return 1;
  }
  // The hash goes out bare, to be copied or redirected as it is.
  std::cout << *hash << '\n' << std::flush;
  return std::cout ? 0 : 1;
}

// The service's files in the working directory, as it keeps them.
BackupFiles files_here() { return {.database = k_history_file, .accounts = k_accounts_file}; }

int backup_command(const std::string& folder) {
  if (Status done = back_up(files_here(), folder); !done) {
    print_error("backup: " + done.message() + "; no backup was made\n");
    return 1;
  }
  std::cout << "backup: bidwatch.db and accounts.json copied into " << folder << '\n' << std::flush;
  return std::cout ? 0 : 1;
}

int restore_command(const std::string& folder) {
  if (Status done = restore(files_here(), folder); !done) {
    print_error("restore: " + done.message() + "; nothing was restored\n");
    return 1;
  }
  std::cout << "restore: bidwatch.db and accounts.json put back from " << folder << '\n'
            << std::flush;
  return std::cout ? 0 : 1;
}

}  // namespace

int run_command(std::span<const char* const> arguments) {
  if (arguments.size() == 1) {
    std::string_view command = arguments[0];
    if (command == "hash-password") return hash_password_command();
    if (command == "--version") {
      std::cout << "bidwatch " << BIDWATCH_VERSION << '\n' << std::flush;
      return 0;
    }
    if (command == "--help" || command == "-h") {
      std::cout << k_usage << help_text() << std::flush;
      return 0;
    }
  }
  if (arguments.size() == 2) {
    std::string_view command = arguments[0];
    if (command == "backup") return backup_command(arguments[1]);
    if (command == "restore") return restore_command(arguments[1]);
  }
  print_error(k_usage);
  return 2;
}

}  // namespace bidwatch
