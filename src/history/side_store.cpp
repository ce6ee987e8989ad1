/*
 * Serves user notes from memory and history from SQLite. Opening a store brings the schema
 * forward, loads the notes into immutable per-account snapshots, and only then gives the writable
 * connection to the writer. A change of the notes publishes a new snapshot first and queues the
 * matching write after it, so readers see it before it is on disk. A refresh filters with one
 * snapshot and queues what it saw as a single batch, while history queries borrow read-only
 * connections from a small pool. Where both locks are needed, change_mutex_ is taken before
 * notes_mutex_.
 */
#include "history/side_store.hpp"

#include <utility>

#include "history/schema.hpp"

namespace bidwatch {
namespace {

// Read connections kept open for the next request; more may be open at once.
constexpr std::size_t k_idle_readers = 4;

// What one refresh saw, gathered for the writer.
class Gathered {
 public:
  // Keeps a reference to `clock`, not a copy, so the clock must outlive this object; refresh()
  // passes the store's own member.
  Gathered(std::string account, const UnixClock& clock) : clock_(clock) {
    batch_.account = std::move(account);
  }

  // Both callbacks capture `this`, so the object must stay where it is until the refresh is done
  // with them. The clock is read before the lock is taken: with callbacks on several threads,
  // entries may stand in the batch slightly out of time order.
  RefreshObserver observer() {
    return {[this](const std::string& search, const ListingCheck& check) {
              const std::int64_t at = clock_();
              std::lock_guard lock(mutex_);
              batch_.listings.push_back({search, check, at});
            },
            [this](const std::string& search, const Auction& auction) {
              const std::int64_t at = clock_();
              std::lock_guard lock(mutex_);
              batch_.auctions.push_back({search, auction.url, auction.desc, auction.price,
                                         auction.timestamp, auction.is_price_final, at});
            }};
  }

  // Moves the batch out, account name included, so it is meant to be called once, after the last
  // callback has run.
  RefreshBatch take() {
    std::lock_guard lock(mutex_);
    return std::move(batch_);
  }

 private:
  const UnixClock& clock_;
  std::mutex mutex_;
  RefreshBatch batch_;  // guarded by mutex_
};

// Errors come back without the path; open() puts it in front.
Result<Database, std::string> open_writable(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_write);
  if (!db) return db.error();
  // SQLite may open a write-protected file read-only although writing was asked for, so a
  // successful open alone does not prove that the file can be written.
  if (db->read_only()) return std::string("the file is read-only");
  auto mode = db->prepare("PRAGMA journal_mode = WAL");
  if (!mode) return mode.error();
  if (mode->step() != Statement::Step::row) return db->error_message();
  if (const std::string got = mode->text(0); got != "wal") {
    return "write-ahead logging is not available (journal mode " + got + ")";
  }
  mode->reset();
  // This setting belongs to the connection, not to the file, so it has to be made on the very
  // connection that the writer gets.
  if (Status set = db->run_script("PRAGMA synchronous = NORMAL"); !set) return set.message();
  return db;
}

template <class Add>
Status read_rows(Database& db, std::string_view sql, Add add) {
  auto statement = db.prepare(sql);
  if (!statement) return Status::error(statement.error());
  return each_row(db, *statement, std::move(add));
}

}  // namespace

