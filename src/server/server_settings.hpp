#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "scrape/market_settings.hpp"
#include "server/console_log.hpp"

namespace bidwatch {

// Where the web app's files are, relative to the working directory.
inline constexpr const char* k_static_root = "webapp";

// Who may use the routes that read and replace accounts (`[access]`). Without any hash
// access control is off: everyone may. The hashes are Argon2id strings as
// `bidwatch hash-password` prints them.
struct AccessSettings {
  std::string admin_hash;  // `admin_password_hash`: may do everything; empty when not set
  std::map<std::string, std::string> account_hashes;  // `accounts.<name>.password_hash`

  [[nodiscard]] bool enabled() const { return !admin_hash.empty() || !account_hashes.empty(); }
  bool operator==(const AccessSettings&) const = default;
};

// What the HTTP server and its routes are configured with.
struct ServerSettings {
  std::string address = "0.0.0.0";
  std::uint16_t port = 8000;  // 0: any free port the system picks
  unsigned workers = 2;       // the default is twice usable_processors()
  std::chrono::seconds keep_alive{5};
  std::size_t json_limit = std::size_t{1024} * 1024;  // `limits.json`: the most read of a JSON body
  LogLevel log_level = LogLevel::warning;
  std::size_t max_connections = 0;  // 0: derived from the descriptor limit at start
  bool metrics = true;              // GET /metrics is served
  bool save_trace = true;           // each save's accounts are traced on standard error
  MarketSettings market;            // the proxy's fetches are checked against its host
  AccessSettings access;            // `[access]`
};

}  // namespace bidwatch
