#pragma once

#include <string>
#include <utility>

namespace bidwatch {

// The outcome of an operation that gives back no value: ok, or an error message.
// A default-constructed Status is ok, so `return {};` reports success.
class [[nodiscard]] Status {
 public:
  Status() = default;

  static Status error(std::string message) { return Status(std::move(message)); }

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Empty when ok; an error's message may be empty too, so test ok() rather than this.
  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace bidwatch
