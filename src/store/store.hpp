#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "records/records.hpp"

namespace bidwatch {

// The body of GET /load for one stored account, made once (store.cpp).
class LoadBodyCache;

// An account as the store holds it: never changed once put, shared by every snapshot.
struct StoredAccount {
  std::shared_ptr<const Account> account;
  // Bumped by every save; a refresh may put its result back only while it is unchanged.
  std::uint64_t generation = 0;
  // Made with the put and shared by every copy of it; null for one not made by a store.
  std::shared_ptr<const LoadBodyCache> load_cache{};
};

// The searches of `stored`'s account in the compact JSON layout, the body of GET /load:
// encoded on the first call for a put and shared by every later one, from any thread.
[[nodiscard]] std::shared_ptr<const std::string> load_body(const StoredAccount& stored);

using StoreMap = std::unordered_map<std::string, StoredAccount>;
// The whole store as one map. Taking one costs a map entry per account (not per search or
// auction). The pointer alone owns the map: keep it in a variable while iterating
// (`for (... : *store.snapshot())` would walk a freed map).
using StoreSnapshot = std::shared_ptr<const StoreMap>;

// The process-wide map from account name to account. Accounts are replaced whole and never
// removed (but by replace_all). Each account has a slot of its own that a put swaps alone:
// a put costs the same whatever the store holds, and the lock is held only for the swaps of
// the accounts put and small checks; accounts are built and files written outside it.
class AccountStore {
 public:
  AccountStore();

  // Replaces the whole content (start-up).
  void replace_all(AccountMap accounts);

  // Every account, each as its last put that ended before the call or one that ended during
  // it; a put of several accounts is in it whole or not at all. Built outside the lock, but
  // when puts of several accounts keep coming while it is read.
  [[nodiscard]] StoreSnapshot snapshot() const;

  // The account `name` as it is now; null when the store holds none. No snapshot is taken.
  [[nodiscard]] std::shared_ptr<const StoredAccount> find(std::string_view name) const;

  // Puts accounts received from a user, all at once, each replacing any account of the
  // same name; their generations are bumped so that refreshes in flight are dropped.
  void put_saved(AccountMap accounts);

  // What an edit makes of an account; no value leaves the account as it is.
  using AccountChange = std::function<std::optional<Account>(const Account&)>;

  // Puts what `change` makes of the account `name` as it is now, as a save puts it
  // (generation bumped). `change` runs outside the lock and again whenever the account was
  // replaced before the swap. Returns the account as it is after the edit; null when the
  // store holds no account `name`.
  std::shared_ptr<const Account> edit(const std::string& name, const AccountChange& change);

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
  class Table;  // the slots and the index of names, store.cpp

  // The whole store read slot by slot outside the lock; no value when a put of several
  // accounts began meanwhile.
  [[nodiscard]] std::optional<StoreSnapshot> try_snapshot() const;

  mutable std::mutex mutex_;
  std::shared_ptr<Table> table_;  // the pointer and every change of the table: guarded by mutex_
  // Bumped under mutex_ before a put of several accounts swaps any of them, so that a
  // snapshot read meanwhile is read again.
  std::atomic<std::uint64_t> puts_of_several_{0};
  std::unordered_set<std::string> refreshing_;  // guarded by mutex_
};

}  // namespace bidwatch
