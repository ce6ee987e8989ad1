#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alerts/alert_sender.hpp"
#include "alerts/alert_service.hpp"
#include "app/settings.hpp"
#include "base/metrics.hpp"
#include "base/result.hpp"
#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/update_daemon.hpp"
#include "history/side_store.hpp"
#include "records/records.hpp"
#include "server/server_settings.hpp"
#include "store/accounts_file.hpp"
#include "store/file_system.hpp"
#include "store/store.hpp"

namespace bidwatch {

// Where the service keeps its files; relative paths are taken from the working directory.
struct ServicePaths {
  std::string accounts_file = k_accounts_file;
  std::string history_file = k_history_file;
  std::string static_root = k_static_root;  // the web app's files
};

// What a test or a bench puts in place of the real thing. Each pointer, when set, must
// outlive the service.
struct ServiceSeams {
  ServicePaths paths;
  FileSystem* files = nullptr;  // none: the POSIX file system
  UnixClock clock = system_unix_seconds;
  std::optional<Marketplace>
      market;  // none: the live marketplace of the settings; paced either way
  ProcessMetrics* metrics = nullptr;                      // none: process_metrics()
  std::chrono::milliseconds cycle_pause = k_cycle_pause;  // /readyz allows three
  // The alerts' sender; empty: the one the settings configure (make_alert_sender).
  std::function<std::unique_ptr<AlertSender>(const Settings&)> alert_sender;
  // Around the update cycle's refresh as the service assembled it (the marketplace, the
  // history, the alerts), called on each refresh's thread; empty: the refresh alone. For a
  // bench that measures what each refresh costs on its own thread.
  std::function<UpdateDaemon::Refresh(UpdateDaemon::Refresh)> around_refresh;
  // The configuration that reload() reads; empty: load_settings() of the working directory.
  std::function<Result<Settings, std::string>()> reload_settings;
};

// The accounts file at `path` for the start: its accounts, or the line why it cannot be used
// ("Opening accounts file failed. ..." or "Parsing account da'a has failed: ...").
[[nodiscard]] Result<AccountMap, std::string> read_start_accounts(const std::string& path);

// The whole program: the store, the history, the alerts, the marketplace, the update daemon
// and the HTTP server, in that order, each using those before it.
class Service {
 public:
  // The service on `accounts` as `settings` configure it. Prints the start-up lines of the
  // pacing and the mail settings, and one line why when the history or the alerts are off.
  [[nodiscard]] static std::unique_ptr<Service> open(const Settings& settings, AccountMap accounts,
                                                     ServiceSeams seams = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the alerts and the update cycle, then serves until stop(). Afterwards the file is
  // written a last time, the cycle and its refreshes end, what the alerts have not sent stays
  // in the outbox and the history is closed. The exit status: 0 after stop(), 1 when
  // something could not start, the server stopped of its own accord or the last write of the
  // file failed (one line says so); what had started is ended before it returns. Once only.
  [[nodiscard]] int run();

  // Ends run(). From any thread (not from a signal handler), also before run().
  void stop();

  // Reads the configuration again (load_settings, or the seam's reload_settings) and applies
  // what can change while running; one line says what. From any thread.
  void reload();

  // The port listened on once run() listens; 0 before.
  [[nodiscard]] std::uint16_t port() const;

  // One update cycle on the calling thread, as run() starts one every cycle_pause: the
  // refreshes started, the file written; it returns without waiting for the refreshes
  // (store().refreshes_running() tells when they have landed). Nothing else of the service
  // runs meanwhile: no loop, no server, no alerts' thread (their passes are the caller's,
  // through alerts()->dispatcher()). For the tests and the benches of the cycle, which
  // drive the cycles one at a time with the service as the program wires it. Not once run()
  // has been called.
  void run_cycle();

  [[nodiscard]] AccountStore& store();
  // The history and the alerts as opened; none when they are off or could not be used.
  [[nodiscard]] SideStore* history();
  [[nodiscard]] AlertService* alerts();
  // The pacing of the update cycle's requests to the marketplace.
  [[nodiscard]] const MarketPacer& pacer() const;

 private:
  struct Parts;
  explicit Service(std::unique_ptr<Parts> parts);
  void finish();

  std::unique_ptr<Parts> parts_;
};

// What main does before any thread exists: control signals blocked, SIGPIPE ignored, the
// allocator's arenas bounded, the HTTP client and libsodium set up. False (with a line why)
// when something could not be set up.
[[nodiscard]] bool prepare_process();

// The service of the working directory: the accounts file, then the settings, then open and
// run with SIGTERM, SIGINT and SIGHUP taken by a signal thread. The exit status; every
// failure prints one line why.
[[nodiscard]] int run_service_here();

}  // namespace bidwatch
