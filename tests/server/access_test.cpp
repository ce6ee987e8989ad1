/*
 * Checks which requests the access control admits, what it answers to the others and when it
 * delays an address. Most tests send requests straight to the routes in this process and read
 * status, headers and delay from the answer; the last two start a service and speak HTTP to it.
 * The password hashes come from one shared set, which a test copies before changing it. Failed
 * sign-ins are counted per client address, so the addresses given to the requests decide whether
 * one case can affect another.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "server/access_control.hpp"
#include "support/in_process_routes.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A hash at libsodium's lowest cost: as valid as any, and quick to check.
std::string quick_hash(const std::string& password) {
  // The library has to be initialised before it hashes. EXPECT is used because ASSERT cannot
  // return from a function with a result; if hashing fails, the hash is empty.
  EXPECT_TRUE(init_password_hashing());
  return hash_password(password, HashCost::lowest).value_or("");
}

std::string base64(std::string_view bytes) {
  // The macro counts the closing NUL as well: the 5 bytes of "alice" need 8 characters plus 1, so
  // 9. The resize below cuts the string back to the 8, or the NUL would end up in the header.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string basic(const std::string& user, const std::string& password) {
  return "Basic " + base64(user + ":" + password);
}

// The admin's password "admin pw", alice's "alice pw" and Max Mustermann's "max pw".
const AccessSettings& protection() {
  // Built on the first call and kept, so that the three Argon2id hashes are made once for all
  // tests. The set is const and shared: a test that wants other passwords changes a copy.
  static const AccessSettings access = [] {
    AccessSettings a;
    a.admin_hash = quick_hash("admin pw");
    a.account_hashes = {{"alice", quick_hash("alice pw")},
                        {"Max Mustermann", quick_hash("max pw")}};
    return a;
  }();
  return access;
}

Settings protected_settings() {
  Settings settings;
  settings.access = protection();
  return settings;
}

// A sender whose texts it holds itself: RequestSender only views them.
struct Sender {
  std::string peer;
  std::string authorization;
  // The result points into this object's strings, so the Sender must outlive the call that uses
  // it. A temporary written in the argument list does, as it lasts until the end of the full
  // expression.
  operator RequestSender() const { return {peer, authorization}; }
};

// Gives the first field whose name matches in exact case. The nullopt for a missing field lets a
// test compare absence in the same way as a value.
std::optional<std::string> header_of(const RouteAnswer& answer, std::string_view name) {
  for (const HeaderField& field : answer.headers) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

const std::string k_challenge = "Basic realm=\"bidwatch\"";
// Loopback is refused by the proxy's address policy: an empty picture at once, no fetch.
const std::string k_proxied = "/proxy/http%3A%2F%2F127.0.0.1%3A9%2Fp.jpg";

struct RouteCase {
  const char* label;
  const char* method;
  std::string target;
  std::string body;
  int unguarded;  // the status without access control
};

// The /api/ edit stands for every route of one account under /api/accounts/<account>/.
const std::vector<RouteCase>& route_cases() {
  // Status lists refer to these rows by position, so a new row needs an entry at the same place in
  // each list of 11. The requests also run from top to bottom on one store: the save that names
  // only alice has to leave the second account there, or the later edit of it would answer 404.
  static const std::vector<RouteCase> cases = {
      {"load alice", "GET", "/load/alice", "", 200},
      {"load Max", "GET", "/load/Max%20Mustermann", "", 200},
      {"save alice", "POST", "/save", R"({"alice":{"queries":{}}})", 200},
      {"proxy", "GET", k_proxied, "", 200},
      {"index", "GET", "/", "", 200},
      {"file", "GET", "/app.js", "", 200},
      {"edit alice", "POST", "/api/accounts/alice/searches/remove", R"({"search":"x"})", 200},
      {"edit Max", "POST", "/api/accounts/Max%20Mustermann/searches/remove", R"({"search":"x"})",
       200},
      {"healthz", "GET", "/healthz", "", 200},
      {"readyz", "GET", "/readyz", "", 503},  // no update cycle in these tests
      {"metrics", "GET", "/metrics", "", 200},
  };
  return cases;
}

// The accounts the edits change: an edit of an unknown account is a 404.
void add_accounts(InProcessRoutes& routes) {
  routes.store().replace_all({{"alice", Account{}}, {"Max Mustermann", Account{}}});
}

struct CredentialCase {
  const char* label;
  std::string authorization;
  std::vector<int> statuses;  // one per route case
};

// Sends each of the 11 credentials to each of the 11 routes, 121 requests in all. A header that
// cannot be read, an unknown user and a wrong password must be indistinguishable by status, which
// is why they share one list.
TEST(AccessTest, EachCredentialGetsWhatItsRuleAdmits) {
  // Without a valid credential the index page, the static file and the two health routes still
  // answer; readyz keeps its own 503. Everything else gives 401.
  const std::vector<int> refused = {401, 401, 401, 401, 200, 200, 401, 401, 200, 503, 401};
  // A right password for the wrong account gives 403 and not 401: here for the other account's
  // load and edit, and for the metrics. The proxy belongs to no account, so any valid credential
  // passes.
  const std::vector<int> as_alice = {200, 403, 200, 200, 200, 200, 200, 403, 200, 503, 403};
  const CredentialCase cases[] = {
      {"none", "", refused},
      {"admin",
       basic("admin", "admin pw"),
       {200, 200, 200, 200, 200, 200, 200, 200, 200, 503, 200}},
      {"alice", basic("alice", "alice pw"), as_alice},
      {"Max",
       basic("Max Mustermann", "max pw"),
       {403, 200, 403, 200, 200, 200, 403, 200, 200, 503, 403}},
      {"admin name, alice's password", basic("admin", "alice pw"), refused},
      {"wrong password", basic("alice", "max pw"), refused},
      {"unknown user", basic("bob", "alice pw"), refused},
      {"not base64", "Basic a*b", refused},
      {"no colon", "Basic " + base64("alice"), refused},
      {"other scheme", "Bearer " + base64("alice:alice pw"), refused},
      {"scheme in small letters", "basic " + base64("alice:alice pw"), as_alice},
  };
  InProcessRoutes routes(protected_settings());
  routes.add_file("index.html", "<p>index</p>");
  routes.add_file("app.js", "app");
  add_accounts(routes);
  int peer = 0;
  for (const CredentialCase& c : cases) {
    for (std::size_t i = 0; i < route_cases().size(); ++i) {
      const RouteCase& r = route_cases()[i];
      // An address of its own per request, so that no case is delayed by the failures of another.
      const std::string address = "192.0.2." + std::to_string(++peer);
      RouteAnswer answer = routes.request(r.method, r.target, r.body, {address, c.authorization});
      EXPECT_EQ(answer.status, c.statuses[i]) << c.label << ", " << r.label;
      // The challenge belongs to the 401 alone. A 403 must not carry it, since the credential was
      // accepted and a browser would ask for a password again.
      EXPECT_EQ(header_of(answer, "WWW-Authenticate"),
                answer.status == 401 ? std::optional(k_challenge) : std::nullopt)
          << c.label << ", " << r.label;
      EXPECT_EQ(answer.delay, milliseconds::zero()) << c.label << ", " << r.label;
    }
  }
}

// With no hash set, the header is not even judged: malformed ones pass as well. All 4 x 6 x 11 =
// 264 requests come from one address on purpose, so that any failure counted by mistake would soon
// show up as a delay.
TEST(AccessTest, WithoutHashesEveryRouteAnswersAsItWouldUnguarded) {
  const std::string credentials[] = {"", basic("admin", "x"), "Basic a*b", "Bearer x"};
  InProcessRoutes routes;
  routes.add_file("index.html", "<p>index</p>");
  routes.add_file("app.js", "app");
  add_accounts(routes);
  for (const std::string& authorization : credentials) {
    for (int round = 0; round < 6; ++round) {  // beyond any count of failures
      for (const RouteCase& r : route_cases()) {
        RouteAnswer answer =
            routes.request(r.method, r.target, r.body, {"192.0.2.1", authorization});
        EXPECT_EQ(answer.status, r.unguarded) << authorization << ", " << r.label;
        EXPECT_TRUE(answer.headers.empty()) << authorization << ", " << r.label;
        EXPECT_EQ(answer.delay, milliseconds::zero()) << authorization << ", " << r.label;
      }
    }
  }
}

// Gives the JSON of one account with a single search and no auctions. The listing goes in as it
// is, so it must not hold characters that JSON escapes.
std::string one_search(const std::string& listing) {
  return R"({"queries":{")" + listing + R"(":{"avg_price":1.0,"auctions":{}}}})";
}

// A save is taken whole or not at all. The test compares what both accounts load before and after
// a refused save, reading as admin because alice may not read the other one.
TEST(AccessTest, SaveNamingAnAccountTheCredentialMayNotChangePutsNothing) {
  InProcessRoutes routes(protected_settings());
  const Sender admin{"192.0.2.1", basic("admin", "admin pw")};
  const Sender alice{"192.0.2.2", basic("alice", "alice pw")};
  const std::string before =
      R"({"alice":)" + one_search("http://m/a") + R"(,"bob":)" + one_search("http://m/b") + "}";
  ASSERT_EQ(routes.request("POST", "/save", before, admin).status, 200);
  const std::string loaded_alice = routes.request("GET", "/load/alice", {}, admin).body;
  const std::string loaded_bob = routes.request("GET", "/load/bob", {}, admin).body;
  // Makes sure the first save arrived. Otherwise the comparisons below could hold between two
  // empty answers and prove nothing.
  ASSERT_NE(loaded_alice.find("http://m/a"), std::string::npos) << loaded_alice;

  const std::string both =
      R"({"alice":)" + one_search("http://m/x") + R"(,"bob":)" + one_search("http://m/y") + "}";
  // Alice may change the first of the two accounts, yet even that part must not be stored: the
  // second name refuses the whole body.
  EXPECT_EQ(routes.request("POST", "/save", both, alice).status, 403);
  EXPECT_EQ(routes.request("GET", "/load/alice", {}, admin).body, loaded_alice);
  EXPECT_EQ(routes.request("GET", "/load/bob", {}, admin).body, loaded_bob);

  // The same change of alice's account, now without the other name, goes through. This shows that
  // the 403 came from the second name and not from the content.
  const std::string own = R"({"alice":)" + one_search("http://m/x") + "}";
  EXPECT_EQ(routes.request("POST", "/save", own, alice).status, 200);
  EXPECT_NE(routes.request("GET", "/load/alice", {}, alice).body.find("http://m/x"),
            std::string::npos);
  EXPECT_EQ(routes.request("POST", "/save", both, admin).status, 200);
  EXPECT_NE(routes.request("GET", "/load/bob", {}, admin).body.find("http://m/y"),
            std::string::npos);
}

// The immediate outcome of a load, its deferred answer waited for.
bool answered_at_once(InProcessRoutes& routes, const Sender& sender) {
  // The callback holds its own share of the promise, so an answer that arrives after the wait has
  // given up still has something to write to.
  auto arrived = std::make_shared<std::promise<void>>();
  auto done = arrived->get_future();
  RouteOutcome outcome = routes.dispatch(
      "GET", "/load/alice", [arrived](Response) { arrived->set_value(); }, sender);
  // Deferred means that the answer comes later through the callback. Waiting for it here matters
  // to the caller: the next call then starts after this check has finished and can find its result
  // remembered.
  if (std::holds_alternative<Deferred>(outcome)) {
    EXPECT_EQ(done.wait_for(seconds(30)), std::future_status::ready);
    return false;
  }
  return true;
}

// A credential that needs a password check gets a deferred answer, a remembered one an answer at
// once. So the first load by alice is deferred and the second is not.
TEST(AccessTest, OnlySuccessfulChecksAreRememberedAndUnknownUsersAreCheckedToo) {
  InProcessRoutes routes(protected_settings());
  const Sender alice{"192.0.2.1", basic("alice", "alice pw")};
  EXPECT_FALSE(answered_at_once(routes, alice));
  EXPECT_TRUE(answered_at_once(routes, alice));
  // A wrong password and an unknown user take an Argon2id check each time, like a right one.
  for (const std::string& authorization : {basic("alice", "nope"), basic("nobody", "alice pw")}) {
    // Two credentials tried twice make 4 failures from this address, one fewer than the 5 that
    // start a delay.
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(answered_at_once(routes, {"192.0.2.2", authorization})) << authorization;
    }
  }
}

// The first load leaves the old password remembered as right. Its 401 after the swap therefore
// shows that replacing the hashes also ends what was remembered under the former set.
TEST(AccessTest, ReplacedHashesHoldForTheNextRequest) {
  InProcessRoutes routes(protected_settings());
  const Sender old_password{"192.0.2.1", basic("alice", "alice pw")};
  const Sender new_password{"192.0.2.1", basic("alice", "new pw")};
  ASSERT_EQ(routes.request("GET", "/load/alice", {}, old_password).status, 200);
  AccessSettings changed = protection();
  changed.account_hashes["alice"] = quick_hash("new pw");
  routes.access().replace(changed);
  EXPECT_EQ(routes.request("GET", "/load/alice", {}, old_password).status, 401);
  EXPECT_EQ(routes.request("GET", "/load/alice", {}, new_password).status, 200);
  // An empty set switches the protection off while the routes are running, so a load with no
  // sender given is admitted.
  routes.access().replace({});
  EXPECT_EQ(routes.request("GET", "/load/alice").status, 200);
}

// Swaps of the hashes while other threads' requests are admitted: each request sees one
// set whole (both admit alice), and the race detector sees the swap ordered.
TEST(AccessTest, ReplacingWhileRequestsAreAdmittedAnswersEachFromOneSet) {
  InProcessRoutes routes(protected_settings());
  AccessSettings other = protection();
  other.admin_hash = quick_hash("other admin pw");
  const Sender alice{"192.0.2.1", basic("alice", "alice pw")};
  std::atomic<bool> replacing{true};
  auto admit_until_done = [&] {
    std::vector<int> statuses;
    // Each thread goes on while the swaps last, but makes at least 20 requests if they are over
    // early and stops at 2000 if they take long.
    for (int i = 0; i < 2000 && (replacing.load() || i < 20); ++i) {
      statuses.push_back(routes.request("GET", "/load/alice", {}, alice).status);
    }
    return statuses;
  };
  auto first = std::async(std::launch::async, admit_until_done);
  auto second = std::async(std::launch::async, admit_until_done);
  // Even rounds put in the other set and odd rounds the usual one. The last round is 39, so the
  // usual set is in force afterwards, and the check at the end relies on that when it signs in
  // with the first admin password.
  for (int i = 0; i < 40; ++i) routes.access().replace(i % 2 == 0 ? other : protection());
  replacing.store(false);
  // The statuses are collected in the threads and judged here, because an ASSERT in a thread's
  // function would leave only that function. get() also waits for the thread to finish.
  for (auto* requests : {&first, &second}) {
    for (int status : requests->get()) ASSERT_EQ(status, 200);
  }
  EXPECT_EQ(
      routes.request("GET", "/load/alice", {}, {"192.0.2.1", basic("admin", "admin pw")}).status,
      200);
}

TEST(AccessTest, AdminRuleAdmitsTheAdminOnly) {
  AccessOptions options;
  options.dummy_cost = HashCost::lowest;
  // Declared before the table and so destroyed after it: the guarded route in the table never
  // outlives its gate.
  AccessGate gate(protection(), options);
  RouteTable table;
  table.add(gate.guard({"metrics", "GET", "/metrics", -1,
                        [](const RouteRequest&, const Reply&) {
                          return RouteOutcome(Response{200, "text/plain", "counts"});
                        }},
                       AccessRule::admin));
  // A valid account that is not the admin gets 403; a missing or wrong credential gets 401. Only
  // the admin's own password reaches the handler.
  const std::pair<std::string, int> cases[] = {
      {"", 401},
      {basic("alice", "alice pw"), 403},
      {basic("admin", "nope"), 401},
      {basic("admin", "admin pw"), 200},
  };
  for (const auto& [authorization, status] : cases) {
    auto arrived = std::make_shared<std::promise<int>>();
    auto answer = arrived->get_future();
    RouteOutcome outcome = table.dispatch("GET", "/metrics", "",
                                          [arrived](Response r) { arrived->set_value(r.status); },
                                          {"192.0.2.1", authorization});
    // An answer given at once does not come through the callback, so it is put into the promise
    // here. Only one of the two ways may set it, since a second set_value throws.
    if (auto* response = std::get_if<Response>(&outcome)) arrived->set_value(response->status);
    ASSERT_EQ(answer.wait_for(seconds(30)), std::future_status::ready) << authorization;
    EXPECT_EQ(answer.get(), status) << authorization;
  }
}

// Runs on a clock that the test moves by hand, so a minute passes without waiting and the delay is
// read as a value.
TEST(AccessTest, FiveFailuresFromAnAddressDelayItsAnswersForTheRestOfTheMinute) {
  auto now = std::make_shared<Clock::time_point>(Clock::time_point() + std::chrono::hours(1));
  AccessOptions options;
  // The lambda copies the pointer, not the time: advancing *now moves the clock that the access
  // control reads, and the value lives as long as anyone uses it.
  options.now = [now] { return *now; };
  InProcessRoutes routes(protected_settings(),
                         {.access = options, .history = nullptr, .dismiss = {}, .alerts = nullptr});
  const std::string attacker = "192.0.2.7";
  const std::string right = basic("alice", "alice pw");
  // Five kinds of failure count alike: wrong passwords, an unknown user and a header that cannot
  // be decoded. The fifth answer itself is still not delayed; the delay begins with the next
  // request.
  for (const std::string& wrong : {basic("alice", "a"), basic("bob", "b"), std::string("Basic *"),
                                   basic("alice", "c"), basic("admin", "d")}) {
    RouteAnswer answer = routes.request("GET", "/load/alice", {}, Sender{attacker, wrong});
    EXPECT_EQ(answer.status, 401) << wrong;
    EXPECT_EQ(answer.delay, milliseconds::zero()) << wrong;
    *now += seconds(1);
  }
  struct Later {
    std::string sender;
    std::string authorization;
    bool delayed;
  };
  // The delay depends on the address and not on the credential: the right password waits too,
  // while another address is not held up. The loop above failed at 0 to 4 s and left the clock at
  // 5 s, where the wrong sign-in of x adds a failure and pushes the one at 0 s out of the latest
  // five.
  const Later later[] = {
      {attacker, right, true},     {attacker, "", true},     {attacker, basic("x", "y"), true},
      {"192.0.2.8", right, false}, {"192.0.2.8", "", false},
  };
  for (const Later& l : later) {
    RouteAnswer answer =
        routes.request("GET", "/load/alice", {}, Sender{l.sender, l.authorization});
    EXPECT_NE(answer.status, 0) << l.sender << " " << l.authorization;
    if (l.delayed) {
      // The length of the delay may vary between 1 and 2 s, so the test checks the bounds and no
      // exact value.
      EXPECT_GE(answer.delay, milliseconds(1000)) << l.authorization;
      EXPECT_LE(answer.delay, milliseconds(2000)) << l.authorization;
    } else {
      EXPECT_EQ(answer.delay, milliseconds::zero()) << l.sender << " " << l.authorization;
    }
  }
  // A static file is answered at once even now.
  EXPECT_EQ(routes.request("GET", "/x.js", {}, Sender{attacker, ""}).delay, milliseconds::zero());
  // The five latest failures were at 1 to 5 s: the delay lasts until 61 s.
  *now += seconds(50);
  // The clock stands at 55 s here, still before the end at 61 s. The right password adds no
  // failure, so asking does not prolong the delay.
  EXPECT_GT(routes.request("GET", "/load/alice", {}, Sender{attacker, right}).delay,
            milliseconds::zero());
  *now += seconds(10);
  // Now at 65 s, past the end: too few failures are left within the last minute to delay anything.
  RouteAnswer after = routes.request("GET", "/load/alice", {}, Sender{attacker, right});
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.delay, milliseconds::zero());
}

TEST(AccessTest, FailureTableIsBoundedAndCountsAnIPv6HostByItsPrefix) {
  const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  // Room for three entries, few enough for the ten addresses below to overflow the table.
  FailureLimiter limiter(3);
  int began = 0;
  for (int i = 1; i <= 5; ++i) {
    // The call returns true just for the failure that starts the delay. Five hosts under one
    // prefix share a count, so only the fifth call does and began ends at 1; counted singly, none
    // of them would reach five.
    began += limiter.count_failure("2001:db8::" + std::to_string(i), start) ? 1 : 0;
  }
  EXPECT_EQ(began, 1);
  // This host never failed itself but shares the prefix of those that did. The next address
  // differs in its fourth group, which makes it another prefix with a count of its own.
  EXPECT_GT(limiter.delay("2001:db8::99", start), milliseconds::zero());
  EXPECT_EQ(limiter.delay("2001:db8:0:1::1", start), milliseconds::zero());
  // Each address fails one second after the one before, which gives the table a clear order of
  // age. From the third on, every new one has to push out an older one, and the prefix from above
  // goes first.
  for (int i = 1; i <= 10; ++i) {
    (void)limiter.count_failure("198.51.100." + std::to_string(i), start + seconds(i));
    EXPECT_LE(limiter.tracked(), 3u);
  }
  // The least recent address went first.
  EXPECT_EQ(limiter.delay("2001:db8::1", start + seconds(10)), milliseconds::zero());
}

// Names are compared byte by byte: a shorter name, a trailing blank or a capital letter makes
// another account. The admin flag admits any name, and so does a null grant.
TEST(AccessTest, MayChangeComparesWholeNames) {
  const AccessGrant alice{false, "alice"};
  const AccessGrant admin{true, ""};
  EXPECT_TRUE(may_change(&alice, "alice"));
  EXPECT_FALSE(may_change(&alice, "alic"));
  EXPECT_FALSE(may_change(&alice, "alice "));
  EXPECT_FALSE(may_change(&alice, "Alice"));
  EXPECT_TRUE(may_change(&admin, "anyone"));
  EXPECT_TRUE(may_change(nullptr, "anyone"));
}

// --- the real server ---------------------------------------------------------------------

std::string authorization_header(const std::string& user, const std::string& password) {
  return "Authorization: " + basic(user, password) + "\r\n";
}

TEST(AccessTest, ServerChallengesAndDelaysOverTheWire) {
  TestService server;
  server.add_file("index.html", "<p>index</p>");
  ASSERT_TRUE(server.start({{"BIDWATCH_ADMIN_PASSWORD_HASH", quick_hash("pw")}}));
  EXPECT_NE(server.output().find("Access control: admin (HTTP Basic)\n"), std::string::npos)
      << server.output();
  // An account that does not exist is challenged like any other. Only the admitted request further
  // down learns that there is nothing to load, from the empty object.
  HttpReply challenged = server.get("/load/x");
  EXPECT_EQ(challenged.status, 401);
  EXPECT_EQ(challenged.header("www-authenticate"), k_challenge);
  EXPECT_EQ(server.get("/").status, 200);
  HttpReply admitted =
      http_request(server.port(), "GET", "/load/x", {}, authorization_header("admin", "pw"));
  EXPECT_EQ(admitted.status, 200);
  EXPECT_EQ(admitted.body, "{}");

  HttpConnection connection(server.port());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(connection.request("GET", "/load/x", {}, authorization_header("admin", "no")).status,
              401);
  }
  auto begin = Clock::now();
  EXPECT_EQ(connection.request("GET", "/load/x", {}, authorization_header("admin", "pw")).status,
            200);
  auto waited = Clock::now() - begin;
  EXPECT_GE(waited, milliseconds(1000));
  // Leaves 3 s above the longest delay of 2 s for the password check and a slow machine, so that
  // only an answer held far too long fails.
  EXPECT_LT(waited, milliseconds(5000));
  EXPECT_TRUE(server.wait_for_output(
      "Access: 5 failed sign-ins within a minute from 127.0.0.1; answers to it wait 1 to 2 s\n",
      seconds(5)))
      << server.output();
}

// The password is taken from the configuration file at the start and again on reload, with the
// same process and port throughout.
TEST(AccessTest, ReloadTakesNewHashesWithoutARestart) {
  TestService server;
  write_file(server.dir().file("bidwatch.toml"),
             "[access.accounts.alice]\npassword_hash = \"" + quick_hash("old") + "\"\n");
  ASSERT_TRUE(server.start());
  auto load = [&](const std::string& password) {
    return http_request(server.port(), "GET", "/load/alice", {},
                        authorization_header("alice", password))
        .status;
  };
  EXPECT_EQ(load("old"), 200);
  write_file(server.dir().file("bidwatch.toml"),
             "[access.accounts.alice]\npassword_hash = \"" + quick_hash("new") + "\"\n");
  server.service().reload();
  // Waits for the printed line and does not assume that the hashes are in force when reload()
  // returns. Without it, the next load could still be judged by the old ones.
  ASSERT_TRUE(server.wait_for_output(
      "access control (1 account) applied; nothing needs a restart\n", seconds(10)))
      << server.output();
  EXPECT_EQ(load("old"), 401);
  EXPECT_EQ(load("new"), 200);
}

}  // namespace
}  // namespace bidwatch::test
