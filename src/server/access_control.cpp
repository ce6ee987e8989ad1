/*
 * Puts HTTP Basic sign-in in front of route handlers. guard() wraps a handler in admit(), which
 * takes the current set of hashes, reads the Authorization header and answers at once when the
 * same user and password passed a check lately. Otherwise the request is copied and the slow
 * password check goes to a thread pool, where finish_check() runs the handler and sends the reply.
 * Failed sign-ins feed a limiter per address, whose delay is put on later answers to it. The hash
 * set is swapped whole behind a shared pointer, so a request keeps the set it began with.
 */
#include "server/access_control.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "net/percent_coding.hpp"
#include "server/console_log.hpp"
#include "server/error_page.hpp"

namespace bidwatch {
namespace {

using Clock = std::chrono::steady_clock;
using Digest = std::array<unsigned char, crypto_generichash_BYTES>;
using Key = std::array<unsigned char, crypto_generichash_KEYBYTES>;

// A remembered check is done again after this long.
constexpr std::chrono::minutes k_remember_for{10};
// Only correct passwords are remembered, one per user and hash set; the bound is a fuse.
constexpr std::size_t k_max_remembered = 4096;
constexpr std::string_view k_admin_user = "admin";

static_assert(crypto_generichash_KEYBYTES == 32);

struct DigestHash {
  std::size_t operator()(const Digest& digest) const {
    std::size_t value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i) value = (value << 8) | digest[i];
    return value;
  }
};

// A keyed hash of the fields behind `tag`, each with its length, so that no two different
// field lists hash alike.
class KeyedDigest {
 public:
  // The tag keeps uses apart: 'n' starts the digest of an account name, 'c' that of a user and
  // password.
  KeyedDigest(const Key& key, char tag) {
    crypto_generichash_init(&state_, key.data(), key.size(), crypto_generichash_BYTES);
    add_bytes(std::string_view(&tag, 1));
  }
  // The length goes first, as eight bytes, lowest first; thus ("ab", "c") and ("a", "bc") feed
  // different bytes although their joined text is the same.
  KeyedDigest& add(std::string_view field) {
    std::uint64_t size = field.size();
    unsigned char length[8];
    for (unsigned char& byte : length) {
      byte = static_cast<unsigned char>(size & 0xFF);
      size >>= 8;
    }
    crypto_generichash_update(&state_, length, sizeof length);
    add_bytes(field);
    return *this;
  }
  // To be called once and last: it wipes the state, which the key has gone into.
  Digest finish() {
    Digest digest{};
    crypto_generichash_final(&state_, digest.data(), digest.size());
    sodium_memzero(&state_, sizeof state_);
    return digest;
  }

 private:
  void add_bytes(std::string_view bytes) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
  }
  crypto_generichash_state state_{};
};

bool same_digest(const Digest& a, const Digest& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The key FailureLimiter counts under: the address, an IPv6 one cut to its /64, which one
// host commonly holds whole.
std::string address_key(std::string_view peer) {
  std::string text(peer);
  if (peer.find(':') == std::string_view::npos) return text;
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return text;
  // Bytes 8 to 15 are the lower 64 bits. Writing the address out again also brings different
  // spellings of one network to the same key.
  std::fill(address.s6_addr + 8, address.s6_addr + 16, std::uint8_t{0});
  char out[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &address, out, sizeof out) == nullptr) return text;
  return std::string(out) + "/64";
}

Response challenge() {
  Response response = error_response(401);
  response.headers.push_back({"WWW-Authenticate", "Basic realm=\"bidwatch\""});
  return response;
}

// `outcome` held back by `delay`; a failure becomes its error page so that it can carry it.
RouteOutcome delayed(RouteOutcome outcome, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) return outcome;
  // Must come before the next line, which then finds the page as a Response. Decline and Deferred
  // pass through unchanged; a deferred answer gets its delay from delaying().
  if (auto* failure = std::get_if<Failure>(&outcome)) outcome = error_response(failure->status);
  if (auto* response = std::get_if<Response>(&outcome)) response->delay = delay;
  return outcome;
}

Reply delaying(const Reply& reply, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) return reply;
  // Holds its own copy of `reply`, as a handler may answer after this call has returned.
  return [reply, delay](Response response) {
    response.delay = delay;
    reply(std::move(response));
  };
}

