#include <csignal>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "alerts/alert_service.hpp"
#include "alerts/alert_watch.hpp"
#include "app/commands.hpp"
#include "app/make_alert_sender.hpp"
#include "app/settings.hpp"
#include "base/console.hpp"
#include "base/metrics.hpp"
#include "base/no_destructor.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/update_daemon.hpp"
#include "history/recorded_refresh.hpp"
#include "history/side_store.hpp"
#include "net/http_fetch.hpp"
#include "scrape/market_settings.hpp"
#include "server/console_log.hpp"
#include "server/control_signals.hpp"
#include "server/http_server.hpp"
#include "server/password_hash.hpp"
#include "store/accounts_file.hpp"
#include "store/store.hpp"

namespace bidwatch {
namespace {

// SIGHUP: the configuration read again; what can change while running is applied.
void reload(Settings& running, HttpServer& server) {
  auto reloaded = load_settings();
  // An invalid file is kept out; the line says so and the operator should look.
  print_line(apply_reloaded_settings(running, reloaded),
             reloaded ? Priority::info : Priority::warning);
  set_log_level(running.log_level);
  server.apply_access(running.access);
}

// The history beside the accounts file, unless it is turned off or cannot be used: then
// one line why, and the program runs without it.
std::unique_ptr<SideStore> open_history(const Settings& settings) {
  if (!settings.history) return nullptr;
  auto history = SideStore::open(k_history_file);
  if (!history) {
    print_line("History is off: " + history.error(), Priority::warning);
    return nullptr;
  }
  return std::move(history).value();
}

// The alerts beside the history, unless either is off or the alerts cannot be used: then
// one line why, and the program runs without them.
std::unique_ptr<AlertService> open_alerts(const Settings& settings, SideStore* history) {
  if (history == nullptr || !settings.alerts) return nullptr;
  auto alerts = AlertService::open(k_history_file, make_alert_sender(settings));
  if (!alerts) {
    print_line("Alerts are off: " + alerts.error(), Priority::warning);
    return nullptr;
  }
  return std::move(alerts).value();
}

// The update daemon's refresh on `market`: recorded in the history when there is one, its
// findings told to the alerts when they run.
UpdateDaemon::Refresh daemon_refresh(Marketplace market, SideStore* history, AlertService* alerts) {
  if (history == nullptr) return marketplace_refresh(std::move(market));
  if (alerts == nullptr) return recorded_refresh(std::move(market), *history);
  return alerting_refresh(
      std::move(market),
      [history](const std::string& name, const Account& account, const Marketplace& observed) {
        return history->refresh(name, account, observed);
      },
      alerts->watch());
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
                   failure.report,
               Priority::error);
    return 1;
  }
  auto settings = load_settings();
  if (!settings) {
    print_line(settings.error(), Priority::error);
    return 1;
  }
  ACCOUNTS.replace_all(std::move(accounts).value());
  if (settings->pacing != PacingSettings{} || settings->retention != RetentionSettings{}) {
    set_log_level(settings->log_level);
    log_info(describe_pacing(*settings));
  }
  if (settings->smtp.configured()) {
    set_log_level(settings->log_level);
    log_info(describe_smtp(settings->smtp));
  }

  // Never destroyed: refresh threads and proxy fetches may still use the history, the
  // daemon and the server while the process ends.
  static NoDestructor<std::unique_ptr<SideStore>> history(open_history(*settings));
  SideStore* recorded = history->get();
  static NoDestructor<std::unique_ptr<AlertService>> alerts(open_alerts(*settings, recorded));
  AlertService* alerting = alerts->get();
  Marketplace market = paced_marketplace(
      live_marketplace(refresh_market_settings(settings->market, settings->pacing)),
      settings->pacing, system_unix_seconds);
  static NoDestructor<UpdateDaemon> updates(ACCOUNTS, k_accounts_file, k_cycle_pause,
                                            daemon_refresh(std::move(market), recorded, alerting),
                                            posix_file_system(), process_metrics(),
                                            settings->retention);
  static NoDestructor<HttpServer> server(ACCOUNTS, *settings, recorded, alerting);
  try {
    if (alerting) alerting->dispatcher().start([] { return ACCOUNTS.snapshot(); });
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the alerts failed: ") + e.what(), Priority::error);
    return 1;
  }
  try {
    std::thread([] { updates->run_forever(); }).detach();
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the update daemon failed: ") + e.what(), Priority::error);
    return 1;
  }
  try {
    start_signal_thread({.stop = [] { server->stop(); },
                         .reload = [running = *settings]() mutable { reload(running, *server); }});
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the signal thread failed: ") + e.what(), Priority::error);
    return 1;
  }

  set_log_level(settings->log_level);
  log_info(describe(*settings));
  log_info("Access control: " + describe_access(settings->access) +
           (settings->access.enabled()
                ? " (HTTP Basic)"
                : ", anyone who reaches the port may read and replace every account"));
  ServerEnd end = server->run();
  if (end == ServerEnd::not_started) return 1;
  // Stopped, or stopped serving (the line why is out): what was saved is not lost.
  // Refreshes still running are not waited for.
  updates->write_final_file();
  // What the alerts have not sent waits in the outbox for the next start.
  if (alerting) alerting->dispatcher().stop();
  if (recorded && !recorded->close(k_history_close_limit)) {
    print_line("History: not everything was written before the end", Priority::warning);
  }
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
  bidwatch::bound_allocator_arenas();
  // The HTTP client library and libsodium must be set up before any thread exists.
  bidwatch::init_http_client();
  if (!bidwatch::init_password_hashing()) {
    bidwatch::print_line("Setting up libsodium failed", bidwatch::Priority::error);
    return 1;
  }
  try {
    return bidwatch::run_program();
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; if something does, say what before ending.
    bidwatch::print_line(std::string("bidwatch stopped: ") + e.what(), bidwatch::Priority::error);
    return 1;
  }
}
