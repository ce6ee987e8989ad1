#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace bidwatch {

// The current moment as Unix time in whole seconds; a function so that tests set the time.
using UnixClock = std::function<std::int64_t()>;

// The system clock's moment as Unix time in whole seconds.
[[nodiscard]] inline std::int64_t system_unix_seconds() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace bidwatch