Result<std::unique_ptr<SideStore>, std::string> SideStore::open(
    const std::string& path, UnixClock clock, const RetentionSettings& retention,
    std::chrono::milliseconds commit_wait) {
  auto db = open_writable(path);
  if (!db) return path + ": " + db.error();
  // Must come before the reads below: a new or older file lacks some of the tables they select
  // from.
  if (Status migrated = migrate(*db, history_migrations()); !migrated) {
    return path + ": " + migrated.message();
  }

  std::unordered_map<std::string, AccountNotes> loaded;
  // `read` carries the first failure through the loads that follow: each runs only if those before
  // it succeeded, and one check at the end reports the error.
  Status read = read_rows(
      *db, "SELECT account, search, auction FROM dismissed",
      [&](Statement& row) { loaded[row.text(0)].dismissed[row.text(1)].insert(row.text(2)); });
  if (read) {
    read = read_rows(*db, "SELECT account, search, name FROM search_name",
                     [&](Statement& row) { loaded[row.text(0)].names[row.text(1)] = row.text(2); });
  }
  if (read) {
    read = read_rows(*db, "SELECT account, auction, starred, note, max_price, set_at FROM watched",
                     [&](Statement& row) {
                       WatchEntry entry{.starred = row.integer(2) != 0, .note = row.text(3)};
                       // A NULL limit leaves max_price unset, which keeps "no limit" apart from a
                       // limit of 0.
                       if (!row.is_null(4)) entry.max_price = static_cast<float>(row.real(4));
                       entry.set_at = row.integer(5);
                       loaded[row.text(0)].watched[row.text(1)] = std::move(entry);
                     });
  }
  if (read) {
    read = read_rows(*db, "SELECT account, hash, made_at FROM calendar_token", [&](Statement& row) {
      loaded[row.text(0)].calendar = CalendarToken{row.text(1), row.integer(2)};
    });
  }
  // Collected here first because the schedule they belong in is a member of the store, which is
  // not built yet.
  std::vector<SearchScheduling> intervals;
  if (read) {
    read = read_rows(*db, "SELECT account, search, interval FROM search_interval",
                     [&](Statement& row) {
                       // The table's check admits only names this build knows.
                       if (auto interval = interval_named(row.text(2))) {
                         intervals.push_back({row.text(0), row.text(1), *interval});
                       }
                     });
  }
  if (!read) return path + ": " + read.message();
  // A reader is opened once here, so that a file readers cannot open is found at start.
  if (auto reader = Database::open(path, Database::Access::read_only); !reader) {
    return path + ": " + reader.error();
  }
  // The connection moves to the writer here, so everything this function reads through `db` has to
  // be read before this line.
  auto writer = HistoryWriter::start(std::move(db).value(), k_max_queued_observations,
                                     HistoryPruning{.retention = retention, .clock = clock});
  if (!writer) return path + ": " + writer.error();

  Notes notes;
  for (auto& [account, account_notes] : loaded) {
    notes.emplace(account, std::make_shared<const AccountNotes>(std::move(account_notes)));
  }
  // The constructor is private, which std::make_unique cannot reach, hence the plain `new`.
  auto store = std::unique_ptr<SideStore>(new SideStore(path, std::move(clock), std::move(notes),
                                                        std::move(writer).value(), commit_wait));
  for (const SearchScheduling& set : intervals) {
    // Goes to the schedule directly: set_search_interval() would queue a write for each value just
    // read from the database.
    store->schedule_.set_interval(set.account, set.search, set.interval);
  }
  return store;
}

// writer_ is the last member declared and so the first destroyed, while the other members still
// exist.
SideStore::SideStore(std::string path, UnixClock clock, Notes notes,
                     std::unique_ptr<HistoryWriter> writer, std::chrono::milliseconds commit_wait)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      commit_wait_(commit_wait),
      notes_(std::move(notes)),
      writer_(std::move(writer)) {}

SideStore::~SideStore() = default;

// Gives null for an account without notes, which callers treat as empty notes. The returned
// pointer keeps its snapshot alive and unchanged even if a newer one is published meanwhile.
std::shared_ptr<const SideStore::AccountNotes> SideStore::notes_of(
    const std::string& account) const {
  std::lock_guard lock(notes_mutex_);
  auto found = notes_.find(account);
  return found == notes_.end() ? nullptr : found->second;
}

// Copies the current notes, lets `change` edit the copy, then publishes it. `change` runs with
// change_mutex_ held, so it must not call a method that takes that mutex. If it throws, the old
// notes stay in place.
template <class Change>
void SideStore::change_notes(const std::string& account, Change change) {
  std::lock_guard changing(change_mutex_);
  // The copy is made outside notes_mutex_: readers wait for a pointer swap only.
  auto current = notes_of(account);
  auto next = std::make_shared<AccountNotes>(current ? *current : AccountNotes{});
  change(*next);
  std::lock_guard lock(notes_mutex_);
  notes_[account] = std::move(next);
}

HistoryCommit SideStore::dismiss(const std::string& account, const std::string& search,
                                 const std::vector<std::string>& auctions) {
  // Nothing to dismiss means no new snapshot and no queued write; the caller gets a commit that
  // has already succeeded.
  if (auctions.empty()) return HistoryCommit::settled(true);
  change_notes(account, [&](AccountNotes& notes) {
    notes.dismissed[search].insert(auctions.begin(), auctions.end());
  });
  return writer_->submit(Dismissal{account, search, auctions, true});
}

