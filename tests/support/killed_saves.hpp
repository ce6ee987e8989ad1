#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/running_server.hpp"

namespace bidwatch::test {

// What one round of saves cut short by SIGKILL came to.
struct KilledSaves {
  bool started = false;               // the server started and listened
  std::vector<std::string> answered;  // accounts whose save was answered "Inserted"
  std::vector<std::string> missing;   // of those, the ones the file lacks after the kill
  std::string file_error;             // why the file could not be read back; empty: it was
};

// Starts `server` with `environment`, saves accounts named "<prefix>-<n>" one after another
// on one connection, kills the process with SIGKILL `after` the first answer, and reads
// the accounts file back. Every wait is bounded (a few seconds).
[[nodiscard]] KilledSaves save_until_killed(RunningServer& server,
                                            const std::map<std::string, std::string>& environment,
                                            const std::string& prefix,
                                            std::chrono::microseconds after);

}  // namespace bidwatch::test
