#pragma once

#include "alerts/alert_types.hpp"
#include "base/status.hpp"

namespace bidwatch {

// Sends one alert on one channel; the error is one line (never holding a secret).
class AlertSender {
 public:
  virtual ~AlertSender() = default;
  virtual Status send(const AlertChannel& channel, const Alert& alert) = 0;
};

}  // namespace bidwatch
