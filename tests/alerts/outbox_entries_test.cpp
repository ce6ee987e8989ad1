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
  auto db = Database::open(dir.file("bidwatch.db"), Database::Access::read_only);
  ASSERT_TRUE(db) << db.error();
  for (const char* table : {"alert_outbox", "alert_held"}) {
    auto count = db->prepare(std::string("SELECT count(*) FROM ") + table);
    ASSERT_TRUE(count) << count.error();
    ASSERT_EQ(count->step(), Statement::Step::row);
    EXPECT_EQ(count->integer(0), 1) << table;
  }
}

}  // namespace
}  // namespace bidwatch
