// The dispatcher's channels side by side: each channel sends from a worker of its own, so
// one that hangs delays no other, and each keeps its queue's order over failed tries and a
// restart. Through the real sender to receivers on 127.0.0.1; the clock is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_dispatcher.hpp"
#include "alerts/curl_alert_sender.hpp"
#include "net/address_policy.hpp"
#include "support/dispatcher_on_store.hpp"
#include "support/fake_market.hpp"
#include "support/fake_receiver.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_start = 1'700'000'000;
const std::string k_item = "http://m/item/";

AlertEvent found(const std::string& account, const std::string& id,
                 EventKind kind = EventKind::new_auction) {
  AlertEvent event;
  event.kind = kind;
  event.rule_id = 1;
  event.account = account;
  event.search = "http://m/list";
  event.auction = k_item + id;
  event.description = "Stuhl " + id;
  event.price = 10.0f;
  return event;
}

// The auction ids of the webhook bodies `requests` carry, in the order they came.
std::vector<std::string> auctions_of(const std::vector<test::FakeRequest>& requests) {
  std::vector<std::string> ids;
  for (const test::FakeRequest& request : requests) {
    const auto json = boost::json::parse(request.body).as_object();
    ids.emplace_back(std::string(json.at("auction").as_string()).substr(k_item.size()));
  }
  return ids;
}

// `ids` each after `prefix`.
std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) out.push_back(prefix + id);
  return out;
}

// Waits, at most ten seconds, until `done()`.
template <typename Done>
[[nodiscard]] bool eventually(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

class ChannelDeliveryTest : public testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override {
    hang_.reset();  // ends the hanging request, so that the stop does not wait for it
    dispatcher_.reset();
  }

  // Opens the store and the dispatcher, as a start of the program does.
  void open() {
    test::open_dispatcher(
        path_, sender_, metrics_, [this] { return now_.load(); }, store_, dispatcher_);
  }

  void add_webhook(const std::string& account, const std::string& url) {
    AlertChannel channel;
    channel.account = account;
    channel.kind = ChannelKind::webhook;
    channel.address = url;
    ASSERT_TRUE(store_->add_channel(channel));
  }

  // The requests of `target` at the receiver.
  [[nodiscard]] std::vector<test::FakeRequest> requests_of(const std::string& target) const {
    std::vector<test::FakeRequest> out;
    for (test::FakeRequest& request : receiver_.requests()) {
      if (request.target == target) out.push_back(std::move(request));
    }
    return out;
  }

  void pass(const std::string& account, std::vector<AlertEvent> events) {
    dispatcher_->hand_on(account, {std::move(events), {}});
    dispatcher_->take_handed();
    dispatcher_->send_due();
  }

  [[nodiscard]] std::uint64_t webhooks_sent() const {
    return metrics_.alerts_sent[static_cast<std::size_t>(ChannelKind::webhook)].load();
  }
  [[nodiscard]] std::uint64_t webhooks_failed() const {
    return metrics_.alerts_failed[static_cast<std::size_t>(ChannelKind::webhook)].load();
  }

  test::TempDir dir_;
  const std::string path_ = dir_.file("bidwatch.db");
  std::atomic<std::int64_t> now_{k_start};
  ProcessMetrics metrics_;
  test::FakeReceiver receiver_;
  // Takes each request and answers none (until it stops).
  std::unique_ptr<test::FakeMarket> hang_ = std::make_unique<test::FakeMarket>();
  CurlAlertSender sender_{SmtpSettings{}, AddressPolicy::open(), SendLimits{2s, 30s}};
  std::unique_ptr<AlertStore> store_;
  std::unique_ptr<AlertDispatcher> dispatcher_;
};

