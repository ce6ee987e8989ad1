#pragma once

#include <memory>

#include "alerts/alert_sender.hpp"

namespace bidwatch {

struct Settings;

// The sender of the service's alerts (ntfy, webhook, e-mail), as `settings` configure it.
// Safe to call from several threads at once.
[[nodiscard]] std::unique_ptr<AlertSender> make_alert_sender(const Settings& settings);

}  // namespace bidwatch
