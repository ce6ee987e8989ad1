#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

// Entries are read back whole from the outbox and from what a channel holds; one whose
// alert no longer reads (written by another version, say) is left out and removed, and the
// others still come.
TEST(OutboxEntriesTest, UnreadableEntriesAreLeftOutAndRemoved) {
  test::TempDir dir;
  auto store = AlertStore::open(dir.file("bidwatch.db"));
  ASSERT_TRUE(store) << store.error();
  AlertChannel channel;
  channel.account = "alice";
  channel.kind = ChannelKind::ntfy;
  channel.address = "https://ntfy.example/alice";
  auto added = (*store)->add_channel(channel);
  ASSERT_TRUE(added) << added.error();
  const std::vector<AlertChannel> channels = {*added};
  for (const char* id : {"a", "b", "c", "d"}) {
    ASSERT_TRUE((*store)->take("alice", {test::found(id)}, channels, k_now));
  }
  auto queued = (*store)->queue_of(added->id, 10);
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 4u);
  ASSERT_TRUE((*store)->retry_later(queued->at(0), 2, k_now + 60, "answered 503"));
  ASSERT_TRUE((*store)->hold(queued->at(2)));
  ASSERT_TRUE((*store)->hold(queued->at(3)));
  {
    auto db = Database::open(dir.file("bidwatch.db"), Database::Access::read_write);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->run_script(
        "UPDATE alert_outbox SET alert = 'x' WHERE id = " + std::to_string(queued->at(1).id) +
        ";"
        "UPDATE alert_held SET alert = '{' WHERE id = " +
        std::to_string(queued->at(3).id) + ";"));
  }

  for (int pass = 0; pass < 2; ++pass) {  // the second: nothing unreadable is left
    auto outbox = (*store)->queue_of(added->id, 10);
    ASSERT_TRUE(outbox) << outbox.error();
    EXPECT_EQ(auctions_of(*outbox), std::vector<std::string>{test::item("a")}) << pass;
    ASSERT_EQ(outbox->size(), 1u);
    EXPECT_EQ(outbox->at(0).attempts, 2);
    EXPECT_EQ(outbox->at(0).first_try, queued->at(0).first_try);
    EXPECT_EQ(outbox->at(0).next_try, k_now + 60);
    auto held = (*store)->held(added->id);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(auctions_of(*held), std::vector<std::string>{test::item("c")}) << pass;
  }
  for (const char* table : {"alert_outbox", "alert_held"}) {
    EXPECT_EQ(rows_of(dir.file("bidwatch.db"), table), 1) << table;
  }
}

// A channel removed takes what waits for it along: its outbox, what it holds, what it sent.
TEST(OutboxEntriesTest, RemovedChannelTakesItsEntriesAlong) {
  test::TempDir dir;
  auto store = AlertStore::open(dir.file("bidwatch.db"));
  ASSERT_TRUE(store) << store.error();
  AlertChannel channel;
  channel.account = "alice";
  channel.kind = ChannelKind::ntfy;
  channel.address = "https://ntfy.example/alice";
  auto kept = (*store)->add_channel(channel);
  auto gone = (*store)->add_channel(channel);
  ASSERT_TRUE(kept && gone);
  const std::vector<AlertChannel> channels = {*kept, *gone};
  ASSERT_TRUE((*store)->take("alice", {test::found("a"), test::found("b")}, channels, k_now));
  auto queued = (*store)->queue_of(gone->id, 10);
  ASSERT_TRUE(queued && queued->size() == 2);
  ASSERT_TRUE((*store)->hold(queued->at(0)));

  auto wrong_account = (*store)->remove_channel("bob", gone->id);
  ASSERT_TRUE(wrong_account) << wrong_account.error();
  EXPECT_FALSE(*wrong_account);
  auto removed = (*store)->remove_channel("alice", gone->id);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_EQ((*store)->channels("alice")->size(), 1u);
  const std::string path = dir.file("bidwatch.db");
  EXPECT_EQ(rows_of(path, "alert_outbox WHERE channel = " + std::to_string(gone->id)), 0);
  EXPECT_EQ(rows_of(path, "alert_held"), 0);
  EXPECT_EQ(rows_of(path, "alert_sent WHERE channel = " + std::to_string(gone->id)), 0);
  EXPECT_EQ(rows_of(path, "alert_outbox"), 2) << "the other channel's";
}

}  // namespace
}  // namespace bidwatch
