/*
 * Checks how one account in the store is edited and how a typed search address is made ready for
 * use. An edit hands the current account to a callback, which returns a changed copy or nothing;
 * the result is compared with a fresh snapshot of the store. The address tests are plain tables of
 * input and expected output.
 */
#include "store/account_edits.hpp"

#include <gtest/gtest.h>

#include "store/store.hpp"

namespace bidwatch {
namespace {

Account account_with_query(const std::string& url) {
  Account account;
  account.queries[url] = Query{};
  return account;
}

std::uint64_t generation_of(const AccountStore& store, const std::string& name) {
  return store.snapshot()->at(name).generation;
}

TEST(StoreEditTest, PutsTheChangeAsASaveDoes) {
  AccountStore store;
  store.replace_all({{"alice", account_with_query("q1")}});
  auto edited = store.edit("alice", [](const Account& current) -> std::optional<Account> {
    Account next = current;
    next.queries["q2"] = Query{};
    return next;
  });
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->queries.size(), 2u);
  // Compares pointers: the edit returns the very account object that the snapshot holds, not an
  // equal copy.
  EXPECT_EQ(store.snapshot()->at("alice").account, edited);
  EXPECT_EQ(generation_of(store, "alice"), 1u);

  // An empty optional means no change, so the same object comes back and the generation stays at
  // 1.
  auto unchanged = store.edit("alice", [](const Account&) { return std::optional<Account>(); });
  EXPECT_EQ(unchanged, edited);
  EXPECT_EQ(generation_of(store, "alice"), 1u) << "no change, no put";

  // The callback would return an account, so this also shows that an edit cannot create one that
  // is missing.
  bool called = false;
  EXPECT_EQ(store.edit("bob",
                       [&](const Account&) {
                         called = true;
                         return std::optional<Account>(Account{});
                       }),
            nullptr);
  EXPECT_FALSE(called);
  EXPECT_FALSE(store.snapshot()->contains("bob"));
}

// A writer that comes between the change and the swap: a save of the same account has the
// change made again on the saved account, a save of another account does not.
TEST(StoreEditTest, ChangeIsMadeAgainOnlyWhenItsAccountWasReplaced) {
  struct Case {
    const char* label;
    std::string saved_meanwhile;
    int calls;
  };
  const Case cases[] = {{"same account", "alice", 2}, {"other account", "carol", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AccountStore store;
    store.replace_all({{"alice", account_with_query("old")}, {"carol", Account{}}});
    int calls = 0;
    auto edited = store.edit("alice", [&](const Account& current) {
      // The callback itself makes the competing save, which needs no second thread and gives the
      // same order on each run. It does so on the first call only, or every new attempt would be
      // overtaken again. For "alice" the second call starts from the saved account, so the result
      // holds both "saved" and "added"; for "carol" the first result stands.
      if (++calls == 1) store.put_saved({{c.saved_meanwhile, account_with_query("saved")}});
      Account next = current;
      next.queries["added"] = Query{};
      return std::optional<Account>(std::move(next));
    });
    EXPECT_EQ(calls, c.calls);
    ASSERT_NE(edited, nullptr);
    StoreSnapshot after = store.snapshot();
    EXPECT_EQ(after->at("alice").account, edited);
    EXPECT_TRUE(edited->queries.contains("added"));
    EXPECT_EQ(edited->queries.contains("saved"), c.saved_meanwhile == "alice");
    EXPECT_TRUE(after->at(c.saved_meanwhile).account->queries.contains("saved"));
  }
}

// Each space becomes its own %20; a tab is left as it is.
TEST(SearchAddressTest, SpacesInsideAreEncoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://m/list?q=lego", "http://m/list?q=lego"},
      {"http://m/list?q=lego technic", "http://m/list?q=lego%20technic"},
      {"a  b", "a%20%20b"},
      {" ", "%20"},
      {"tab\there", "tab\there"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(encode_spaces(input), expected) << input;
}

TEST(SearchAddressTest, TypedAddressIsTrimmedEncodedAndChecked) {
  struct Case {
    std::string typed;
    std::string address;  // empty: refused
  };
  const Case cases[] = {
      {"http://m.example/list?q=lego", "http://m.example/list?q=lego"},
      {"  https://m.example/list?q=lego technic \n", "https://m.example/list?q=lego%20technic"},
      {"HTTP://M.EXAMPLE/x", "HTTP://M.EXAMPLE/x"},
      {"", ""},
      {" \t\n ", ""},
      {"m.example/list", ""},
      {"ftp://m.example/list", ""},
      {"javascript:alert(1)", ""},
      {"http://", ""},
  };
  for (const Case& c : cases) {
    auto address = typed_search_address(c.typed);
    if (c.address.empty()) {
      ASSERT_FALSE(address) << c.typed;
      EXPECT_NE(address.error().reason.find("The search address is"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(address) << c.typed << ": " << address.error().reason;
    EXPECT_EQ(*address, c.address) << c.typed;
  }
}

}  // namespace
}  // namespace bidwatch