HistoryCommit SideStore::undismiss(const std::string& account, const std::string& search,
                                   const std::string& auction) {
  change_notes(account, [&](AccountNotes& notes) {
    auto found = notes.dismissed.find(search);
    if (found == notes.dismissed.end()) return;
    found->second.erase(auction);
    // The search's entry goes with its last auction, so no empty sets pile up in the notes.
    if (found->second.empty()) notes.dismissed.erase(found);
  });
  // Queued even when memory held no such dismissal; the early return above leaves only the lambda.
  return writer_->submit(Dismissal{account, search, {auction}, false});
}

DismissedAuctions SideStore::dismissed(const std::string& account) const {
  auto notes = notes_of(account);
  return notes ? notes->dismissed : DismissedAuctions{};
}

HistoryCommit SideStore::set_search_name(const std::string& account, const std::string& search,
                                         const std::optional<std::string>& name) {
  // An empty name becomes no name here, so that memory and the writer both treat it as a removal.
  std::optional<std::string> given = name && !name->empty() ? name : std::nullopt;
  change_notes(account, [&](AccountNotes& notes) {
    if (given) {
      notes.names[search] = *given;
    } else {
      notes.names.erase(search);
    }
  });
  return writer_->submit(SearchNaming{account, search, std::move(given)});
}

std::unordered_map<std::string, std::string> SideStore::search_names(
    const std::string& account) const {
  auto notes = notes_of(account);
  return notes ? notes->names : std::unordered_map<std::string, std::string>{};
}

HistoryCommit SideStore::set_search_interval(const std::string& account, const std::string& search,
                                             SearchInterval interval) {
  // Held until queued, so that the writer gets two changes in the order the schedule did.
  std::lock_guard changing(change_mutex_);
  // False means that the schedule already had this interval, so there is nothing to write.
  if (!schedule_.set_interval(account, search, interval)) return HistoryCommit::settled(true);
  return writer_->submit(SearchScheduling{account, search, interval});
}

std::optional<HistoryCommit> SideStore::edit_watch(const std::string& account,
                                                   const std::string& auction,
                                                   const WatchEdit& edit, bool may_add) {
  // Held until queued, so that the writer gets two changes in the order the notes did, and
  // so that two edits of one entry each see the other's.
  std::lock_guard changing(change_mutex_);
  auto current = notes_of(account);
  // Points into the snapshot held by `current`, which must stay in scope as long as `known` is
  // used.
  const WatchEntry* known = nullptr;
  if (current) {
    auto found = current->watched.find(auction);
    if (found != current->watched.end()) known = &found->second;
  }
  // Leaves before anything is published or queued, so a refused edit has no effect.
  if (known == nullptr && !may_add) return std::nullopt;
  WatchEntry entry = known ? *known : WatchEntry{};
  edit.apply_to(entry);
  entry.set_at = clock_();
  std::optional<WatchEntry> kept;
  // `kept` without a value stands for removal, both in the new snapshot and in the change queued
  // for the writer.
  if (!entry.empty()) kept = entry;
  // Built by hand rather than through change_notes(), which would lock change_mutex_ a second
  // time; a std::mutex is not recursive.
  auto next = std::make_shared<AccountNotes>(current ? *current : AccountNotes{});
  if (kept) {
    next->watched[auction] = *kept;
  } else {
    next->watched.erase(auction);
  }
  {
    // Only the swap is done under this lock. It is released before the change is queued, so
    // readers never wait on the writer's queue.
    std::lock_guard lock(notes_mutex_);
    notes_[account] = std::move(next);
  }
  return writer_->submit(Watching{account, auction, std::move(kept)});
}

std::unordered_map<std::string, WatchEntry> SideStore::watchlist(const std::string& account) const {
  auto notes = notes_of(account);
  return notes ? notes->watched : std::unordered_map<std::string, WatchEntry>{};
}

HistoryCommit SideStore::set_calendar_token(const std::string& account,
                                            const std::optional<CalendarToken>& token) {
  // Held until queued, so that the writer gets two changes in the order the notes did.
  std::lock_guard changing(change_mutex_);
  auto current = notes_of(account);
  auto next = std::make_shared<AccountNotes>(current ? *current : AccountNotes{});
  // A missing token overwrites the old one too, so setting and revoking take the same path.
  next->calendar = token;
  {
    std::lock_guard lock(notes_mutex_);
    notes_[account] = std::move(next);
  }
  return writer_->submit(CalendarTokening{account, token});
}

