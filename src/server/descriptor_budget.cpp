#include "server/descriptor_budget.hpp"

#include <algorithm>

#include "server/descriptor_limit.hpp"

namespace bidwatch {

DescriptorBudget descriptor_budget(std::uint64_t limit, std::size_t max_connections,
                                   std::size_t max_proxy_fetches, std::size_t max_proxy_waiting) {
  DescriptorBudget budget;
  budget.limit = limit;
  budget.files = std::min(limit, k_own_descriptors);
  budget.connections = max_connections != 0 ? max_connections : default_max_connections(limit);
  std::uint64_t used = budget.files + budget.connections;
  std::uint64_t for_fetches = limit > used ? limit - used : 0;
  std::uint64_t slots = std::clamp<std::uint64_t>(for_fetches / 2 / k_descriptors_per_fetch, 1,
                                                  std::max<std::size_t>(max_proxy_fetches, 1));
  budget.proxy_fetches = static_cast<std::size_t>(slots);
  budget.proxy = slots * k_descriptors_per_fetch;
  budget.proxy_waiting = std::min(max_proxy_waiting, budget.proxy_fetches * 4);
  budget.cycle = for_fetches > budget.proxy ? for_fetches - budget.proxy : 0;
  return budget;
}

std::string describe_budget(const DescriptorBudget& budget) {
  return "Descriptors: " + std::to_string(budget.connections) + " for connections, " +
         std::to_string(budget.proxy) + " for " + std::to_string(budget.proxy_fetches) +
         (budget.proxy_fetches == 1 ? " proxy fetch, " : " proxy fetches, ") +
         std::to_string(budget.cycle) + " for the update cycle, " + std::to_string(budget.files) +
         " for files";
}

}  // namespace bidwatch
