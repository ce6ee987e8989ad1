/*
 * Records each request in a log and answers it through a single handler installed on the embedded
 * server. The handler shares ownership of the log, so the log lives as long as either side needs
 * it.
 */
#include "support/fake_receiver.hpp"

#include <mutex>

namespace bidwatch::test {

struct FakeReceiver::Log {
  mutable std::mutex mutex;
  std::vector<FakeRequest> requests;
  std::size_t failures_left = 0;
  int failure_status = 503;

  FakeResponse answer(const FakeRequest& request) {
    // Recording and counting down share one lock, so concurrent requests cannot use up the same
    // failure: after fail_next(2), three requests get 503, 503, 200.
    std::lock_guard lock(mutex);
    requests.push_back(request);
    FakeResponse response;
    response.content_type = "text/plain";
    if (failures_left > 0) {
      --failures_left;
      response.status = failure_status;
      response.body = "failing";
      return response;
    }
    response.body = "ok";
    return response;
  }
};

FakeReceiver::FakeReceiver() : log_(std::make_shared<Log>()) {
  server_.handle([log = log_](const FakeRequest& request) { return log->answer(request); });
}

std::string FakeReceiver::url(std::string_view target) const { return server_.url(target); }

void FakeReceiver::fail_next(std::size_t count, int status) {
  std::lock_guard lock(log_->mutex);
  log_->failures_left = count;
  log_->failure_status = status;
}

std::vector<FakeRequest> FakeReceiver::requests() const {
  std::lock_guard lock(log_->mutex);
  return log_->requests;
}

}  // namespace bidwatch::test