std::optional<CalendarToken> SideStore::calendar_token(const std::string& account) const {
  auto notes = notes_of(account);
  return notes ? notes->calendar : std::nullopt;
}

Account SideStore::refresh(const std::string& name, const Account& account,
                           const Marketplace& market) {
  // A named const object rather than a temporary: both branches of the conditional below are then
  // const lvalues of one type, and it yields a reference instead of copying the dismissed sets.
  static const DismissedAuctions k_none;
  auto notes = notes_of(name);  // held for the whole refresh: the sets are not copied
  Gathered gathered(name, clock_);
  Account refreshed =
      refresh_account(account, market, notes ? notes->dismissed : k_none, gathered.observer());
  // The commit is not waited for, so a slow disk does not hold up the refresh through its result.
  // The batch is taken only after refresh_account() has returned.
  writer_->submit(gathered.take());
  return refreshed;
}

// The pool lock is held only to take a connection out or put it back, so reads on different
// connections can run at the same time. `read` may be run twice and has to build its result afresh
// each time.
template <class Read>
auto SideStore::with_reader(Read read) const -> decltype(read(std::declval<Database&>())) {
  std::optional<Database> reader;
  {
    std::lock_guard lock(readers_mutex_);
    if (!idle_readers_.empty()) {
      reader.emplace(std::move(idle_readers_.back()));
      idle_readers_.pop_back();
    }
  }
  // Has to be noted before the next block, which fills `reader` in either case. Only a pooled
  // connection earns a second try; a failure on a freshly opened one is returned as it is.
  const bool was_idle = reader.has_value();
  if (!reader) {
    auto opened = Database::open(path_, Database::Access::read_only);
    if (!opened) return opened.error();
    reader.emplace(std::move(opened).value());
  }
  auto result = read(*reader);
  if (!result && was_idle) {
    // A connection kept from before may have seen the file change under it (an outside
    // session, a lost lock): it is dropped, and the read is tried once on a new one.
    auto opened = Database::open(path_, Database::Access::read_only);
    // If no new connection can be had, the caller gets the error of the read itself.
    if (!opened) return result;
    reader.emplace(std::move(opened).value());
    result = read(*reader);
  }
  if (!result) return result;  // a failed connection is not kept for the next request
  std::lock_guard lock(readers_mutex_);
  // With five reads at once, four connections go back and the fifth is dropped. The lock is
  // declared after `reader` and so is released before that connection is destroyed.
  if (idle_readers_.size() < k_idle_readers) idle_readers_.push_back(std::move(*reader));
  return result;
}

Result<std::vector<SearchHistory>, std::string> SideStore::search_histories(
    const std::string& account, const std::vector<std::string>& searches) const {
  // Taken once, so that every search is read against the same moment, also when the read is
  // repeated.
  const std::int64_t now = clock_();
  return with_reader([&](Database& db) -> Result<std::vector<SearchHistory>, std::string> {
    std::vector<SearchHistory> histories;
    histories.reserve(searches.size());
    for (const std::string& search : searches) {
      auto history = read_search_history(db, account, search, now);
      // One failing search fails the whole call, so a result has exactly one entry per requested
      // search.
      if (!history) return history.error();
      histories.push_back(std::move(history).value());
    }
    return histories;
  });
}

Result<std::vector<FinalRatios>, std::string> SideStore::final_ratios_of(
    const std::string& account, const std::vector<std::string>& searches) const {
  constexpr std::int64_t k_ninety_days = std::int64_t{90} * 24 * 60 * 60;
  // 90 days are 7,776,000 seconds: at a clock of 1,700,000,000 the window starts at 1,692,224,000.
  const std::int64_t since = clock_() - k_ninety_days;
  return with_reader([&](Database& db) -> Result<std::vector<FinalRatios>, std::string> {
    std::vector<FinalRatios> all;
    all.reserve(searches.size());
    for (const std::string& search : searches) {
      auto ratios = read_final_ratios(db, account, search, since);
      if (!ratios) return ratios.error();
      all.push_back(std::move(ratios).value());
    }
    return all;
  });
}

Result<std::optional<AuctionHistory>, std::string> SideStore::auction_history(
    const std::string& account, const std::string& url,
    const std::optional<std::string>& search) const {
  // An empty optional inside a successful result is an answer, not an error, so it does not set
  // off the retry in with_reader().
  return with_reader([&](Database& db) { return read_auction_history(db, account, url, search); });
}

}  // namespace bidwatch
