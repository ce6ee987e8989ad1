#include "main/store.hpp"

#include <utility>

#include "query/base/no_destructor.hpp"

namespace bidwatch {
namespace {

NoDestructor<AccountStore> g_accounts;

}  // namespace

AccountStore& ACCOUNTS = *g_accounts;

AccountStore::AccountStore() : map_(std::make_shared<const StoreMap>()) {}

template <class Change>
bool AccountStore::update(Change change) {
  for (;;) {
    StoreSnapshot base = snapshot();
    auto next = std::make_shared<StoreMap>(*base);
    if (!change(*next)) return false;
    std::lock_guard lock(mutex_);
    if (map_ != base) continue;  // another writer came first: build again on its map
    map_ = std::move(next);
    return true;
  }
}

// Sink parameters: the accounts are moved out of them (clang-tidy misses moves of
// structured bindings).
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void AccountStore::replace_all(AccountMap accounts) {
  auto next = std::make_shared<StoreMap>();
  next->reserve(accounts.size());
  for (auto& [name, account] : accounts) {
    next->emplace(name, StoredAccount{std::make_shared<const Account>(std::move(account)), 0});
  }
  StoreSnapshot old;  // released after the lock, where its accounts may be destroyed
  std::lock_guard lock(mutex_);
  old = std::exchange(map_, std::move(next));
}

StoreSnapshot AccountStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return map_;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void AccountStore::put_saved(AccountMap accounts) {
  // Shared once, so that a retry of the swap does not copy the accounts again.
  std::unordered_map<std::string, std::shared_ptr<const Account>> received;
  received.reserve(accounts.size());
  for (auto& [name, account] : accounts) {
    received.emplace(name, std::make_shared<const Account>(std::move(account)));
  }
  update([&](StoreMap& map) {
    for (const auto& [name, account] : received) {
      StoredAccount& stored = map[name];
      stored.account = account;
      ++stored.generation;
    }
    return true;
  });
}

bool AccountStore::change_saved(const std::string& name,
                                const std::function<bool(Account&)>& change) {
  return update([&](StoreMap& map) {
    auto it = map.find(name);
    if (it == map.end()) return false;
    Account changed = *it->second.account;
    if (!change(changed)) return false;
    it->second.account = std::make_shared<const Account>(std::move(changed));
    ++it->second.generation;
    return true;
  });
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
  auto account = std::make_shared<const Account>(std::move(refreshed));
  bool put = update([&](StoreMap& map) {
    auto it = map.find(name);
    if (it == map.end() || it->second.generation != generation) return false;
    it->second.account = account;
    return true;
  });
  abandon_refresh(name);
  return put;
}

}  // namespace bidwatch