// Sends an outcome through `reply` once the request has been deferred already. A decline
// can no longer pass the request on and answers 404, as dispatch does when no route is left.
void send_outcome(RouteOutcome outcome, const Reply& reply) {
  // An outcome not named here, such as Deferred, sends nothing: the handler has then taken over
  // the reply.
  if (auto* response = std::get_if<Response>(&outcome)) {
    reply(std::move(*response));
  } else if (auto* failure = std::get_if<Failure>(&outcome)) {
    reply(error_response(failure->status));
  } else if (std::holds_alternative<Decline>(outcome)) {
    reply(error_response(404));
  }
}

// Which piece of a path matching `pattern` names the account: its "<account>" piece.
std::optional<std::size_t> account_piece_of(std::string_view pattern) {
  std::vector<std::string_view> pieces = split_path(pattern);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] == "<account>") return i;
  }
  return std::nullopt;
}

bool admits(AccessRule rule, const AccessGrant& grant, const std::optional<std::string>& account) {
  switch (rule) {
    case AccessRule::admin:
      return grant.admin;
    case AccessRule::any:
      return true;
    case AccessRule::account:
      // Without an account the rule refuses everyone, the administrator included.
      return account.has_value() && may_change(&grant, *account);
  }
  return false;
}

// The inner handler's outcome for a request whose credential proved `grant`; 403 when the
// rule does not admit it.
RouteOutcome answer_granted(const RouteHandler& inner, AccessRule rule, const AccessGrant& grant,
                            const std::optional<std::string>& account, const RouteRequest& request,
                            const Reply& reply, std::chrono::milliseconds delay) {
  if (!admits(rule, grant, account)) return delayed(error_response(403), delay);
  RouteRequest granted = request;
  // `grant` belongs to the caller and ends soon after the inner handler returns; a handler that
  // answers later must copy what it needs.
  granted.grant = &grant;
  // The delay is given twice: through the reply for a handler that answers later, and on the
  // outcome for one that answers at once.
  return delayed(inner(granted, delaying(reply, delay)), delay);
}

// A request kept whole while its check waits for a thread; the connection's buffers may
// not last that long.
struct OwnedRequest {
  explicit OwnedRequest(const RouteRequest& request)
      : method(request.method),
        pieces(request.pieces.begin(), request.pieces.end()),
        query(request.query),
        body(request.body),
        peer(request.peer) {}

  // The request as handlers see it; the Authorization header, checked, is left out.
  [[nodiscard]] RouteRequest view() const {
    // The result may refer to this object's strings, so it must not outlive the object. `grant` is
    // left for answer_granted() to set.
    RouteRequest request;
    request.method = method;
    request.pieces.assign(pieces.begin(), pieces.end());
    request.query = query;
    request.body = body;
    request.peer = peer;
    return request;
  }

  std::string method;
  std::vector<std::string> pieces;
  std::string query;
  std::string body;
  std::string peer;
};

}  // namespace

bool may_change(const AccessGrant* grant, std::string_view name) {
  // No grant counts as full rights: admit() sets none while access control is off.
  if (grant == nullptr || grant->admin) return true;
  return grant->account.size() == name.size() &&
         sodium_memcmp(grant->account.data(), name.data(), name.size()) == 0;
}

bool may_save_all(const RouteRequest& request, const AccountMap& accounts) {
  bool all = true;
  // may_change() stands before `&& all` so that it runs for every entry, also after a refusal; the
  // time taken does not tell which name failed. An empty map gives true.
  for (const auto& entry : accounts) all = may_change(request.grant, entry.first) && all;
  return all;
}

// --- FailureLimiter ------------------------------------------------------------------

bool FailureLimiter::delaying(const Record& record, Clock::time_point now) {
  // `next` is the slot written next, which in a full ring holds the oldest failure. If k_failures
  // were 3, failures at 0, 10 and 20 s would leave `next` at slot 0, and the delay would last
  // until k_window after 0 s.
  return record.count == k_failures && now - record.failures[record.next] < k_window;
}

FailureLimiter::Clock::time_point FailureLimiter::latest(const Record& record) {
  // Adding k_failures - 1 steps one slot back without going below zero: from slot 0 to the last
  // one. A record holds a failure by the time it is looked at here, as count_failure() adds and
  // fills it under one lock.
  return record.failures[(record.next + k_failures - 1) % k_failures];
}

void FailureLimiter::make_room(Clock::time_point now) {
  // The caller holds mutex_. Addresses whose last failure has left the window go first; only if
  // the map is still full is the one quiet for longest given up, which loses its count.
  std::erase_if(records_,
                [now](const auto& entry) { return latest(entry.second) + k_window <= now; });
  if (records_.size() < max_addresses_) return;
  auto oldest = std::min_element(
      records_.begin(), records_.end(),
      [](const auto& a, const auto& b) { return latest(a.second) < latest(b.second); });
  records_.erase(oldest);
}

