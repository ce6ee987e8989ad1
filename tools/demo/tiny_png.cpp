/*
 * Paints a picture into raw scanlines, compresses them with zlib in one go, and wraps the result
 * in chunks behind the PNG signature. The chunk helpers append to the string they are given, so
 * the order of calls is the order of bytes in the file: IHDR must come first and IEND last. No
 * state is kept between calls.
 */
#include "demo/tiny_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace bidwatch::demo {
namespace {

// Most significant byte first, as PNG requires whatever the byte order of the host.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// A PNG chunk: length, type, data, and the CRC over type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  // The CRC leaves out the length, so type and data are joined in `body` first.
  auto crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Multiplies before dividing to keep precision, in int, so a falling channel works too: mix(80,
// 10, 32, 64) is 80 - 2240 / 64 = 45. `steps` must not be zero.
std::uint8_t mix(std::uint8_t from, std::uint8_t to, int step, int steps) {
  return static_cast<std::uint8_t>(from + (to - from) * step / steps);
}

}  // namespace

std::string tiny_png(int size, Rgb background, Rgb accent) {
  const Rgb light{static_cast<std::uint8_t>(std::min(255, background.r + 70)),
                  static_cast<std::uint8_t>(std::min(255, background.g + 70)),
                  static_cast<std::uint8_t>(std::min(255, background.b + 70))};
  // Raw scanlines, each led by filter type 0 (none).
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size * 3 + 1));
  const int centre = size / 2;
  const int radius = size / 4;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    for (int x = 0; x < size; ++x) {
      const int dx = x - centre;
      const int dy = y - centre;
      // x + y reaches at most 2 * size - 2, so the bottom-right corner stops just short of
      // `background`.
      Rgb c = {mix(light.r, background.r, x + y, 2 * size),
               mix(light.g, background.g, x + y, 2 * size),
               mix(light.b, background.b, x + y, 2 * size)};
      if (dx * dx + dy * dy <= radius * radius) c = accent;
      raw.insert(raw.end(), {c.r, c.g, c.b});
    }
  }
  // Goes in as the buffer's capacity and comes back as the bytes written, so IDAT must use it and
  // not packed.size().
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) !=
      Z_OK) {
    std::abort();  // only fails for lack of memory
  }

  std::string header;
  put_u32(header, static_cast<std::uint32_t>(size));
  put_u32(header, static_cast<std::uint32_t>(size));
  // A list, because the zero bytes would end a C string early.
  header.append({8, 2, 0, 0, 0});  // 8 bits per channel, RGB, deflate, no filter set, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT",
            std::string_view(reinterpret_cast<const char*>(packed.data()), packed_size));
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace bidwatch::demo
