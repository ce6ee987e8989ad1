// The demo marketplace: the test fake marketplace serving the pages of demo_catalog, so that
// bidwatch can be tried without the real marketplace. Prints its base address
// ("http://127.0.0.1:PORT") on the first line of standard output and runs until it gets
// SIGINT or SIGTERM.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "demo/demo_catalog.hpp"
#include "support/fake_market.hpp"

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main() {
  // Wait for the stop signals synchronously; block them before any thread starts, so that
  // every thread inherits the mask and only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::int64_t opened = unix_now();
  bidwatch::test::FakeMarket market;
  market.handle([opened](const bidwatch::test::FakeRequest& request)
                    -> std::optional<bidwatch::test::FakeResponse> {
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    auto page = bidwatch::demo::demo_page(request.target, opened, unix_now());
    if (!page) return std::nullopt;
    bidwatch::test::FakeResponse response;
    response.content_type = page->content_type;
    response.body = std::move(page->body);
    return response;
  });
  std::printf("%s\n", market.base().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
