#pragma once

#include <string>
#include <utility>

namespace bidwatch {

// The outcome of an operation that gives nothing back: ok, or the error, one line.
class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;
  static Status error(std::string message) { return Status(std::move(message)); }

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The error; empty when ok.
  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : message_(std::move(message)), failed_(true) {}

  std::string message_;
  bool failed_ = false;
};

}  // namespace bidwatch
