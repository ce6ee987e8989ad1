#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/records.hpp"
#include "server/fetch_pool.hpp"
#include "server/password_hash.hpp"
#include "server/route_table.hpp"
#include "server/server_settings.hpp"

namespace bidwatch {

// What a request's credential proved: the admin, or one account's owner. Handlers of a
// guarded route find it in RouteRequest::grant for the length of their call.
struct AccessGrant {
  bool admin = false;
  std::string account;  // the account it may read and replace, when not the admin
};

// Whether `grant` may read and replace the account `name`; a null grant (no access control
// on the route) may do everything. Names compare in constant time.
[[nodiscard]] bool may_change(const AccessGrant* grant, std::string_view name);

// Whether the request's grant may replace every account of `accounts`: the save route's
// check, after reading the body and before putting anything.
[[nodiscard]] bool may_save_all(const RouteRequest& request, const AccountMap& accounts);

// What a guarded route asks of a request while access control is on.
enum class AccessRule {
  account,  // the account the route's "<account>" piece names, percent-decoded: its password
            // or the admin's
  any,      // any valid credential
  admin,    // the admin's only
};

using AccessClock = std::function<std::chrono::steady_clock::time_point()>;

// Counts failed sign-ins by client address (IPv6 by its /64) and holds back the answers to
// an address that had five of them within a minute, for as long as its fifth-last failure is
// less than a minute old. Keeps at most `max_addresses`, dropping the least recent ones.
class FailureLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t k_failures = 5;
  static constexpr std::chrono::minutes k_window{1};

  explicit FailureLimiter(std::size_t max_addresses = 4096) : max_addresses_(max_addresses) {}

  // Counts one failure of `peer` at `now`; true when it is the one that begins a delay.
  bool count_failure(std::string_view peer, Clock::time_point now);
  // How long the next answer to `peer` waits at `now`: nothing, or 1 to 2 s.
  [[nodiscard]] std::chrono::milliseconds delay(std::string_view peer, Clock::time_point now);
  [[nodiscard]] std::size_t tracked() const;

 private:
  struct Record {
    std::array<Clock::time_point, k_failures> failures{};  // a ring, the oldest at `next`
    std::size_t count = 0;
    std::size_t next = 0;
  };
  static bool delaying(const Record& record, Clock::time_point now);
  static Clock::time_point latest(const Record& record);
  void make_room(Clock::time_point now);  // with mutex_ held

  const std::size_t max_addresses_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;  // guarded by mutex_
};

// How an AccessGate works; the defaults are the service's.
struct AccessOptions {
  HashCost dummy_cost = HashCost::interactive;  // like the hashes `hash-password` makes
  AccessClock now = std::chrono::steady_clock::now;
  std::size_t verify_threads = 2;  // each Argon2id check takes 64 MiB for some tens of ms
  std::size_t verify_waiting = 64;
  std::chrono::milliseconds verify_wait{10'000};
};

// HTTP Basic authentication for the routes it guards, against the hashes of AccessSettings:
// user `admin` with the admin's password, or an account's name with its password. While no
// hash is set a guarded route works as it would unguarded. With hashes set:
// - no credential, or one that is malformed or wrong: 401 with a Basic challenge;
// - a valid credential that the rule does not admit: 403.
// Argon2id checks run on threads of the gate's own (the answer deferred); a successful one
// is remembered for ten minutes under a keyed hash of user and password, so that a
// browser's further requests answer at once. Failures count against the client's address
// (FailureLimiter), whose answers on guarded routes are then delayed.
class AccessGate {
 public:
  explicit AccessGate(const AccessSettings& settings, AccessOptions options = {});
  ~AccessGate();
  AccessGate(const AccessGate&) = delete;
  AccessGate& operator=(const AccessGate&) = delete;

  // Checks the requests that come after against `settings`. From any thread.
  void replace(const AccessSettings& settings);

  // `route` with its handler behind the gate under `rule`. The gate must outlive the route.
  [[nodiscard]] Route guard(Route route, AccessRule rule);

 private:
  class Credentials;
  struct Presented;
  struct PendingCheck;

  RouteOutcome admit(const std::shared_ptr<const RouteHandler>& inner, AccessRule rule,
                     std::optional<std::size_t> account_piece, const RouteRequest& request,
                     const Reply& reply);
  void finish_check(PendingCheck& check);
  void count_failure(std::string_view peer, std::chrono::steady_clock::time_point now);
  std::shared_ptr<const Credentials> credentials_for(const AccessSettings& settings);
  [[nodiscard]] std::shared_ptr<const Credentials> current_credentials() const;

  const AccessOptions options_;
  std::array<unsigned char, 32> key_{};  // for the names' and the remembered checks' hashes
  std::mutex replace_mutex_;
  std::string dummy_hash_;  // guarded by replace_mutex_; made once a hash is first set
  // The hashes checked against, swapped whole by replace(). A plain mutex around copying the
  // pointer: as cheap as the atomic shared_ptr on the request's path (one count taken), and
  // one that race detectors follow.
  mutable std::mutex credentials_mutex_;
  std::shared_ptr<const Credentials> credentials_;  // guarded by credentials_mutex_
  FailureLimiter limiter_;
  FetchPool verify_pool_;  // last: its jobs use every member above
};

}  // namespace bidwatch
