/*
 * Runs requests through the server's route table inside the test process and turns each outcome
 * into a RouteAnswer. The constructor wires the table to the store, pool and access gate that the
 * object owns. request converts an immediate response or a failure's error page on the spot; for a
 * deferred answer it blocks until the reply callback has filled a shared PendingAnswer. dispatch
 * skips that conversion and hands back the raw outcome.
 */
#include "support/in_process_routes.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "server/error_page.hpp"
#include "server/proxy_route.hpp"
#include "server/routes.hpp"

namespace bidwatch::test {
namespace {

// pread takes its own offset, so the descriptor's file position stays untouched. If the file ends
// before its stated size, the text is cut to the bytes read.
std::string read_whole(const FileBody& file) {
  std::string text(static_cast<std::size_t>(file.size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n =
        ::pread(file.fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// Where a deferred answer arrives, from whichever thread sends it.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Response> response;  // guarded by mutex
};

}  // namespace

RouteAnswer answer_of(Response response) {
  RouteAnswer answer{response.status,
                     std::move(response.content_type),
                     {},
                     std::move(response.headers),
                     response.delay};
  if (auto* text = std::get_if<std::string>(&response.body)) {
    answer.body = std::move(*text);
  } else if (auto* shared = std::get_if<SharedBody>(&response.body)) {
    // The shared body is copied, not moved, because others may hold it too; a null one leaves the
    // answer's body empty.
    if (*shared) answer.body = **shared;
  } else {
    answer.body = read_whole(std::get<FileBody>(response.body));
  }
  return answer;
}

namespace {

// Overrides the cost whatever the caller chose; the other options pass through unchanged.
AccessOptions with_lowest_dummy_cost(AccessOptions options) {
  options.dummy_cost = HashCost::lowest;
  return options;
}

}  // namespace

InProcessRoutes::InProcessRoutes(const Settings& settings, InProcessServices services)
    : static_root_(dir_.file("webapp")),
      pool_(k_max_proxy_fetches),
      access_(settings.access, with_lowest_dummy_cost(std::move(services.access))),
      table_(build_route_table(store_, settings,
                               {.proxy_pool = pool_,
                                .access = access_,
                                .static_root = static_root_,
                                .history = services.history,
                                .dismiss = std::move(services.dismiss),
                                .alerts = services.alerts,
                                .calendar_language = settings.alert_language})) {}

void InProcessRoutes::add_file(const std::string& path, const std::string& content) {
  // The path must be relative: joining an absolute one would discard static_root_.
  std::filesystem::path full = std::filesystem::path(static_root_) / path;
  std::filesystem::create_directories(full.parent_path());
  write_file(full.string(), content);
}

RouteOutcome InProcessRoutes::dispatch(std::string_view method, std::string_view target,
                                       const Reply& reply, const RequestSender& sender) {
  return table_.dispatch(method, target, {}, reply, sender);
}

RouteAnswer InProcessRoutes::request(std::string_view method, std::string_view target,
                                     std::string_view body, const RequestSender& sender) {
  // Held jointly with the callback, so an answer that comes after the time-out still has a live
  // object to write to.
  auto pending = std::make_shared<PendingAnswer>();
  Reply reply = [pending](Response response) {
    std::lock_guard lock(pending->mutex);
    pending->response = std::move(response);
    pending->arrived.notify_all();
  };
  RouteOutcome outcome = table_.dispatch(method, target, body, reply, sender);
  if (auto* response = std::get_if<Response>(&outcome)) return answer_of(std::move(*response));
  if (auto* failure = std::get_if<Failure>(&outcome)) {
    return answer_of(error_response(failure->status));
  }
  std::unique_lock lock(pending->mutex);
  // The predicate covers an answer that came before the wait began, when its notification had no
  // listener, as well as spurious wake-ups.
  if (!pending->arrived.wait_for(lock, std::chrono::minutes(1),
                                 [&] { return pending->response.has_value(); })) {
    return {};
  }
  // wait_for returns with the lock held again, so this move is guarded like the write in the
  // callback.
  return answer_of(std::move(*pending->response));
}

}  // namespace bidwatch::test
