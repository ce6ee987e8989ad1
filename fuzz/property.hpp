#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace bidwatch {

// Ends the run when a harness's property does not hold: libFuzzer keeps the input that
// caused it as a crash. `detail` says what was seen.
[[noreturn]] inline void property_failed(std::string_view property, std::string_view detail) {
  std::fprintf(stderr, "property failed: %.*s\n%.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check_property(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) property_failed(property, detail);
}

}  // namespace bidwatch
