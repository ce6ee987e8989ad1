#include "store/store.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

#include "records/json_writer.hpp"

namespace bidwatch {

namespace {

// A shared pointer that threads read and replace, under a lock of its own that is held for
// nothing but the pointer's copy.
template <class T>
class GuardedPointer {
 public:
  [[nodiscard]] std::shared_ptr<const T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Puts `next` in and gives back what it replaced.
  std::shared_ptr<const T> exchange(std::shared_ptr<const T> next) {
    std::lock_guard lock(mutex_);
    value_.swap(next);
    return next;
  }

  // Puts `next` in unless a value is there already; gives back the value kept.
  std::shared_ptr<const T> set_once(std::shared_ptr<const T> next) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(next);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace

// The load body of one put, encoded by the first load. Loads that come first at the same
// time may each encode it; all of them answer the one kept.
class LoadBodyCache {
 public:
  [[nodiscard]] std::shared_ptr<const std::string> get(const Account& account) const {
    if (auto body = body_.load()) return body;
    return body_.set_once(std::make_shared<const std::string>(to_compact_json(account.queries)));
  }

 private:
  mutable GuardedPointer<std::string> body_;
};

// The slots of the accounts, each swapped on its own, and the index of their names. Slots
// are only added and never move: snapshots read them without the lock, up to the count
// they saw. Everything else happens under the store's lock.
class AccountStore::Table {
 public:
  struct Slot {
    std::string name;  // set before the slot is counted, never changed
    GuardedPointer<StoredAccount> stored;
  };

  // The slot of `name`; null when there is none.
  [[nodiscard]] Slot* find(std::string_view name) const {
    auto found = index_.find(name);
    return found == index_.end() ? nullptr : found->second;
  }

  // Adds a slot for the new name `name` holding `stored`; readers see it from now on.
  void add(std::string name, std::shared_ptr<const StoredAccount> stored) {
    const std::size_t i = count_.load(std::memory_order_relaxed);
    const auto [segment, offset] = position_of(i);
    // A new segment is as large as all before it: amortized, a slot per put.
    if (!segments_[segment]) segments_[segment] = std::make_unique<Slot[]>(segment_size(segment));
    Slot& slot = segments_[segment][offset];
    slot.name = std::move(name);
    slot.stored.exchange(std::move(stored));
    index_.emplace(slot.name, &slot);
    count_.store(i + 1, std::memory_order_release);
  }

  void reserve(std::size_t accounts) { index_.reserve(accounts); }

  [[nodiscard]] std::size_t size() const { return count_.load(std::memory_order_acquire); }

  // Calls `visit` on each slot counted when the call began; without the lock.
  template <class Visit>
  void for_each(Visit visit) const {
    const std::size_t count = size();
    std::size_t first = 0;
    for (std::size_t segment = 0; first < count; ++segment) {
      const std::size_t in_segment = std::min(segment_size(segment), count - first);
      const Slot* slots = segments_[segment].get();
      for (std::size_t i = 0; i < in_segment; ++i) visit(slots[i]);
      first += in_segment;
    }
  }

 private:
  // Segment s holds k_first_segment << s slots.
  static constexpr std::size_t k_first_segment = 64;
  static constexpr std::size_t k_segments = 48;

  static std::size_t segment_size(std::size_t segment) { return k_first_segment << segment; }

  static std::pair<std::size_t, std::size_t> position_of(std::size_t slot) {
    const std::size_t segment =
        static_cast<std::size_t>(std::bit_width(slot / k_first_segment + 1)) - 1;
    return {segment, slot - k_first_segment * ((std::size_t{1} << segment) - 1)};
  }

