#pragma once

#include <memory>
#include <string>

#include "alerts/alert_dispatcher.hpp"
#include "alerts/alert_sender.hpp"
#include "alerts/alert_store.hpp"
#include "alerts/alert_watch.hpp"
#include "base/metrics.hpp"
#include "base/result.hpp"
#include "base/unix_clock.hpp"

namespace bidwatch {

// The alerts of the service in one piece: their store in bidwatch.db, the sender, the
// dispatcher and the watch over the refreshes.
class AlertService {
 public:
  // Opens the alerts' tables in the database at `path`; the error is one line why alerts
  // cannot run. `metrics` must outlive the service.
  static Result<std::unique_ptr<AlertService>, std::string> open(
      const std::string& path, std::unique_ptr<AlertSender> sender,
      UnixClock clock = system_unix_seconds, ProcessMetrics& metrics = process_metrics());
  ~AlertService();
  AlertService(const AlertService&) = delete;
  AlertService& operator=(const AlertService&) = delete;

  [[nodiscard]] AlertStore& store() { return *store_; }
  [[nodiscard]] AlertDispatcher& dispatcher() { return *dispatcher_; }
  [[nodiscard]] AlertWatch& watch() { return *watch_; }

 private:
  AlertService(std::unique_ptr<AlertStore> store, std::unique_ptr<AlertSender> sender,
               std::unique_ptr<AlertDispatcher> dispatcher, std::unique_ptr<AlertWatch> watch);

  // In this order: each uses those before it.
  std::unique_ptr<AlertStore> store_;
  std::unique_ptr<AlertSender> sender_;
  std::unique_ptr<AlertDispatcher> dispatcher_;
  std::unique_ptr<AlertWatch> watch_;
};

}  // namespace bidwatch
