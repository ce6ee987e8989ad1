#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "main/accounts_file.hpp"
#include "main/store.hpp"
#include "main/update_daemon.hpp"
#include "query/base/console.hpp"
#include "query/base/no_destructor.hpp"
#include "query/net/http_fetch.hpp"
#include "query/scrape/market_settings.hpp"
#include "server/http_server.hpp"
#include "server/settings.hpp"

namespace bidwatch {
namespace {

// The program: the accounts file into the store, the settings, the update daemon and the
// HTTP server. Returns the exit status when one of them cannot start.
int run_program() {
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

  // Never destroyed: the daemon's threads and the proxy's fetches may go on using the store
  // and the server while the process ends.
  NoDestructor<HttpServer> server(ACCOUNTS, *settings);
  server->run();  // ends only when the server could not start or stopped serving, with a line
  return 1;
}

}  // namespace
}  // namespace bidwatch

int main() {
  // A write to a connection that the peer closed must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The HTTP client library must be set up before any thread exists.
  bidwatch::init_http_client();
  return bidwatch::run_program();
}
