/*
 * Divides the open-file limit in a fixed order: files first, then connections, then what remains
 * between the picture proxy and the update cycle. The other functions feed in this process's
 * values or read the finished shares.
 */
#include "server/descriptor_budget.hpp"

#include <algorithm>

#include "server/descriptor_limit.hpp"
#include "server/fetch_pool.hpp"
#include "server/proxy_route.hpp"

namespace bidwatch {

DescriptorBudget descriptor_budget(std::uint64_t limit, std::size_t max_connections,
                                   std::size_t max_proxy_fetches, std::size_t max_proxy_waiting) {
  DescriptorBudget budget;
  budget.limit = limit;
  budget.files = std::min(limit, k_own_descriptors);
  // A configured number is taken as it is, even above the limit; the check below then leaves 0 for
  // fetches instead of wrapping around.
  budget.connections = max_connections != 0 ? max_connections : default_max_connections(limit);
  std::uint64_t used = budget.files + budget.connections;
  std::uint64_t for_fetches = limit > used ? limit - used : 0;
  // With limit 1024 and default connections, 32 + 496 are used and 496 are left: 248 / 5 gives 49
  // fetches if the maximum allows, so 245 descriptors for the proxy and 251 for the cycle. The
  // inner max keeps clamp's upper bound from falling below its lower one when max_proxy_fetches is
  // 0.
  std::uint64_t slots = std::clamp<std::uint64_t>(for_fetches / 2 / k_descriptors_per_fetch, 1,
                                                  std::max<std::size_t>(max_proxy_fetches, 1));
  budget.proxy_fetches = static_cast<std::size_t>(slots);
  budget.proxy = slots * k_descriptors_per_fetch;
  budget.proxy_waiting = std::min(max_proxy_waiting, budget.proxy_fetches * 4);
  // The one fetch always granted may cost more than is left: with 2 left the proxy still counts 5,
  // and the cycle gets 0.
  budget.cycle = for_fetches > budget.proxy ? for_fetches - budget.proxy : 0;
  return budget;
}

DescriptorBudget process_descriptor_budget(std::size_t max_connections) {
  return descriptor_budget(raise_descriptor_limit(), max_connections, k_max_proxy_fetches,
                           k_max_waiting_fetches);
}

std::size_t cycle_requests_at_once(const DescriptorBudget& budget) {
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(budget.cycle / k_descriptors_per_fetch, 1));
}

std::string describe_budget(const DescriptorBudget& budget) {
  return "Descriptors: " + std::to_string(budget.connections) + " for connections, " +
         std::to_string(budget.proxy) + " for " + std::to_string(budget.proxy_fetches) +
         (budget.proxy_fetches == 1 ? " proxy fetch, " : " proxy fetches, ") +
         std::to_string(budget.cycle) + " for the update cycle, " + std::to_string(budget.files) +
         " for files";
}

}  // namespace bidwatch
