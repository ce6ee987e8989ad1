#pragma once

#include <optional>
#include <string>

#include "alerts/alert_types.hpp"

namespace bidwatch {

// Sends one alert on one channel; the error is one line (never holding a secret).
class AlertSender {
 public:
  virtual ~AlertSender() = default;
  [[nodiscard]] virtual std::optional<std::string> send(const AlertChannel& channel,
                                                        const Alert& alert) = 0;
};

}  // namespace bidwatch