bool FailureLimiter::count_failure(std::string_view peer, Clock::time_point now) {
  std::string key = address_key(peer);
  std::lock_guard lock(mutex_);
  auto found = records_.find(key);
  if (found == records_.end()) {
    if (records_.size() >= max_addresses_) make_room(now);
    found = records_.emplace(std::move(key), Record{}).first;
  }
  Record& record = found->second;
  // Taken before the new failure overwrites the oldest one. Returning true only on the change from
  // free to delayed gives one log line for a stretch instead of one per failure.
  bool before = delaying(record, now);
  record.failures[record.next] = now;
  record.next = (record.next + 1) % k_failures;
  record.count = std::min(record.count + 1, k_failures);
  return !before && delaying(record, now);
}

std::chrono::milliseconds FailureLimiter::delay(std::string_view peer, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    if (records_.empty()) return std::chrono::milliseconds::zero();
  }
  std::string key = address_key(peer);
  std::lock_guard lock(mutex_);
  auto found = records_.find(key);
  if (found == records_.end() || !delaying(found->second, now)) {
    return std::chrono::milliseconds::zero();
  }
  // randombytes_uniform(1001) gives 0 to 1000, so the wait is 1000 to 2000 ms.
  return std::chrono::milliseconds(1000 + randombytes_uniform(1001));
}

std::size_t FailureLimiter::tracked() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

// --- Credentials ---------------------------------------------------------------------

// A user name and password as a Basic credential carried them; overwritten when it goes.
struct AccessGate::Presented {
  Presented() = default;
  // Not copyable, so that no second object with the password comes about; AccessGate hands it on
  // by shared pointer.
  Presented(const Presented&) = delete;
  Presented& operator=(const Presented&) = delete;
  ~Presented() {
    wipe(user);
    wipe(password);
  }

  enum class Reading { absent, malformed, present };
  // Reads an Authorization header's value into `user` and `password`.
  Reading read(std::string_view header) {
    if (header.empty()) return Reading::absent;
    constexpr std::string_view k_scheme = "Basic";
    if (header.size() <= k_scheme.size() || !equals_ignoring_case(header.substr(0, 5), k_scheme) ||
        header[k_scheme.size()] != ' ') {
      return Reading::malformed;
    }
    std::string_view token = trimmed(header.substr(k_scheme.size()));
    std::string decoded(token.size(), '\0');
    std::size_t size = 0;
    const char* end = nullptr;
    // Given `end`, the decoder stops at the first character it cannot read and still reports
    // success, so `end` must be compared with the token's end. The buffer suffices because four
    // characters give at most three bytes.
    bool ok = !token.empty() &&
              sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                                token.data(), token.size(), nullptr, &size, &end,
                                sodium_base64_VARIANT_ORIGINAL) == 0 &&
              end == token.data() + token.size();
    // The first colon divides: "user:a:b" gives user "user" and password "a:b". An empty password
    // counts as present and goes on to the check.
    std::size_t colon = ok ? std::string_view(decoded.data(), size).find(':') : 0;
    if (ok && colon != std::string_view::npos) {
      user.assign(decoded, 0, colon);
      password.assign(decoded, colon + 1, size - colon - 1);
    }
    wipe(decoded);
    return ok && colon != std::string_view::npos ? Reading::present : Reading::malformed;
  }

  std::string user;
  std::string password;
};

// One set of hashes with the checks remembered against it. Replaced whole, never changed.
class AccessGate::Credentials {
 public:
  Credentials(const AccessSettings& settings, const Key& key, std::string dummy_hash)
      : enabled_(settings.enabled()),
        key_(key),
        admin_hash_(settings.admin_hash),
        dummy_hash_(std::move(dummy_hash)) {
    // Names are kept as digests of one length, so each comparison in check() costs the same.
    for (const auto& [name, hash] : settings.account_hashes) {
      accounts_.push_back({KeyedDigest(key_, 'n').add(name).finish(), hash});
    }
  }

  [[nodiscard]] bool enabled() const { return enabled_; }