  std::array<std::unique_ptr<Slot[]>, k_segments> segments_{};
  std::atomic<std::size_t> count_{0};
  std::unordered_map<std::string_view, Slot*> index_;  // keys: the slots' names
};

namespace {

// A snapshot read slot by slot is read again this often, then under the lock.
constexpr int k_snapshot_attempts = 3;

// A put of `account`: the account and its load body in one block, freed together.
std::shared_ptr<StoredAccount> stored_of(Account account, std::uint64_t generation) {
  struct Put {
    Account account;
    LoadBodyCache load_cache;
  };
  auto put = std::make_shared<Put>();
  put->account = std::move(account);
  auto stored = std::make_shared<StoredAccount>();
  stored->account = std::shared_ptr<const Account>(put, &put->account);
  stored->generation = generation;
  stored->load_cache = std::shared_ptr<const LoadBodyCache>(put, &put->load_cache);
  return stored;
}

}  // namespace

std::shared_ptr<const std::string> load_body(const StoredAccount& stored) {
  if (!stored.load_cache) {
    return std::make_shared<const std::string>(to_compact_json(stored.account->queries));
  }
  return stored.load_cache->get(*stored.account);
}

AccountStore::AccountStore() : table_(std::make_shared<Table>()) {}

// Sink parameters: the accounts are moved out of them (clang-tidy misses moves of
// structured bindings).
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void AccountStore::replace_all(AccountMap accounts) {
  auto next = std::make_shared<Table>();
  next->reserve(accounts.size());
  for (auto& [name, account] : accounts) next->add(name, stored_of(std::move(account), 0));
  std::shared_ptr<Table> old;  // released after the lock, where its accounts may be destroyed
  std::lock_guard lock(mutex_);
  old = std::exchange(table_, std::move(next));
}

std::optional<StoreSnapshot> AccountStore::try_snapshot() const {
  std::shared_ptr<const Table> table;
  std::uint64_t puts_of_several = 0;
  {
    std::lock_guard lock(mutex_);
    table = table_;
    puts_of_several = puts_of_several_.load();
  }
  auto map = std::make_shared<StoreMap>();
  map->reserve(table->size());
  table->for_each([&](const Table::Slot& slot) { map->emplace(slot.name, *slot.stored.load()); });
  // A put of several accounts swaps its slots after the count is bumped: a slot read here
  // as it put it makes the count read here differ.
  if (puts_of_several_.load() != puts_of_several) return std::nullopt;
  return map;
}

StoreSnapshot AccountStore::snapshot() const {
  for (int attempt = 0; attempt < k_snapshot_attempts; ++attempt) {
    if (auto snapshot = try_snapshot()) return std::move(*snapshot);
  }
  // Puts of several accounts kept coming: the slots are read while they wait.
  auto map = std::make_shared<StoreMap>();
  std::lock_guard lock(mutex_);
  map->reserve(table_->size());
  table_->for_each([&](const Table::Slot& slot) { map->emplace(slot.name, *slot.stored.load()); });
  return map;
}

std::shared_ptr<const StoredAccount> AccountStore::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const Table::Slot* slot = table_->find(name);
  if (slot == nullptr) return nullptr;
  return slot->stored.load();
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void AccountStore::put_saved(AccountMap accounts) {
  std::vector<std::pair<std::string, std::shared_ptr<StoredAccount>>> received;
  received.reserve(accounts.size());
  for (auto& [name, account] : accounts) {
    received.emplace_back(name, stored_of(std::move(account), 0));
  }
  std::vector<std::shared_ptr<const StoredAccount>> replaced;  // released after the lock
  replaced.reserve(received.size());
  std::lock_guard lock(mutex_);
  if (received.size() > 1) puts_of_several_.fetch_add(1);
  for (auto& [name, stored] : received) {
    Table::Slot* slot = table_->find(name);
    if (slot == nullptr) {
      stored->generation = 1;
      table_->add(std::move(name), std::move(stored));
      continue;
    }
    stored->generation = slot->stored.load()->generation + 1;
    replaced.push_back(slot->stored.exchange(std::move(stored)));
  }
}

std::shared_ptr<const Account> AccountStore::edit(const std::string& name,
                                                  const AccountChange& change) {
  for (;;) {
    const std::shared_ptr<const StoredAccount> current = find(name);
    if (!current) return nullptr;
    std::optional<Account> changed = change(*current->account);
    if (!changed) return current->account;
    std::shared_ptr<const StoredAccount> next =
        stored_of(std::move(*changed), current->generation + 1);
    std::shared_ptr<const Account> account = next->account;
    std::lock_guard lock(mutex_);
    Table::Slot* slot = table_->find(name);
    // Replaced meanwhile (a save, an edit, a refresh): the change is made again on it.
    if (slot == nullptr || slot->stored.load() != current) continue;
    slot->stored.exchange(std::move(next));  // `current` is still held: nothing is freed here
    return account;
  }
}

bool AccountStore::try_begin_refresh(const std::string& name) {
  std::lock_guard lock(mutex_);
  return refreshing_.insert(name).second;
}

void AccountStore::abandon_refresh(const std::string& name) {
  std::lock_guard lock(mutex_);
  refreshing_.erase(name);
}

std::size_t AccountStore::refreshes_running() const {
  std::lock_guard lock(mutex_);
  return refreshing_.size();
}

bool AccountStore::finish_refresh(const std::string& name, Account refreshed,
                                  std::uint64_t generation) {
  // Declared before the lock: whichever is not kept is released after it.
  std::shared_ptr<const StoredAccount> stored = stored_of(std::move(refreshed), generation);
  std::lock_guard lock(mutex_);
  refreshing_.erase(name);
  Table::Slot* slot = table_->find(name);
  if (slot == nullptr || slot->stored.load()->generation != generation) return false;
  stored = slot->stored.exchange(std::move(stored));
  return true;
}

}  // namespace bidwatch
