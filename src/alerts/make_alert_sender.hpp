#pragma once

#include <memory>

#include "alerts/alert_sender.hpp"

namespace bidwatch {

struct Settings;

// The sender of the service's alerts, as `settings` configure it.
[[nodiscard]] std::unique_ptr<AlertSender> make_alert_sender(const Settings& settings);

}  // namespace bidwatch
