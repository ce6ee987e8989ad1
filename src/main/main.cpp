#include <csignal>
#include <exception>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "main/accounts_file.hpp"
#include "main/commands.hpp"
#include "main/store.hpp"
#include "main/update_daemon.hpp"
#include "query/base/console.hpp"
#include "query/base/no_destructor.hpp"
#include "query/net/http_fetch.hpp"
#include "query/scrape/market_settings.hpp"
#include "server/console_log.hpp"
#include "server/control_signals.hpp"
#include "server/http_server.hpp"
#include "server/password_hash.hpp"
#include "server/settings.hpp"

namespace bidwatch {
namespace {

// SIGHUP: the configuration read again; what can change while running is applied.
void reload(Settings& running, HttpServer& server) {
  print_line(apply_reloaded_settings(running, load_settings()));
  set_log_level(running.log_level);
  server.apply_access(running.access);
}

// The program: the accounts file into the store, the settings, the update daemon, the
// signal thread and the HTTP server. Returns the exit status: 0 after a stop signal, once
// the file is written from the store a last time.
int run_program() {
  auto accounts = read_accounts_file(k_accounts_file);
  if (!accounts) {
    const ReadFailure& failure = accounts.error();
    print_line((failure.kind == ReadFailure::Kind::open ? "Opening accounts file failed. "
                                                        : "Parsing account da'a has failed: ") +
               failure.report);
    return 1;
  }
  auto settings = load_settings();
  if (!settings) {
    print_line(settings.error());
    return 1;
  }
  ACCOUNTS.replace_all(std::move(accounts).value());

  // Never destroyed: refresh threads and proxy fetches may still use the daemon and the
  // server while the process ends.
  static NoDestructor<UpdateDaemon> updates(ACCOUNTS, k_accounts_file, k_cycle_pause,
                                            live_refresh(settings->market));
  static NoDestructor<HttpServer> server(ACCOUNTS, *settings);
  try {
    std::thread([] { updates->run_forever(); }).detach();
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the update daemon failed: ") + e.what());
    return 1;
  }
  try {
    start_signal_thread({.stop = [] { server->stop(); },
                         .reload = [running = *settings]() mutable { reload(running, *server); }});
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the signal thread failed: ") + e.what());
    return 1;
  }

  ServerEnd end = server->run();
  if (end == ServerEnd::not_started) return 1;
  // Stopped, or stopped serving (the line why is out): what was saved is not lost.
  // Refreshes still running are not waited for.
  updates->write_final_file();
  return end == ServerEnd::stopped ? 0 : 1;
}

}  // namespace
}  // namespace bidwatch

int main(int argc, char** argv) {
  if (argc > 1) {
    return bidwatch::run_command(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  }
  // Before any thread exists, so that every thread leaves them to the signal thread.
  bidwatch::block_control_signals();
  // A write to a connection that the peer closed must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The HTTP client library and libsodium must be set up before any thread exists.
  bidwatch::init_http_client();
  if (!bidwatch::init_password_hashing()) {
    bidwatch::print_line("Setting up libsodium failed");
    return 1;
  }
  try {
    return bidwatch::run_program();
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; if something does, say what before ending.
    bidwatch::print_line(std::string("bidwatch stopped: ") + e.what());
    return 1;
  }
}
