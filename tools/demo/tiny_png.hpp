#pragma once

#include <cstdint>
#include <string>

namespace bidwatch::demo {

// An 8-bit RGB colour.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// A square PNG picture of `size` pixels: a soft diagonal gradient from `background`, with a
// disc of `accent` in the middle, so that every auction gets a picture of its own.
// Returns the file's bytes.
[[nodiscard]] std::string tiny_png(int size, Rgb background, Rgb accent);

}  // namespace bidwatch::demo
