#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "alerts/alert_types.hpp"
#include "base/metrics.hpp"
#include "cycle/update_daemon.hpp"
#include "server/search_check_route.hpp"
#include "server/server_settings.hpp"
#include "store/accounts_file_writer.hpp"
#include "store/store.hpp"

namespace bidwatch {

class MarketPacer;

class SideStore;
class AlertService;
class RobotsPolicy;

// How a run of the HTTP server ended.
enum class ServerEnd {
  stopped,      // stop() was called; requests in progress had their few seconds
  not_started,  // the routes, the listening socket or the workers could not be set up
  failed,       // the server stopped serving of its own accord
};

// What the server's routes use beside the store; each pointer, when set, must outlive the
// server.
struct ServerParts {
  SideStore* history = nullptr;             // none: no history routes
  AlertService* alerts = nullptr;           // none: no alert routes
  const RobotsPolicy* robots = nullptr;     // none: robots.txt ignored, no search waits for it
  std::string static_root = k_static_root;  // the web app's files
  ProcessMetrics* metrics = nullptr;   // what /metrics, /readyz and /save read; none: the process's
  const MarketPacer* pacer = nullptr;  // what /api/pacing, /metrics and the searches tell of it
  // How long after the last update cycle's end /readyz still answers "ready".
  std::chrono::nanoseconds max_cycle_age = 3 * k_cycle_pause;
  // Checks one search of an account at once, for POST .../searches/check; empty: no route.
  SearchChecker check_search{};
  // The language of the calendar feed's texts when its address names none.
  Language calendar_language = Language::de;
  // Saves and edits are answered once it has them on disk; none: once they are in the store.
  AccountsFileWriter* file_writer = nullptr;
};

// Where a browser on this machine reaches a server listening on `address` and `port`:
// "localhost:8000" for every address (0.0.0.0, ::), else that address ("[::1]:8000").
[[nodiscard]] std::string address_to_open(const std::string& address, std::uint16_t port);

// The HTTP server on the route table of `store`. Asio and Beast stay inside its source.
class HttpServer {
 public:
  // Copies `settings`, raises the descriptor limit and shares it out (see
  // server/descriptor_budget.hpp); `store` must outlive the server.
  HttpServer(AccountStore& store, const ServerSettings& settings, ServerParts parts = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Builds the routes, binds the listening socket (port 0: one the system picks; the
  // listening line names the port bound) and serves on `settings.workers` threads, this one
  // among them, until stop() is called. Every other end (not_started, failed) prints one
  // line why.
  ServerEnd run();

  // Stops accepting, closes idle connections, lets requests in progress finish for a few
  // seconds and ends run(). From any thread (not from a signal handler), also before run().
  void stop();

  // The port listened on once run() listens; 0 before.
  [[nodiscard]] std::uint16_t port() const;

  // Checks the requests that come after against the hashes of `access`. From any thread.
  void apply_access(const AccessSettings& access);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bidwatch
