#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/alert_sender.hpp"

namespace bidwatch::test {

// One alert as a sender was given it.
struct SentAlert {
  AlertChannel channel;
  Alert alert;
};

// A sender that keeps what it is given, in memory; while told to fail, every send fails
// with the line given. Safe to use from any thread.
class RecordingSender : public AlertSender {
 public:
  Status send(const AlertChannel& channel, const Alert& alert) override {
    std::lock_guard lock(mutex_);
    ++tries_;
    if (failure_) return Status::error(*failure_);
    delivered_.push_back({channel, alert});
    return {};
  }

  // From now on every send fails with `line`; no value: every send gets through.
  void fail_with(std::optional<std::string> line) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(line);
  }

  // The alerts that got through, in order.
  [[nodiscard]] std::vector<SentAlert> delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  // Every send so far, failed ones included.
  [[nodiscard]] std::size_t tries() const {
    std::lock_guard lock(mutex_);
    return tries_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;  // guarded by mutex_
  std::vector<SentAlert> delivered_;    // guarded by mutex_
  std::size_t tries_ = 0;               // guarded by mutex_
};

}  // namespace bidwatch::test
