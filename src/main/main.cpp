#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "main/accounts_file.hpp"
#include "main/store.hpp"
#include "main/update_daemon.hpp"
#include "query/base/console.hpp"
#include "query/net/http_fetch.hpp"
#include "query/scrape/market_settings.hpp"
#include "server/http_server.hpp"
#include "server/settings.hpp"

using namespace bidwatch;

int main() {
  // A write to a connection that the peer closed must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The HTTP client library must be set up before any thread exists.
  init_http_client();

  auto accounts = read_accounts_file(k_accounts_file);
  if (!accounts) {
    const ReadFailure& failure = accounts.error();
    print_line((failure.kind == ReadFailure::Kind::open ? "Opening accounts file failed. "
                                                        : "Parsing account da'a has failed: ") +
               failure.report);
    return 1;
  }
  auto settings = load_settings();
  if (!settings) {
    print_line(settings.error());
    return 1;
  }
  ACCOUNTS.replace_all(std::move(accounts).value());

  try {
    std::thread(bidwatch::daemon, settings->market).detach();
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the update daemon failed: ") + e.what());
    return 1;
  }

  run(*settings);
  // The server could not start. The daemon and its refresh threads still use the store:
  // end without running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}
