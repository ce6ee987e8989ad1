#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/pacing_settings.hpp"
#include "cycle/search_schedule.hpp"
#include "history/final_ratios.hpp"
#include "history/history_reads.hpp"
#include "history/history_writer.hpp"
#include "history/sqlite.hpp"

namespace bidwatch {

// The history database's file, in the working directory.
inline constexpr const char* k_history_file = "bidwatch.db";

// How long the end of the program waits for the history's queue to be written.
inline constexpr std::chrono::seconds k_history_close_limit{5};

// How long a request waits for the writer's commit of its change before it answers that
// bidwatch.db is held up: longer than a transaction that waits out the busy timeout on each
// of a refresh's, a pruning step's and its own.
inline constexpr std::chrono::milliseconds k_history_commit_wait{10'000};

// What the service learns beside the accounts file, in an SQLite database: every auction a
// refresh saw, its price changes, its end and final price, each search's last check, and
// what users said (search names, dismissed auctions, check intervals). One writer thread
// writes it (see HistoryWriter); reads go through read-only connections of their own. Search
// names, dismissed auctions and check intervals are also kept in memory, so that a refresh
// or a request reads them without the disk. All members are safe to call from any thread.
class SideStore {
 public:
  // Opens the database at `path` (created when missing) in write-ahead-log mode with
  // synchronous=NORMAL, brings its schema forward and loads names, dismissed auctions and
  // check intervals. The writer prunes what `retention` says (history_days, sold_days) by
  // `clock`. A request waits `commit_wait` for the commit of its change (commit_wait()).
  // The error is one line why it cannot be used.
  static Result<std::unique_ptr<SideStore>, std::string> open(
      const std::string& path, UnixClock clock = system_unix_seconds,
      const RetentionSettings& retention = {},
      std::chrono::milliseconds commit_wait = k_history_commit_wait);
  ~SideStore();
  SideStore(const SideStore&) = delete;
  SideStore& operator=(const SideStore&) = delete;

  // Remembers `auctions` of `search` of `account` as dismissed: the refresh of that account
  // leaves their listing rows out from now on. Written by the writer thread; each change
  // below gives the commit of what it queued for the writer.
  HistoryCommit dismiss(const std::string& account, const std::string& search,
                        const std::vector<std::string>& auctions);
  // Forgets that dismissal: the auction comes back with the account's next refresh.
  HistoryCommit undismiss(const std::string& account, const std::string& search,
                          const std::string& auction);
  // The dismissed auctions of `account`, per search, as the refresh filters with. Kept in
  // memory (loaded at start, changed by dismiss/undismiss): a refresh never waits on disk.
  [[nodiscard]] DismissedAuctions dismissed(const std::string& account) const;

  // Names `search` of `account`; no name or an empty one takes the name away.
  HistoryCommit set_search_name(const std::string& account, const std::string& search,
                                const std::optional<std::string>& name);
  // The names of the searches of `account`, by search address.
  [[nodiscard]] std::unordered_map<std::string, std::string> search_names(
      const std::string& account) const;

  // Sets how often the listing of `search` of `account` is fetched, in the schedule at once
  // and, when that changed it, in the database through the writer.
  HistoryCommit set_search_interval(const std::string& account, const std::string& search,
                                    SearchInterval interval);
  // The check intervals as set, with when each listing was last fetched since the start.
  [[nodiscard]] SearchSchedule& schedule() { return schedule_; }
  [[nodiscard]] const SearchSchedule& schedule() const { return schedule_; }

  // Changes what `account` keeps of the auction at `auction` as `edit` says, stamped with
  // the clock's now; an entry left with nothing is taken away. An auction it does not watch
  // yet gets an entry only when `may_add`: none, and nothing changed, otherwise. Written
  // by the writer thread.
  std::optional<HistoryCommit> edit_watch(const std::string& account, const std::string& auction,
                                          const WatchEdit& edit, bool may_add);
  // The auctions `account` watches with what it keeps of each, by auction address. Kept in
  // memory, as the names are.
  [[nodiscard]] std::unordered_map<std::string, WatchEntry> watchlist(
      const std::string& account) const;

  // Sets the token of the calendar feed of `account` (its hash only), revoking the one
  // before; no token takes it away. Kept in memory, as the names are, and written by the
  // writer thread.
  HistoryCommit set_calendar_token(const std::string& account,
                                   const std::optional<CalendarToken>& token);
  // The token of the calendar feed of `account`; none when it has none.
  [[nodiscard]] std::optional<CalendarToken> calendar_token(const std::string& account) const;

  // `account` (of that name) refreshed on `market`, its dismissed auctions left out; what
  // the refresh saw goes to the writer as one change.
  [[nodiscard]] Account refresh(const std::string& name, const Account& account,
                                const Marketplace& market);

  // The history of each of `searches` of `account`, in that order, on one read connection.
  // The error is SQLite's.
  [[nodiscard]] Result<std::vector<SearchHistory>, std::string> search_histories(
      const std::string& account, const std::vector<std::string>& searches) const;
  // The final-price ratios (final_ratios.hpp) of each of `searches` of `account`, in that
  // order, from the auctions sold in the last 90 days: one query per search, on one read
  // connection. The error is SQLite's.
  [[nodiscard]] Result<std::vector<FinalRatios>, std::string> final_ratios_of(
      const std::string& account, const std::vector<std::string>& searches) const;
  // The history of one auction (see read_auction_history).
  [[nodiscard]] Result<std::optional<AuctionHistory>, std::string> auction_history(
      const std::string& account, const std::string& url,
      const std::optional<std::string>& search) const;

  // HistoryWriter::flush, close and wait_for_prune_passes.
  bool flush(std::chrono::milliseconds limit) { return writer_->flush(limit); }
  bool close(std::chrono::milliseconds limit) { return writer_->close(limit); }
  bool wait_for_prune_passes(std::uint64_t passes, std::chrono::milliseconds limit) {
    return writer_->wait_for_prune_passes(passes, limit);
  }

  // The moment by the clock the store was opened with, as its reads take it.
  [[nodiscard]] std::int64_t now() const { return clock_(); }

  [[nodiscard]] const HistoryWriter& writer() const { return *writer_; }

  // How long a request waits for the commit of its change.
  [[nodiscard]] std::chrono::milliseconds commit_wait() const { return commit_wait_; }

 private:
  // What users said of one account. Never changed once shared: a change makes a new one.
  struct AccountNotes {
    DismissedAuctions dismissed;
    std::unordered_map<std::string, std::string> names;
    std::unordered_map<std::string, WatchEntry> watched;
    std::optional<CalendarToken> calendar{};
  };
  using Notes = std::unordered_map<std::string, std::shared_ptr<const AccountNotes>>;

  SideStore(std::string path, UnixClock clock, Notes notes, std::unique_ptr<HistoryWriter> writer,
            std::chrono::milliseconds commit_wait);

  [[nodiscard]] std::shared_ptr<const AccountNotes> notes_of(const std::string& account) const;
  // Puts the notes of `account` that `change` makes of the current ones.
  template <class Change>
  void change_notes(const std::string& account, Change change);
  // Runs `read` on a read-only connection of the pool (opened when none is idle).
  template <class Read>
  auto with_reader(Read read) const -> decltype(read(std::declval<Database&>()));

  const std::string path_;
  const UnixClock clock_;
  const std::chrono::milliseconds commit_wait_;

  mutable std::mutex notes_mutex_;  // held for a pointer copy or swap only
  Notes notes_;                     // guarded by notes_mutex_
  std::mutex change_mutex_;         // one change of the notes or the intervals at a time

  SearchSchedule schedule_;

  mutable std::mutex readers_mutex_;
  mutable std::vector<Database> idle_readers_;  // guarded by readers_mutex_

  std::unique_ptr<HistoryWriter> writer_;
};

}  // namespace bidwatch
