#pragma once

#include <cstddef>
#include <cstdint>

namespace bidwatch {

// What the process itself and its files keep of the descriptor limit.
inline constexpr std::uint64_t k_own_descriptors = 32;

// Raises the soft limit of open file descriptors to the hard limit, where the system lets
// it, and gives the soft limit in effect afterwards.
[[nodiscard]] std::uint64_t raise_descriptor_limit();

// The most connections served at once by default under `descriptor_limit`: half of what is
// left after 32 descriptors for the process itself (standard streams, listening socket,
// event loop, the accounts file), the other half staying for the fetches of refreshes and
// proxy; at least 1.
[[nodiscard]] std::size_t default_max_connections(std::uint64_t descriptor_limit);

}  // namespace bidwatch
