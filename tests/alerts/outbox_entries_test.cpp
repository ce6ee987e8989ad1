#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alerts/alert_store.hpp"
#include "history/sqlite.hpp"
#include "support/dispatcher_on_store.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_now = 1'700'000'000;

std::vector<std::string> auctions_of(const std::vector<OutboxEntry>& entries) {
  std::vector<std::string> auctions;
  for (const OutboxEntry& entry : entries) auctions.push_back(entry.alert.events.at(0).auction);
  return auctions;
}

std::int64_t rows_of(const std::string& path, const std::string& table) {
  auto db = Database::open(path, Database::Access::read_only);
  if (!db) return -1;
  auto count = db->prepare("SELECT count(*) FROM " + table);
  if (!count || count->step() != Statement::Step::row) return -1;
  return count->integer(0);
}

// An alert store of its own on bidwatch.db in a temporary directory, alice's ntfy channels
// added by add_channel().
class OutboxEntriesTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = AlertStore::open(path_);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(opened).value();
  }

  AlertChannel add_channel() {
    AlertChannel channel;
    channel.account = "alice";
    channel.kind = ChannelKind::ntfy;
    channel.address = "https://ntfy.example/alice";
    auto added = store_->add_channel(channel);
    EXPECT_TRUE(added) << added.error();
    return added ? *added : channel;
  }

  test::TempDir dir_;
  const std::string path_ = dir_.file("bidwatch.db");
  std::unique_ptr<AlertStore> store_;
};

// Entries are read back whole from the outbox and from what a channel holds; one whose
// alert no longer reads (written by another version, say) is left out and removed, and the
// others still come.
TEST_F(OutboxEntriesTest, UnreadableEntriesAreLeftOutAndRemoved) {
  const AlertChannel added = add_channel();
  const std::vector<AlertChannel> channels = {added};
  for (const char* id : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(store_->take("alice", {test::found(id)}, channels, k_now));
  }
  auto queued = store_->queue_of(added.id, 10);
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 4u);
  ASSERT_TRUE(store_->retry_later(queued->at(0), 2, k_now + 60, "answered 503"));
  ASSERT_TRUE(store_->hold(queued->at(2)));
  ASSERT_TRUE(store_->hold(queued->at(3)));
  {
    auto db = Database::open(path_, Database::Access::read_write);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->run_script(
        "UPDATE alert_outbox SET alert = 'x' WHERE id = " + std::to_string(queued->at(1).id) +
        ";"
        "UPDATE alert_held SET alert = '{' WHERE id = " +
        std::to_string(queued->at(3).id) + ";"));
  }

  for (int pass = 0; pass < 2; ++pass) {  // the second: nothing unreadable is left
    auto outbox = store_->queue_of(added.id, 10);
    ASSERT_TRUE(outbox) << outbox.error();
    EXPECT_EQ(auctions_of(*outbox), std::vector<std::string>{test::item("a")}) << pass;
    ASSERT_EQ(outbox->size(), 1u);
    EXPECT_EQ(outbox->at(0).attempts, 2);
    EXPECT_EQ(outbox->at(0).first_try, queued->at(0).first_try);
    EXPECT_EQ(outbox->at(0).next_try, k_now + 60);
    auto held = store_->held(added.id);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(auctions_of(*held), std::vector<std::string>{test::item("c")}) << pass;
  }
  for (const char* table : {"alert_outbox", "alert_held"}) {
    EXPECT_EQ(rows_of(path_, table), 1) << table;
  }
}

// A channel removed takes what waits for it along: its outbox, what it holds, what it sent.
TEST_F(OutboxEntriesTest, RemovedChannelTakesItsEntriesAlong) {
  const AlertChannel kept = add_channel();
  const AlertChannel gone = add_channel();
  const std::vector<AlertChannel> channels = {kept, gone};
  ASSERT_TRUE(store_->take("alice", {test::found("a"), test::found("b")}, channels, k_now));
  auto queued = store_->queue_of(gone.id, 10);
  ASSERT_TRUE(queued && queued->size() == 2);
  ASSERT_TRUE(store_->hold(queued->at(0)));

  auto wrong_account = store_->remove_channel("bob", gone.id);
  ASSERT_TRUE(wrong_account) << wrong_account.error();
  EXPECT_FALSE(*wrong_account);
  auto removed = store_->remove_channel("alice", gone.id);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(store_->channels("alice")->size(), 1u);
  EXPECT_EQ(rows_of(path_, "alert_outbox WHERE channel = " + std::to_string(gone.id)), 0);
  EXPECT_EQ(rows_of(path_, "alert_held"), 0);
  EXPECT_EQ(rows_of(path_, "alert_sent WHERE channel = " + std::to_string(gone.id)), 0);
  EXPECT_EQ(rows_of(path_, "alert_outbox"), 2) << "the other channel's";
}

}  // namespace
}  // namespace bidwatch
