#include "base/processors.hpp"

#include <sched.h>

#include <cerrno>
#include <memory>
#include <thread>

namespace bidwatch {
namespace {

// A cpu_set_t has room for 1024 processors; a mask of a larger machine needs a bigger set.
constexpr int k_first_set_size = 1024;
// Far beyond any kernel's limit of processors, so the doubling below ends.
constexpr int k_last_set_size = 1 << 22;

struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using CpuSet = std::unique_ptr<cpu_set_t, CpuSetFree>;

// The number of processors in the calling thread's affinity mask; 0 when it cannot be read.
unsigned processors_in_affinity_mask() {
  for (int processors = k_first_set_size; processors <= k_last_set_size; processors *= 2) {
    CpuSet set(CPU_ALLOC(static_cast<unsigned>(processors)));
    if (!set) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(processors));
    if (::sched_getaffinity(0, bytes, set.get()) == 0) {
      return static_cast<unsigned>(CPU_COUNT_S(bytes, set.get()));
    }
    // EINVAL: the kernel's mask is larger than the set.
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

unsigned usable_processors() {
  if (unsigned from_mask = processors_in_affinity_mask(); from_mask > 0) return from_mask;
  if (unsigned from_hardware = std::thread::hardware_concurrency(); from_hardware > 0) {
    return from_hardware;
  }
  return 1;
}

}  // namespace bidwatch
