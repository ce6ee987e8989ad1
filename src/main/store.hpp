#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "query/records/records.hpp"

namespace bidwatch {

// An account as the store holds it: never changed once put, shared by every snapshot.
struct StoredAccount {
  std::shared_ptr<const Account> account;
  // Bumped by every save; a refresh may put its result back only while it is unchanged.
  std::uint64_t generation = 0;
};

using StoreMap = std::unordered_map<std::string, StoredAccount>;
// The whole store at one instant. Taking one costs the same whatever the store holds.
using StoreSnapshot = std::shared_ptr<const StoreMap>;

// The process-wide map from account name to account, behind one lock. Accounts are
// replaced whole and never removed. Every operation holds the lock only for a pointer
// swap or a small check: maps are copied and files written outside it.
class AccountStore {
 public:
  AccountStore();

  // Replaces the whole content (start-up).
  void replace_all(AccountMap accounts);

  // The store as it is now.
  [[nodiscard]] StoreSnapshot snapshot() const;

  // Puts accounts received from a user, all at once, each replacing any account of the
  // same name; their generations are bumped so that refreshes in flight are dropped.
  void put_saved(AccountMap accounts);

  // Changes the account `name` as it is in the store at this moment, as a save does:
  // `change` gets a copy of it (again, on the newer one, when another writer came first)
  // and returns whether it changed anything. A change bumps the generation, so that a
  // refresh in flight is dropped. False when there is no such account or nothing changed.
  bool change_saved(const std::string& name, const std::function<bool(Account&)>& change);

  // Marks a refresh of `name` as running. False when one is already running.
  [[nodiscard]] bool try_begin_refresh(const std::string& name);

  // Ends the refresh of `name`: puts `refreshed` back if the account's generation is
  // still `generation`. Returns whether it was put.
  bool finish_refresh(const std::string& name, Account refreshed, std::uint64_t generation);

  // Ends the refresh of `name` without a result.
  void abandon_refresh(const std::string& name);

  // How many refreshes are running now.
  [[nodiscard]] std::size_t refreshes_running() const;

 private:
  // Builds the next map from the current one outside the lock and swaps it in, starting
  // over if another writer swapped first. `change` returns false to give up.
  template <class Change>
  bool update(Change change);

  mutable std::mutex mutex_;
  StoreSnapshot map_;                           // guarded by mutex_
  std::unordered_set<std::string> refreshing_;  // guarded by mutex_
};

// The one store of the process. Never destroyed: the update daemon's threads may still use
// it while the process ends.
extern AccountStore& ACCOUNTS;

}  // namespace bidwatch