TEST_F(ChannelDeliveryTest, HangingChannelDelaysNoOther) {
  test::FakeResponse never;
  never.delay_before_headers = 1h;
  hang_->serve("/hang", never);
  add_webhook("alice", hang_->url("/hang"));
  add_webhook("alice", receiver_.url("/alice"));
  add_webhook("bob", receiver_.url("/bob"));
  dispatcher_->start([] { return std::make_shared<const StoreMap>(); }, 10ms);

  dispatcher_->hand_on("alice", {{found("alice", "a1")}, {}});
  ASSERT_TRUE(eventually([&] { return hang_->hits("/hang") == 1; }));
  dispatcher_->hand_on("bob", {{found("bob", "b1")}, {}});
  ASSERT_TRUE(eventually([&] { return requests_of("/alice").size() == 1; }));
  ASSERT_TRUE(eventually([&] { return requests_of("/bob").size() == 1; }));

  // Later alerts of both accounts, due while the first send still hangs.
  now_ += 90;
  dispatcher_->hand_on("alice", {{found("alice", "a2", EventKind::ended)}, {}});
  dispatcher_->hand_on("bob", {{found("bob", "b2", EventKind::ended)}, {}});
  ASSERT_TRUE(eventually([&] { return requests_of("/alice").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return requests_of("/bob").size() == 2; }));
  EXPECT_EQ(auctions_of(requests_of("/alice")), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(auctions_of(requests_of("/bob")), (std::vector<std::string>{"b1", "b2"}));
  // The receiver has the requests before the sender counts its answer.
  EXPECT_TRUE(eventually([&] { return webhooks_sent() == 4u; })) << webhooks_sent();
  EXPECT_EQ(webhooks_failed(), 0u) << "the hanging send has not ended yet";
  EXPECT_EQ(hang_->hits("/hang"), 1u) << "its later alert waits behind the one that hangs";
}

TEST_F(ChannelDeliveryTest, ChannelKeepsItsOrderOverFailedTriesAndARestart) {
  struct Case {
    const char* name;
    bool restart;  // the program ends after the first failed try
  };
  for (const Case& one : {Case{"failing twice", false}, Case{"restarted", true}}) {
    SCOPED_TRACE(one.name);
    const std::string account = one.restart ? "bob" : "alice";
    const std::string target = "/" + account;
    // An event is taken once whichever account finds it: each account its own auctions.
    const auto lot = [&](const char* id) { return found(account, account + id); };
    add_webhook(account, receiver_.url(target));
    receiver_.fail_next(2);

    pass(account, {lot("1"), lot("2"), lot("3")});
    if (one.restart) {
      ASSERT_NO_FATAL_FAILURE(open());
    }
    // Taken while the head waits for its next try: it goes out after the head.
    now_ += 10;
    pass(account, {lot("4")});
    now_ += k_first_retry_seconds;
    pass(account, {lot("5")});
    now_ += retry_delay(2);
    dispatcher_->send_due();

    EXPECT_EQ(auctions_of(requests_of(target)),
              prefixed(account, {"1", "1", "1", "2", "3", "4", "5"}));
    auto next = store_->next_due();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(*next) << "the outbox is empty";
  }
}

// Holds every send until released; counts the sends held at once.
class HoldingSender final : public AlertSender {
 public:
  Status send(const AlertChannel& /*channel*/, const Alert& /*alert*/) override {
    std::unique_lock lock(mutex_);
    ++holding_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --holding_;
    ++sent_;
    return {};
  }
  // Waits, at most ten seconds, until `count` sends are held at once.
  [[nodiscard]] bool holds(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return holding_ == count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  [[nodiscard]] std::size_t sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t holding_ = 0;  // guarded by mutex_
  std::size_t sent_ = 0;     // guarded by mutex_
  bool released_ = false;    // guarded by mutex_
};

TEST(ChannelWorkersTest, SlowChannelsSendSideBySideAndStopAfterTheirSend) {
  test::TempDir dir;
  auto store = AlertStore::open(dir.file("bidwatch.db"));
  ASSERT_TRUE(store) << store.error();
  HoldingSender sender;
  ProcessMetrics metrics;
  auto dispatcher = AlertDispatcher::open(**store, sender, metrics, [] { return k_start; });
  ASSERT_TRUE(dispatcher) << dispatcher.error();
  const std::vector<std::string> accounts = {"alice", "bob", "carol"};
  for (const std::string& account : accounts) {
    AlertChannel channel;
    channel.account = account;
    channel.kind = ChannelKind::ntfy;
    channel.address = "https://ntfy.example/" + account;
    ASSERT_TRUE((*store)->add_channel(channel));
  }
  (*dispatcher)->start([] { return std::make_shared<const StoreMap>(); }, 10ms);
  for (const std::string& account : accounts) {
    (*dispatcher)
        ->hand_on(account, {{found(account, account + "1"), found(account, account + "2")}, {}});
  }

  // Every channel is in its first send at once: a stop now waits for one send's time.
  const bool side_by_side = sender.holds(accounts.size());
  std::thread stopping([&] { (*dispatcher)->stop(); });
  sender.release();
  stopping.join();
  EXPECT_TRUE(side_by_side);
  EXPECT_GE(sender.sent(), accounts.size());
  auto heads = (*store)->heads();
  ASSERT_TRUE(heads) << heads.error();
  std::size_t waiting = 0;
  for (const ChannelHead& head : *heads) {
    auto queue = (*store)->queue_of(head.channel, 10);
    ASSERT_TRUE(queue) << queue.error();
    waiting += queue->size();
  }
  EXPECT_EQ(waiting + sender.sent(), 2 * accounts.size())
      << "what was not sent stays in the outbox";
}

}  // namespace
}  // namespace bidwatch