  // The grant of a check of the same user and password that succeeded lately.
  [[nodiscard]] std::optional<AccessGrant> remembered(const Presented& presented,
                                                      Clock::time_point now) const {
    // Looks the pair up by its keyed digest, so the map holds no password. Only check() adds to
    // it, after a success; a wrong password is not found and goes on to the slow check.
    Digest digest = check_digest(presented);
    std::lock_guard lock(mutex_);
    auto found = remembered_.find(digest);
    if (found == remembered_.end()) return std::nullopt;
    if (now >= found->second.until) {
      remembered_.erase(found);
      return std::nullopt;
    }
    return found->second.grant;
  }

  // Checks the password against the user's hash (Argon2id: slow, and as slow for a user
  // that does not exist) and remembers a success.
  [[nodiscard]] std::optional<AccessGrant> check(const Presented& presented,
                                                 Clock::time_point now) const {
    bool admin = presented.user == k_admin_user;
    // With no admin hash set, "admin" is handled like an unknown user. An account entry of that
    // name is not looked at.
    const std::string* hash = admin && !admin_hash_.empty() ? &admin_hash_ : nullptr;
    if (!admin) {
      Digest name = KeyedDigest(key_, 'n').add(presented.user).finish();
      // Every entry is compared, so that the time taken does not tell where a name stands.
      for (const Account& account : accounts_) {
        if (same_digest(account.name, name)) hash = &account.hash;
      }
    }
    // Runs before `hash` is tested: an unknown user costs a full check too, and even a password
    // that fits the dummy is refused.
    bool verified = verify_password(hash != nullptr ? *hash : dummy_hash_, presented.password);
    if (!verified || hash == nullptr) return std::nullopt;
    AccessGrant grant{admin, admin ? std::string() : presented.user};
    Digest digest = check_digest(presented);
    std::lock_guard lock(mutex_);
    if (remembered_.size() >= k_max_remembered) remembered_.clear();
    remembered_[digest] = {grant, now + k_remember_for};
    return grant;
  }

 private:
  struct Account {
    Digest name;
    std::string hash;
  };
  struct Remembered {
    AccessGrant grant;
    Clock::time_point until;
  };

  [[nodiscard]] Digest check_digest(const Presented& presented) const {
    return KeyedDigest(key_, 'c').add(presented.user).add(presented.password).finish();
  }

  const bool enabled_;
  const Key key_;
  const std::string admin_hash_;
  const std::string dummy_hash_;
  std::vector<Account> accounts_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<Digest, Remembered, DigestHash> remembered_;  // guarded by mutex_
};

// --- AccessGate ----------------------------------------------------------------------

struct AccessGate::PendingCheck {
  // Shared pointers keep the handler and the hash set alive until the check ends, even if
  // replace() swaps the set meanwhile.
  std::shared_ptr<const RouteHandler> inner;
  AccessRule rule;
  std::shared_ptr<const Credentials> credentials;
  std::shared_ptr<Presented> presented;
  std::optional<std::string> account;
  OwnedRequest request;
  Reply reply;
  std::chrono::milliseconds delay;
};

AccessGate::AccessGate(const AccessSettings& settings, AccessOptions options)
    : options_(std::move(options)),
      verify_pool_(options_.verify_threads, options_.verify_waiting, options_.verify_wait) {
  if (!init_password_hashing()) throw std::runtime_error("libsodium could not be set up");
  // A random key for each gate; it must be filled before credentials_for() copies it into the set.
  crypto_generichash_keygen(key_.data());
  credentials_ = credentials_for(settings);
}

AccessGate::~AccessGate() = default;

std::shared_ptr<const AccessGate::Credentials> AccessGate::current_credentials() const {
  std::lock_guard lock(credentials_mutex_);
  return credentials_;
}

std::shared_ptr<const AccessGate::Credentials> AccessGate::credentials_for(
    const AccessSettings& settings) {
  std::lock_guard lock(replace_mutex_);
  // Made once, when access control is first on, since the hashing is slow; replace_mutex_ guards
  // it. The random password behind it is kept nowhere.
  if (settings.enabled() && dummy_hash_.empty()) {
    std::string random(32, '\0');
    randombytes_buf(random.data(), random.size());
    dummy_hash_ = hash_password(random, options_.dummy_cost).value_or("");
    wipe(random);
    if (dummy_hash_.empty())
      log_error("Access: no memory for the hash that unknown users are checked against");
  }
  // Without its own hash an unknown user is checked against a real one, which it cannot pass.
  std::string dummy = dummy_hash_;
  if (dummy.empty()) {
    dummy = !settings.admin_hash.empty()      ? settings.admin_hash
            : settings.account_hashes.empty() ? std::string()
                                              : settings.account_hashes.begin()->second;
  }
  return std::make_shared<const Credentials>(settings, key_, std::move(dummy));
}

