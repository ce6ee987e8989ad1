#pragma once

#include <cstddef>

namespace bidwatch {

// The most bytes taken in one piece (a fetched body, a request body, an HTML document):
// more than any real page or picture, too little for an endless sender to fill the memory.
inline constexpr std::size_t k_max_body_bytes = std::size_t{16} * 1024 * 1024;

}  // namespace bidwatch
