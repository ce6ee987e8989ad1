#include "server/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace bidwatch {
namespace {

// Linux never grants more descriptors than this by default (fs.nr_open), whatever an
// unlimited hard limit says.
constexpr std::uint64_t k_largest_limit = 1u << 20;

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return k_own_descriptors;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? k_largest_limit : limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? k_largest_limit : limit.rlim_cur;
}

std::size_t default_max_connections(std::uint64_t descriptor_limit) {
  if (descriptor_limit <= k_own_descriptors + 2) return 1;
  return static_cast<std::size_t>((descriptor_limit - k_own_descriptors) / 2);
}

}  // namespace bidwatch