void AccessGate::replace(const AccessSettings& settings) {
  // Built before credentials_mutex_ is taken, so requests do not wait for the hashing. The new set
  // starts with no remembered checks, so a password it no longer holds stops passing for requests
  // that begin after the swap.
  std::shared_ptr<const Credentials> fresh = credentials_for(settings);
  {
    std::lock_guard lock(credentials_mutex_);
    credentials_.swap(fresh);
  }
  // The old set goes here, outside the lock, unless a request still holds it.
}

Route AccessGate::guard(Route route, AccessRule rule) {
  auto inner = std::make_shared<const RouteHandler>(std::move(route.handler));
  const std::optional<std::size_t> account_piece = account_piece_of(route.pattern);
  // The handler holds `this`, so the gate must outlive the guarded route.
  route.handler = [this, inner, rule, account_piece](const RouteRequest& request,
                                                     const Reply& reply) {
    return admit(inner, rule, account_piece, request, reply);
  };
  return route;
}

void AccessGate::count_failure(std::string_view peer, Clock::time_point now) {
  if (!limiter_.count_failure(peer, now)) return;
  log_warning("Access: " + std::to_string(FailureLimiter::k_failures) +
              " failed sign-ins within a minute from " +
              (peer.empty() ? std::string("an unknown address") : address_key(peer)) +
              "; answers to it wait 1 to 2 s");
}

RouteOutcome AccessGate::admit(const std::shared_ptr<const RouteHandler>& inner, AccessRule rule,
                               std::optional<std::size_t> account_piece,
                               const RouteRequest& request, const Reply& reply) {
  std::shared_ptr<const Credentials> credentials = current_credentials();
  if (!credentials->enabled()) return (*inner)(request, reply);
  std::optional<std::string> account;
  if (rule == AccessRule::account) {
    // A pattern without an `<account>` piece leaves no account: refused below.
    if (account_piece && *account_piece < request.pieces.size()) {
      account = percent_decode_utf8(request.pieces[*account_piece]);
      if (!account) return (*inner)(request, reply);  // the route declines such a name itself
    }
  }
  Clock::time_point now = options_.now();
  // Read before this request's own failure is counted, so the failure that starts the delay is
  // itself answered without one. While the delay lasts, a correct password waits as well.
  std::chrono::milliseconds delay = limiter_.delay(request.peer, now);
  auto presented = std::make_shared<Presented>();
  Presented::Reading reading = presented->read(request.authorization);
  if (reading != Presented::Reading::present) {
    // A missing header is not counted: browsers commonly ask without one first and send the
    // credential after the 401.
    if (reading == Presented::Reading::malformed) count_failure(request.peer, now);
    return delayed(challenge(), delay);
  }
  if (auto grant = credentials->remembered(*presented, now)) {
    return answer_granted(*inner, rule, *grant, account, request, reply, delay);
  }
  auto check = std::make_shared<PendingCheck>(PendingCheck{inner, rule, std::move(credentials),
                                                           std::move(presented), std::move(account),
                                                           OwnedRequest(request), reply, delay});
  bool queued = verify_pool_.post(
      [this, check] { finish_check(*check); },
      [check] { send_outcome(delayed(error_response(503), check->delay), check->reply); });
  // When nothing was queued, the answer goes back as the return value and `reply` stays unused;
  // Deferred instead promises an answer through `reply`.
  if (!queued) return delayed(error_response(503), delay);
  return Deferred{};
}

void AccessGate::finish_check(PendingCheck& check) {
  try {
    // The clock is read again, as the request may have waited for a thread; the failure or the
    // remembered success counts from here.
    Clock::time_point now = options_.now();
    std::optional<AccessGrant> grant = check.credentials->check(*check.presented, now);
    // Drops the last reference, which wipes the password before the handler runs.
    check.presented.reset();
    if (!grant) {
      count_failure(check.request.peer, now);
      send_outcome(delayed(challenge(), check.delay), check.reply);
      return;
    }
    send_outcome(answer_granted(*check.inner, check.rule, *grant, check.account,
                                check.request.view(), check.reply, check.delay),
                 check.reply);
  } catch (const std::exception& e) {
    // Caught here so that the client still gets an answer: the request is already deferred, and no
    // return value can carry one.
    log_error(std::string("Request handling failed: ") + e.what());
    send_outcome(Failure{500}, check.reply);
  }
}

}  // namespace bidwatch
