#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_market.hpp"

namespace bidwatch::test {

// An HTTP server on 127.0.0.1 standing in for an ntfy server, a webhook or a chat service: it
// records every request (method, target, headers, body) and answers 200 "ok" (or a chosen
// body), or a chosen status to the next few requests. Built on FakeMarket, so every connection is
// bounded in time and the destructor joins every thread.
class FakeReceiver {
 public:
  FakeReceiver();

  // "http://127.0.0.1:PORT" followed by `target`, which starts with a solidus.
  [[nodiscard]] std::string url(std::string_view target) const;
  // The next `count` requests are answered with `status` and `body` (text/plain, or JSON
  // when it starts with "{") and recorded like the others.
  void fail_next(std::size_t count, int status = 503, std::string body = "failing");
  // The body of every answer but the failures from now on, as a service that answers JSON
  // does: application/json when it starts with "{", else text/plain.
  void answer_with(std::string body);
  // Every request received so far, in the order they arrived.
  [[nodiscard]] std::vector<FakeRequest> requests() const;

 private:
  struct Log;
  std::shared_ptr<Log> log_;  // shared with the server's handler
  FakeMarket server_;
};

}  // namespace bidwatch::test
