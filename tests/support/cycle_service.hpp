#pragma once

#include <chrono>
#include <string>

#include "app/service.hpp"
#include "support/temp_dir.hpp"

// The Service opened but not run, its update cycles driven one at a time by the caller
// (Service::run_cycle): the cycle with the marketplace, the history and the alerts as the
// program wires them, without the server and the 30 s loop. For the tests and the benches of
// the cycle.
namespace bidwatch::test {

// The settings of a service on the marketplace at `market_base` (a fake one on 127.0.0.1),
// its web calendar at http://calendar.example, listening when run on 127.0.0.1 at a port the
// system picks; the defaults otherwise.
[[nodiscard]] Settings settings_on(const std::string& market_base);

// The seams of a service whose files are in `dir`: accounts.json, bidwatch.db and webapp/.
[[nodiscard]] ServiceSeams seams_in(const TempDir& dir);

// Waits, at most `limit`, until no refresh of `service` runs; true when none does.
bool wait_for_refreshes(Service& service,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace bidwatch::test
