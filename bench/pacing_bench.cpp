// The back-off against a fake marketplace that answers "wait" or "forbidden", through the
// Service as the program wires it, its cycles 30 s apart on a simulated clock (the requests
// are real, on 127.0.0.1): for each scenario, the requests that reached the marketplace in
// each cycle and the wait in force after it. Scenarios: 429 with Retry-After: 120; 503
// without a header, answering 200 from the tenth minute on; a 403 storm of 20 minutes.
// Ten accounts of one search and ten auctions each: 110 pages a cycle. A row is printed for
// each cycle that made requests while a wait was in force or after one, and for the first of
// a run of cycles without any.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/service.hpp"
#include "support/cycle_service.hpp"
#include "support/fake_market.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

constexpr int k_accounts = 10;
constexpr int k_auctions = 10;
constexpr std::int64_t k_start = 1'900'000'000;
constexpr std::int64_t k_cycle = 30;
constexpr std::int64_t k_length = 30 * 60;  // simulated seconds of each scenario

std::string listing_page(int account) {
  std::string rows;
  for (int i = 0; i < k_auctions; ++i) {
    const std::string id = std::to_string(account) + "-" + std::to_string(i);
    rows += "<tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/" + id + "\">Stuhl " + id +
            "</a></td><td align=\"center\"><img src=\"pics/" + id +
            ".jpg\"></td><td align=\"center\" nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr>";
  }
  return "<html><body><table>" + rows + "</table></body></html>";
}

// How the marketplace answers at a simulated second since the start: the ordinary page
// (none), or this refusal.
using Answer = std::function<std::optional<test::FakeResponse>(std::int64_t since_start)>;

void run(const char* title, const Answer& answer) {
  test::FakeMarket market;
  std::atomic<std::int64_t> now{k_start};
  std::atomic<std::size_t> requests{0};
  market.handle([&](const test::FakeRequest& request) -> std::optional<test::FakeResponse> {
    ++requests;
    if (auto refusal = answer(now.load() - k_start)) return refusal;
    if (request.target.rfind("/list/", 0) == 0) {
      return test::FakeResponse::html(listing_page(std::stoi(request.target.substr(6))));
    }
    return test::FakeResponse::html("<html><body><b>13,00 EUR</b></body></html>");
  });
  AccountMap accounts;
  for (int a = 0; a < k_accounts; ++a) {
    accounts["user" + std::to_string(a)].queries[market.url("/list/" + std::to_string(a))];
  }
  test::TempDir dir;
  ServiceSeams seams = test::seams_in(dir);
  seams.clock = [&now] { return now.load(); };
  Settings settings = test::settings_on(market.base());
  settings.history = false;
  auto service = Service::open(settings, std::move(accounts), std::move(seams));

  std::printf("\n%s\n%8s %9s %s\n", title, "second", "requests", "wait until (s since start)");
  std::size_t total = 0;
  std::optional<std::size_t> last_made;
  for (std::int64_t at = 0; at < k_length; at += k_cycle) {
    now = k_start + at;
    const std::size_t before = requests.load();
    service->run_cycle();
    (void)test::wait_for_refreshes(*service);
    const std::size_t made = requests.load() - before;
    total += made;
    const auto wait = service->pacer().wait_for(market.url("/list/0"));
    // Rows that say something new: requests made, or the first of a run without.
    const bool same = last_made == made && (made == 0 || !wait);
    last_made = made;
    if (same) continue;
    std::printf("%8lld %9zu %s\n", static_cast<long long>(at), made,
                wait ? std::to_string(wait->until - k_start).c_str() : "-");
  }
  std::printf("%zu requests in %lld cycles (%zu a cycle without waiting)\n", total,
              static_cast<long long>(k_length / k_cycle),
              static_cast<std::size_t>(k_accounts * (1 + k_auctions)));
}

test::FakeResponse status(int code, const char* retry_after = nullptr) {
  test::FakeResponse response = test::FakeResponse::html("", code);
  if (retry_after != nullptr) response.headers.emplace_back("Retry-After", retry_after);
  return response;
}

}  // namespace
}  // namespace bidwatch

int main() {
  using bidwatch::status;
  // Silent cycles: only the table and the lines of the waits.
  bidwatch::run("429 with Retry-After: 120 for the first 5 minutes",
                [](std::int64_t since) -> std::optional<bidwatch::test::FakeResponse> {
                  if (since < 300) return status(429, "120");
                  return std::nullopt;
                });
  bidwatch::run("503 without Retry-After for the first 10 minutes",
                [](std::int64_t since) -> std::optional<bidwatch::test::FakeResponse> {
                  if (since < 600) return status(503);
                  return std::nullopt;
                });
  bidwatch::run("403 for the first 20 minutes",
                [](std::int64_t since) -> std::optional<bidwatch::test::FakeResponse> {
                  if (since < 1200) return status(403);
                  return std::nullopt;
                });
  return 0;
}
