/*
 * Checks the picture proxy: which addresses it fetches, what it answers when a fetch fails, and
 * how its pool limits and queues fetches. A FakeMarket plays the remote side and counts hits by
 * path, so a test can tell a refused address from a failed fetch. The pool tests hold the market's
 * answers at a Gate, which keeps slots occupied for as long as the test needs, and collect
 * deferred answers in Replies. Objects used by running fetches must outlive the pool, and the gate
 * must open before the pool is destroyed, so the order of the local declarations matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/limits.hpp"
#include "server/proxy_route.hpp"
#include "server/route_table.hpp"
#include "support/captured_output.hpp"
#include "support/fake_market.hpp"
#include "support/in_process_routes.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// A PNG signature and bytes that no text decoding would leave alone.
// Bytes like a PNG's start, NUL bytes among them (the final one too), then text.
constexpr char k_png_head[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x80";
// The explicit length keeps the NUL bytes. Built from the pointer alone, the string would stop
// after the eight bytes before the first NUL.
const std::string k_png = std::string(k_png_head, sizeof k_png_head) + "tail";

FakeResponse picture(std::string type, std::string body) {
  FakeResponse response;
  response.content_type = std::move(type);
  response.body = std::move(body);
  return response;
}

// Waits, bounded, until `done` holds.
template <class Condition>
bool wait_until(Condition done, std::chrono::milliseconds limit) {
  // The condition is tried before the clock is looked at, so one that already holds succeeds even
  // with a limit of zero. It runs on the calling thread every 10 ms and must do its own locking
  // for shared data.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Settings whose marketplace is `market`, so that the proxy may fetch from it.
Settings with_market(const FakeMarket& market) {
  Settings settings;
  settings.market.market_base = market.base();
  return settings;
}

// Settings that let the proxy fetch from any address, loopback included.
Settings with_private_addresses() {
  Settings settings;
  settings.market.allow_private_addresses = true;
  return settings;
}

// Routes whose settings name one fake market as the marketplace, beside a second market on
// loopback that the proxy must refuse.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    market_.serve("/img.png", picture("image/png", k_png));
    market_.serve("/gone", FakeResponse::html("<p>gone</p>", 404));
    market_.serve("/dir/name", picture("image/gif", "slash inside"));
    // One byte more than the body limit, the smallest size that must be refused.
    market_.serve("/huge.jpg", picture("image/jpeg", std::string(k_max_body_bytes + 1, 'x')));
  }

  // Takes the piece already encoded, so that tests can send double, partial or broken encodings.
  RouteAnswer proxy(const std::string& encoded) { return routes_.get("/proxy/" + encoded); }

  FakeMarket market_;
  FakeMarket elsewhere_;  // on loopback too, but not the marketplace
  // Must stay below market_: members are initialised in the order of declaration, and this one
  // reads the market's base address.
  InProcessRoutes routes_{with_market(market_)};
};

TEST_F(ProxyTest, PassesRemoteBytesOnAsJpeg) {
  const std::string once = percent_encode(market_.url("/img.png"));
  struct Case {
    std::string label;
    std::string piece;
    std::string body;
  };
  // Whatever the remote side does, the answer is 200 with type image/jpeg; a fetch that is refused
  // or fails shows as an empty body. A remote error page is passed on like a picture. The piece
  // may be encoded once or twice, and a query after it is not part of the address.
  const Case cases[] = {
      {"once encoded", once, k_png},
      {"twice encoded", percent_encode(once), k_png},
      {"query after the piece", once + "?size=big", k_png},
      {"remote 404 page", percent_encode(market_.url("/gone")), "<p>gone</p>"},
      {"own escape inside", percent_encode(market_.url("/dir%2Fname")), "slash inside"},
      {"larger than 16 MiB", percent_encode(market_.url("/huge.jpg")), ""},
      {"closed port", percent_encode(closed_port_url("/x.png")), ""},
      {"unresolvable host", percent_encode("http://no-such-host.invalid/x.png"), ""},
      {"file scheme", percent_encode("file:///etc/hostname"), ""},
      {"no scheme", percent_encode("just text"), ""},
      {"stray percent", percent_encode(market_.url("/img.png")) + "%", ""},
      {"loopback, not the marketplace", percent_encode(elsewhere_.url("/img.png")), ""},
  };
  std::vector<RouteAnswer> replies;
  CapturedOutput log = capture_output([&] {
    for (const Case& c : cases) replies.push_back(proxy(c.piece));
  });
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(replies[i].status, 200);
    EXPECT_EQ(replies[i].content_type, "image/jpeg");
    EXPECT_EQ(replies[i].body, cases[i].body);
  }
  // The three rows that fetch this picture are the once encoded, the twice encoded and the one
  // with a query. The row with the stray percent must not reach the market.
  EXPECT_EQ(market_.hits("/img.png"), 3u);
  EXPECT_EQ(market_.hits("/dir/name"), 1u);
  // An empty answer alone could also come from a failed fetch; zero hits show that no request was
  // made.
  EXPECT_EQ(elsewhere_.hits("/img.png"), 0u);
  EXPECT_EQ(log.out.find("WARN"), std::string::npos) << log.out;
}

TEST_F(ProxyTest, InvalidUtf8PieceIsNotFoundWithWarning) {
  RouteAnswer reply;
  // Unlike an address that can't be fetched, a piece that does not decode to text gets 404 instead
  // of an empty picture.
  CapturedOutput log = capture_output([&] { reply = proxy("%FF"); });
  EXPECT_EQ(reply.status, 404);
  EXPECT_NE(log.out.find("WARN Path parameter `url` is not valid UTF-8 once decoded: %FF"),
            std::string::npos)
      << log.out;
}

TEST_F(ProxyTest, AddressWithAControlCharacterIsRefusedUnfetched) {
  // The NUL is appended as a string of length one, because a literal would end at it and add
  // nothing.
  const std::string at_nul = market_.url("/img.png") + std::string(1, '\0') + "x";
  // The second piece is encoded twice, so its NUL appears only after the second decoding and must
  // be caught there as well.
  const std::string cases[] = {
      percent_encode(at_nul),
      percent_encode(percent_encode(at_nul)),
      percent_encode(market_.url("/img.png") + "\x1F"),
      percent_encode(market_.url("/img.png") + "\x7F"),
      percent_encode(market_.url("/img.png") + "\r\nX-Evil: 1"),
      percent_encode(market_.url("/img.png\t")),
  };
  for (const std::string& piece : cases) {
    RouteAnswer reply;
    CapturedOutput log = capture_output([&] { reply = proxy(piece); });
    EXPECT_EQ(reply.status, 400) << piece;
    // The warning repeats the piece as it was sent, still encoded, so the control character itself
    // does not get into the log.
    EXPECT_NE(
        log.out.find("WARN Path parameter `url` holds a control character once decoded: " + piece),
        std::string::npos)
        << log.out;
  }
  // The market does serve this path, so zero hits show that the refusal comes before the fetch.
  EXPECT_EQ(market_.hits("/img.png"), 0u);
}

// Holds the fake marketplace's answers until it lets them through, one at a time or all
// at once, and counts the answers it holds.
class Gate {
 public:
  // Waits for a pass, at most a minute.
  void pass() {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so the peak includes an answer that has just arrived.
    most_held_ = std::max(most_held_, ++held_);
    // The wait releases the mutex, so other answers can arrive meanwhile. After a minute the
    // answer goes on without a pass, which lets a failing test end.
    opened_.wait_for(lock, std::chrono::minutes(1), [this] { return open_ || passes_ > 0; });
    // A pass is used up only while the gate is shut. After a timeout there may be none left, and
    // the count must not drop below zero.
    if (!open_ && passes_ > 0) --passes_;
    --held_;
  }
  // Wakes everyone although one may go: the first to get the mutex takes the pass and the others
  // find none and wait again. A pass given before an answer arrives is kept for it.
  void let_one_through() {
    std::lock_guard lock(mutex_);
    ++passes_;
    opened_.notify_all();
  }
  // Opening is final, as nothing shuts the gate again; later answers go straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Counts answers waiting at this moment, whereas most_held keeps the highest count reached and
  // does not fall.
  [[nodiscard]] int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  [[nodiscard]] int most_held() {
    std::lock_guard lock(mutex_);
    return most_held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int passes_ = 0;     // guarded by mutex_
  bool open_ = false;  // guarded by mutex_
  int held_ = 0;       // guarded by mutex_
  int most_held_ = 0;  // guarded by mutex_
};

// The answers of deferred requests, as they arrive from the pool's threads.
class Replies {
 public:
  // The index ties an answer to its request, whatever order the answers come in. The callback
  // keeps a pointer to this object, which must therefore outlive the pool that calls it.
  Reply reply_for(std::size_t index) {
    return [this, index](Response response) {
      RouteAnswer answer = answer_of(std::move(response));
      std::lock_guard lock(mutex_);
      answers_[index] = std::move(answer);
    };
  }
  // Returns a copy, so a test can walk through the answers while more are still arriving.
  [[nodiscard]] std::map<std::size_t, RouteAnswer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::size_t, RouteAnswer> answers_;  // guarded by mutex_
};

// A fake marketplace whose answers wait at a gate, each one naming the path it answers.
struct GatedMarket {
  GatedMarket() {
    // The handler holds its own share of the gate. Since the body repeats the requested path, an
    // answer delivered to the wrong request can be noticed.
    market.handle([gate = gate](const FakeRequest& request) {
      gate->pass();
      return std::optional<FakeResponse>(picture("image/png", request.target));
    });
  }
  // Each index gets its own path, so the hits of a path tell whether that one request was fetched.
  std::string held(std::size_t i) { return "/held/" + std::to_string(i); }
  std::string proxy_target(std::size_t i) {
    return "/proxy/" + percent_encode(market.url(held(i)));
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  FakeMarket market;
};

// Opens the gate when it goes, so that fetches still running end before the pool does.
struct OpenAtEnd {
  std::shared_ptr<Gate> gate;
  ~OpenAtEnd() { gate->open(); }
};

// The answer a client gets when the proxy has no picture to pass on, including requests that were
// turned away or waited too long.
bool is_empty_picture(const RouteAnswer& answer) {
  return answer.status == 200 && answer.content_type == "image/jpeg" && answer.body.empty();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ProxyPoolTest, RunsAtMost64FetchesAndStartsTheWaitingOnesInOrder) {
  // Two more than there are slots: one to take the slot that comes free, and one to show that it
  // still waits.
  constexpr std::size_t k_requests = k_max_proxy_fetches + 2;
  GatedMarket remote;
  // Adds up the hits of the requests from the first index up to, but not including, the second.
  auto fetched = [&](std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += remote.market.hits(remote.held(i));
    return n;
  };
  // Declared before the routes and so destroyed after them, as their threads may still deliver
  // answers here.
  Replies replies;
  // The fake market is on loopback, which the proxy refuses unless it is the marketplace or
  // private addresses are allowed.
  InProcessRoutes routes(with_private_addresses());
  // Declared last, so it goes first, also when an ASSERT leaves the test early. Fetches stuck at
  // the gate would otherwise hold up the pool's end.
  OpenAtEnd open_at_end{remote.gate};

  for (std::size_t i = 0; i < k_requests; ++i) {
    RouteOutcome outcome = routes.dispatch("GET", remote.proxy_target(i), replies.reply_for(i));
    // A deferred outcome means that the request was accepted and its answer will come through the
    // callback.
    ASSERT_TRUE(std::holds_alternative<Deferred>(outcome)) << i;
  }
  ASSERT_TRUE(wait_until([&] { return fetched(0, k_max_proxy_fetches) == k_max_proxy_fetches; },
                         seconds(30)))
      << fetched(0, k_max_proxy_fetches);
  // The two beyond the limit wait while every slot is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fetched(k_max_proxy_fetches, k_requests), 0u);
  EXPECT_EQ(remote.gate->held(), static_cast<int>(k_max_proxy_fetches));

  // One slot comes free: the first waiting request takes it, the second still waits.
  remote.gate->let_one_through();
  EXPECT_TRUE(wait_until([&] { return remote.market.hits(remote.held(k_max_proxy_fetches)) == 1; },
                         seconds(30)));
  // That something does not happen can only be shown by giving it time: a second fetch started too
  // early would reach the market during this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(remote.market.hits(remote.held(k_max_proxy_fetches + 1)), 0u);

  remote.gate->open();
  ASSERT_TRUE(wait_until([&] { return replies.answers().size() == k_requests; }, seconds(30)))
      << replies.answers().size();
  for (const auto& [i, answer] : replies.answers()) EXPECT_EQ(answer.body, remote.held(i)) << i;
  // Taken over the whole run, so it also covers the moment after the gate opened, when waiting
  // requests took over freed slots.
  EXPECT_EQ(remote.gate->most_held(), static_cast<int>(k_max_proxy_fetches));
}

TEST(ProxyPoolTest, RequestsBeyondTheQueueAreAnsweredEmptyAtOnce) {
  // Every slot and every place in the queue; the next request finds no room.
  constexpr std::size_t k_taken = k_max_proxy_fetches + k_max_waiting_fetches;
  constexpr std::size_t k_turned_away = 5;
  GatedMarket remote;
  Replies replies;
  // Time in seconds as the route sees it, moved by hand. The pool is not given this clock, so
  // moving it does not make queued requests expire.
  auto fake_now = std::make_shared<std::atomic<std::int64_t>>(0);  // seconds
  // Waits long enough that none of the queued requests runs out of time on a busy machine.
  FetchPool pool(k_max_proxy_fetches, k_max_waiting_fetches, std::chrono::minutes(5));
  RouteTable table;
  table.add(proxy_route(pool, AddressPolicy::open(), [fake_now] {
    return std::chrono::steady_clock::time_point(seconds(fake_now->load()));
  }));
  OpenAtEnd open_at_end{remote.gate};
  auto dispatch = [&](std::size_t i) {
    return table.dispatch("GET", remote.proxy_target(i), {}, replies.reply_for(i));
  };

  for (std::size_t i = 0; i < k_taken; ++i) {
    ASSERT_TRUE(std::holds_alternative<Deferred>(dispatch(i))) << i;
  }
  // Waits until each slot is occupied at the gate, so that the requests sent next meet a pool that
  // is full and can't drain.
  ASSERT_TRUE(
      wait_until([&] { return remote.gate->held() == int{k_max_proxy_fetches}; }, seconds(30)))
      << remote.gate->held();
  std::vector<RouteOutcome> outcomes;
  CapturedOutput log = capture_output([&] {
    // The first of these five is logged at once as 1 request, and the other four are counted
    // silently. After the clock moves by 61 seconds, the sixth brings a line for 4 + 1 = 5
    // requests.
    for (std::size_t i = k_taken; i < k_taken + k_turned_away; ++i) outcomes.push_back(dispatch(i));
    // A minute later the next line counts the requests since the first.
    *fake_now += 61;
    outcomes.push_back(dispatch(k_taken + k_turned_away));
  });

  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // The outcome must hold the response itself: a request that is turned away is answered during
    // dispatch, not later by a pool thread.
    auto* response = std::get_if<Response>(&outcomes[i]);
    ASSERT_NE(response, nullptr) << i;
    EXPECT_TRUE(is_empty_picture(answer_of(std::move(*response)))) << i;
    EXPECT_EQ(remote.market.hits(remote.held(k_taken + i)), 0u) << i;
  }
  // The gate is still shut, so no accepted request can be done, and those turned away must not use
  // the callback as well.
  EXPECT_TRUE(replies.answers().empty());
  EXPECT_EQ(count_of(log.out, "WARN Proxy: "), 2u) << log.out;
  EXPECT_NE(log.out.find("WARN Proxy: 1 request answered with an empty picture"), std::string::npos)
      << log.out;
  EXPECT_NE(log.out.find("WARN Proxy: 5 requests answered with an empty picture"),
            std::string::npos)
      << log.out;

  // The queued requests are still fetched, in their turn.
  remote.gate->open();
  // Counts just the accepted requests, as those turned away got their answers from dispatch.
  ASSERT_TRUE(wait_until([&] { return replies.answers().size() == k_taken; }, seconds(30)))
      << replies.answers().size();
  for (const auto& [i, answer] : replies.answers()) EXPECT_EQ(answer.body, remote.held(i)) << i;
}

TEST(ProxyPoolTest, RequestsWaitingTooLongForASlotAreAnsweredEmpty) {
  constexpr std::chrono::milliseconds k_max_wait{300};
  constexpr std::size_t k_late = 3;
  GatedMarket remote;
  Replies replies;
  // The queue has room for the late requests, so the short wait, not a full queue, is what ends
  // them.
  FetchPool pool(k_max_proxy_fetches, k_max_waiting_fetches, k_max_wait);
  RouteTable table;
  table.add(proxy_route(pool, AddressPolicy::open()));
  OpenAtEnd open_at_end{remote.gate};
  auto dispatch = [&](std::size_t i) {
    return table.dispatch("GET", remote.proxy_target(i), {}, replies.reply_for(i));
  };

  // Takes up every slot first, with the gate shut, so that later requests have to queue.
  for (std::size_t i = 0; i < k_max_proxy_fetches; ++i) {
    ASSERT_TRUE(std::holds_alternative<Deferred>(dispatch(i))) << i;
  }
  ASSERT_TRUE(
      wait_until([&] { return remote.gate->held() == int{k_max_proxy_fetches}; }, seconds(30)))
      << remote.gate->held();
  // Read before the late requests are sent, so the time measured can't come out shorter than their
  // wait in the queue.
  auto posted = std::chrono::steady_clock::now();
  bool answered = false;
  CapturedOutput log = capture_output([&] {
    for (std::size_t i = k_max_proxy_fetches; i < k_max_proxy_fetches + k_late; ++i) {
      // The outcome is dropped on purpose, as the answers are expected through the callback.
      static_cast<void>(dispatch(i));
    }
    answered = wait_until([&] { return replies.answers().size() == k_late; }, seconds(30));
  });
  auto waited = std::chrono::steady_clock::now() - posted;

  ASSERT_TRUE(answered) << replies.answers().size();
  EXPECT_GE(waited, k_max_wait);
  // Generous for a busy machine, yet well under the minute after which the gate lets answers go by
  // itself.
  EXPECT_LT(waited, seconds(10));
  for (const auto& [i, answer] : replies.answers()) {
    // The answers so far must belong to the late requests; those holding the slots have none yet.
    EXPECT_GE(i, k_max_proxy_fetches);
    EXPECT_TRUE(is_empty_picture(answer)) << i;
    EXPECT_EQ(remote.market.hits(remote.held(i)), 0u) << i;
  }
  // The slots are still held, so the late requests were answered without one coming free.
  EXPECT_EQ(remote.gate->held(), int{k_max_proxy_fetches});
  // Three requests expire close together and share one line instead of logging one each.
  EXPECT_EQ(count_of(log.out, "WARN Proxy: "), 1u) << log.out;
}

TEST(ProxyResponsivenessTest, LoadIsAnsweredWhileFetchesHang) {
  // Far more than the two workers set below: if a fetch kept a worker busy, two of these would be
  // enough to delay the load.
  constexpr int k_hanging = 40;
  FakeMarket market;
  FakeResponse slow = picture("image/png", "late");
  // Three seconds leave time for the load to be sent and answered while the fetches are still
  // open.
  slow.delay_before_headers = std::chrono::seconds(3);
  market.serve("/slow.png", slow);
  TestService server;
  ASSERT_TRUE(
      server.start({{"BIDWATCH_WORKERS", "2"}, {"BIDWATCH_ALLOW_PRIVATE_ADDRESSES", "true"}}));

  std::atomic<int> completed{0};
  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  const std::string target = "/proxy/" + percent_encode(market.url("/slow.png"));
  for (int i = 0; i < k_hanging; ++i) {
    clients.emplace_back([&] {
      HttpReply reply = http_request(server.port(), "GET", target);
      ++completed;
      if (reply.status == 200 && reply.body == "late") ++right;
    });
  }
  // The result is not looked at, because the check below fails with the actual number if the wait
  // runs out.
  wait_until([&] { return market.hits("/slow.png") >= std::size_t{k_hanging}; }, seconds(30));
  EXPECT_EQ(market.hits("/slow.png"), static_cast<std::size_t>(k_hanging));
  HttpReply load = server.get("/load/x");
  // Read straight after the load is answered. Zero means that none of the hanging requests had
  // finished by then, so the load did not wait for them.
  int completed_at_load = completed;
  // The clients use the counters and the server by reference, so they are joined before the final
  // count is read and before those objects go.
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(load.body, "{}");
  EXPECT_EQ(completed_at_load, 0);
  EXPECT_EQ(right, k_hanging);
}

}  // namespace
}  // namespace bidwatch::test
