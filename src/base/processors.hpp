#pragma once

namespace bidwatch {

// How many processors the calling thread may run on (at start-up, the process's own
// affinity mask, as taskset, a cgroup cpuset or systemd's CPUAffinity= narrow it). Falls
// back to std::thread::hardware_concurrency() when the mask cannot be read; at least 1.
[[nodiscard]] unsigned usable_processors();

}  // namespace bidwatch
