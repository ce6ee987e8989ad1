#pragma once

#include "main/store.hpp"
#include "server/settings.hpp"

namespace bidwatch {

// Builds the route table on `store`, binds the listening socket (port 0: one the system
// picks; the listening line names the port bound) and serves requests on a pool of
// `settings.workers` threads, this thread among them. Returns only when the server cannot
// start, after printing one line why.
void run_http_server(AccountStore& store, const Settings& settings);

}  // namespace bidwatch
