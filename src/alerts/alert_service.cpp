/*
 * Puts the alerts together: opens the store, reads from it what the watch starts with, then builds
 * the dispatcher on store and sender, and the watch on store and dispatcher. The first step that
 * fails ends the opening with its error. The finished parts move into one AlertService, which owns
 * them from then on.
 */
#include "alerts/alert_service.hpp"

#include <utility>

namespace bidwatch {

Result<std::unique_ptr<AlertService>, std::string> AlertService::open(
    const std::string& path, std::unique_ptr<AlertSender> sender, UnixClock clock,
    ProcessMetrics& metrics) {
  auto store = AlertStore::open(path);
  if (!store) return store.error();
  auto checked = (*store)->checked_searches();
  if (!checked) return path + ": " + checked.error();
  auto references = (*store)->references();
  if (!references) return path + ": " + references.error();
  auto dispatcher = AlertDispatcher::open(**store, *sender, metrics, clock);
  if (!dispatcher) return path + ": " + dispatcher.error();
  auto watch = std::make_unique<AlertWatch>(**store, **dispatcher, std::move(checked).value(),
                                            std::move(references).value(), std::move(clock));
  // Only the pointers move; the objects stay where they are, so the references given to dispatcher
  // and watch stay good.
  return std::unique_ptr<AlertService>(new AlertService(std::move(store).value(), std::move(sender),
                                                        std::move(dispatcher).value(),
                                                        std::move(watch)));
}

AlertService::AlertService(std::unique_ptr<AlertStore> store, std::unique_ptr<AlertSender> sender,
                           std::unique_ptr<AlertDispatcher> dispatcher,
                           std::unique_ptr<AlertWatch> watch)
    : store_(std::move(store)),
      sender_(std::move(sender)),
      dispatcher_(std::move(dispatcher)),
      watch_(std::move(watch)) {}

AlertService::~AlertService() = default;

}  // namespace bidwatch
