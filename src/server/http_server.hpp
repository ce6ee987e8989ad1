#pragma once

#include "server/settings.hpp"

namespace bidwatch {

// Builds the route table, binds the listening socket and serves requests on a pool of
// `settings.workers` threads, this thread among them. Returns only when the server cannot
// start (after printing one line why); the caller then ends the process.
void run(const ServerSettings& settings);

}  // namespace bidwatch
