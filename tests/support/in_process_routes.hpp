#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alerts/alert_service.hpp"
#include "app/settings.hpp"
#include "history/side_store.hpp"
#include "server/access_control.hpp"
#include "server/edit_routes.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch::test {

// An answer of the routes as the HTTP server would send it, a file body read whole.
struct RouteAnswer {
  int status = 0;  // 0: a deferred answer did not come in time
  std::string content_type;
  std::string body;
  std::vector<HeaderField> headers{};
  std::chrono::milliseconds delay{0};
};

// The refusal's code of X-Bidwatch-Error; empty when the answer has none.
inline std::string error_code_of(const RouteAnswer& answer) {
  for (const HeaderField& field : answer.headers) {
    if (field.name == "X-Bidwatch-Error") return field.value;
  }
  return {};
}

// The server's route table on an empty store of its own, its static files below a
// temporary directory's `webapp`, its proxied fetches on a pool of the server's size, its
// access control on the hashes of `settings.access` (the dummy hash at libsodium's lowest
// cost, the options of `services.access` otherwise), the history's routes on
// `services.history` when one is given (it must outlive the object), the auctions that
// edits drop told to `services.dismiss` (or to the history), the calendar feed in
// `settings.alert_language` unless asked otherwise. Requests go straight to
// RouteTable::dispatch: no socket, no binary.
struct InProcessServices {
  AccessOptions access;
  SideStore* history = nullptr;
  DismissHook dismiss;
  AlertService* alerts = nullptr;  // the alerts' routes on it when given (it must outlive)
};

class InProcessRoutes {
 public:
  explicit InProcessRoutes(const Settings& settings = {}, InProcessServices services = {});

  [[nodiscard]] const TempDir& dir() const { return dir_; }
  // "<temporary directory>/webapp", the root the static routes serve.
  [[nodiscard]] const std::string& static_root() const { return static_root_; }
  // Writes `content` to webapp/<path>, creating the directories on the way.
  void add_file(const std::string& path, const std::string& content);

  // Dispatches the request; a failure becomes the server's error page, a deferred answer
  // is waited for (at most a minute).
  RouteAnswer request(std::string_view method, std::string_view target, std::string_view body = {},
                      const RequestSender& sender = {});
  RouteAnswer get(std::string_view target) { return request("GET", target); }
  RouteAnswer post(std::string_view target, std::string_view body) {
    return request("POST", target, body);
  }

  // Dispatches the request and gives back its immediate outcome; a deferred answer goes
  // to `reply`.
  RouteOutcome dispatch(std::string_view method, std::string_view target, const Reply& reply,
                        const RequestSender& sender = {});

  [[nodiscard]] AccountStore& store() { return store_; }
  [[nodiscard]] AccessGate& access() { return access_; }

 private:
  TempDir dir_;
  std::string static_root_;
  AccountStore store_;
  FetchPool pool_;
  AccessGate access_;
  RouteTable table_;  // last: it refers to the store, the pool and the gate
};

// The answer the server sends for a response: a file body read whole.
[[nodiscard]] RouteAnswer answer_of(Response response);

}  // namespace bidwatch::test
