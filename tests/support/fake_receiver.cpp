/*
 * Records each request that reaches the FakeMarket's handler and picks its answer in one step
 * under the Log's mutex, so failures are used up in the order of the record. The handler runs on
 * the server's threads while a test sets answers or copies the record out, hence the lock on both
 * sides. The constructor gives the handler its own share of the Log.
 */
#include "support/fake_receiver.hpp"

#include <mutex>
#include <utility>

namespace bidwatch::test {

struct FakeReceiver::Log {
  mutable std::mutex mutex;
  std::vector<FakeRequest> requests;
  std::size_t failures_left = 0;
  int failure_status = 503;
  std::string failure_body = "failing";
  std::string success_body = "ok";

  static FakeResponse answer_of(int status, const std::string& body) {
    FakeResponse response;
    response.status = status;
    response.content_type = body.starts_with('{') ? "application/json" : "text/plain";
    response.body = body;
    return response;
  }

  FakeResponse answer(const FakeRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    if (failures_left > 0) {
      --failures_left;
      return answer_of(failure_status, failure_body);
    }
    return answer_of(200, success_body);
  }
};

FakeReceiver::FakeReceiver() : log_(std::make_shared<Log>()) {
  server_.handle([log = log_](const FakeRequest& request) { return log->answer(request); });
}

std::string FakeReceiver::url(std::string_view target) const { return server_.url(target); }

// Replaces what is left of an earlier count: fail_next(3), one request, then fail_next(1) leaves
// one failure.
void FakeReceiver::fail_next(std::size_t count, int status, std::string body) {
  std::lock_guard lock(log_->mutex);
  log_->failures_left = count;
  log_->failure_status = status;
  log_->failure_body = std::move(body);
}

void FakeReceiver::answer_with(std::string body) {
  std::lock_guard lock(log_->mutex);
  log_->success_body = std::move(body);
}

std::vector<FakeRequest> FakeReceiver::requests() const {
  std::lock_guard lock(log_->mutex);
  return log_->requests;
}

}  // namespace bidwatch::test
