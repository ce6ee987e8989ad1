#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/base/result.hpp"
#include "query/scrape/market_settings.hpp"
#include "server/console_log.hpp"

namespace bidwatch {

// Everything the process lets its user configure.
struct ServerSettings {
  std::string address = "0.0.0.0";
  std::uint16_t port = 8000;
  unsigned workers = 2;  // the default is twice the number of processors
  std::chrono::seconds keep_alive{5};
  std::size_t json_limit = 1024 * 1024;  // `limits.json`: the most read of a JSON body
  LogLevel log_level = LogLevel::warning;
  MarketSettings market;
  std::string file;  // the configuration file that was read, empty when none was found
};

// The defaults, then `bidwatch.toml` (the working directory, then each parent in turn; the
// first found wins), then the BIDWATCH_* environment variables. The error is one line
// naming the key and the value that is wrong.
[[nodiscard]] Result<ServerSettings, std::string> load_settings();

// One line listing the effective settings, for the start-up log.
[[nodiscard]] std::string describe(const ServerSettings& settings);

}  // namespace bidwatch
