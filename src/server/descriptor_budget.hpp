#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bidwatch {

// How the open-file limit is shared out, so that no kind of use can take another's
// descriptors: a hanging picture remote fills the proxy's share, never the accept path's
// or the one the accounts file and bidwatch.db are written with.
struct DescriptorBudget {
  std::uint64_t limit = 0;
  // The process itself and its files: standard streams, listening socket, event loop,
  // the accounts write, bidwatch.db and the static files being sent.
  std::uint64_t files = 0;
  std::size_t connections = 0;    // connections served at once
  std::uint64_t proxy = 0;        // descriptors of the picture proxy's fetches
  std::size_t proxy_fetches = 0;  // fetches the proxy runs at once
  std::size_t proxy_waiting = 0;  // proxy requests that wait for a fetch slot at most
  std::uint64_t cycle = 0;        // what is left, for the update cycle's fetches
};

// A fetch holds its socket and the HTTP client's own wake-up pair, and a pair more while a
// name is looked up.
inline constexpr std::uint64_t k_descriptors_per_fetch = 5;

// The shares under `limit`: the files' 32, the connections (`max_connections`, 0: half of
// what is left), and of the rest half for the picture proxy (at most `max_proxy_fetches`
// fetches, at least one) and half for the update cycle. Four proxy requests per fetch slot
// wait their turn, at most `max_proxy_waiting`.
[[nodiscard]] DescriptorBudget descriptor_budget(std::uint64_t limit, std::size_t max_connections,
                                                 std::size_t max_proxy_fetches,
                                                 std::size_t max_proxy_waiting);

// The shares of this process: its descriptor limit raised as far as the system lets it,
// `max_connections` as the settings give it (0: the default) and the picture proxy's most
// fetches and waiting requests.
[[nodiscard]] DescriptorBudget process_descriptor_budget(std::size_t max_connections);

// The update cycle's marketplace requests at once that its share holds, each costing what a
// proxy fetch does (k_descriptors_per_fetch); at least one.
[[nodiscard]] std::size_t cycle_requests_at_once(const DescriptorBudget& budget);

// "Descriptors: 16 for connections, 10 for 2 proxy fetches, 6 for the update cycle, 32 for
// files": the start line that tells the shares.
[[nodiscard]] std::string describe_budget(const DescriptorBudget& budget);

}  // namespace bidwatch
