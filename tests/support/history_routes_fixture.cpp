/*
 * Opens a history store on the fixture's database file and builds in-process routes over it,
 * replacing whatever an earlier call had opened.
 */
#include "support/history_routes_fixture.hpp"

#include <utility>

namespace bidwatch::test {

void HistoryRoutesFixture::open_routes(const Settings& settings, const AccessOptions& access) {
  // The routes refer to the history: they go first.
  routes_.reset();
  history_.reset();
  auto opened = SideStore::open(
      db_path(), [now = now_] { return now; }, {}, commit_wait_);
  // On failure this returns from open_routes with both pointers still null.
  ASSERT_TRUE(opened) << opened.error();
  history_ = std::move(opened).value();
  routes_ = std::make_unique<InProcessRoutes>(
      settings, InProcessServices{
                    .access = access, .history = history_.get(), .dismiss = {}, .alerts = nullptr});
}

}  // namespace bidwatch::test
