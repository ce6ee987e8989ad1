#include "server/http_server.hpp"

#include <poll.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "scrape/market_settings.hpp"
#include "server/access_control.hpp"
#include "server/console_log.hpp"
#include "server/descriptor_budget.hpp"
#include "server/descriptor_limit.hpp"
#include "server/fetch_pool.hpp"
#include "server/proxy_route.hpp"
#include "server/route_table.hpp"
#include "server/routes.hpp"
#include "server/server_connection.hpp"

namespace bidwatch {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// After a failed accept (out of descriptors, say) the next try waits this long, and the
// failure is logged at most once per report interval.
constexpr std::chrono::milliseconds k_accept_backoff{100};
constexpr std::chrono::seconds k_accept_report_interval{1};
// How often the backlog is looked at while connections are at their limit.
constexpr std::chrono::milliseconds k_room_check_interval{50};
// How long requests in progress may go on after a stop.
constexpr std::chrono::seconds k_stop_grace{5};

// "127.0.0.1:8000", "[::1]:8000".
std::string host_and_port(const std::string& address, std::uint16_t port) {
  // An IPv6 address holds colons itself, so brackets keep them apart from the colon before the
  // port.
  bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The line that says where to turn once the server listens: a placeholder marketplace, whose
// pages no refresh can fetch, needs a real one.
void say_what_to_do_next(const ServerSettings& settings, std::uint16_t port) {
  log_info("Open http://" + address_to_open(settings.address, port) + "/ in a browser");
  const std::string placeholder = MarketSettings{}.market_base;
  if (settings.market.market_base == placeholder) {
    log_warning("market_base is still the placeholder " + placeholder +
                ": set market_base in bidwatch.toml (or BIDWATCH_MARKET_BASE) to the "
                "marketplace's address, or try `make demo`");
  }
}

// One line when the web app's folder is not there: every page would answer 404.
void check_static_root(const std::string& root) {
  std::error_code error;
  if (std::filesystem::is_directory(root, error)) return;
  log_warning("The web app's files are missing: " + root +
              " is no folder, so its pages answer 404 (bidwatch serves webapp/ of its working "
              "directory: run it in the source folder, or link webapp to the installed "
              "share/bidwatch/webapp)");
}

}  // namespace

std::string address_to_open(const std::string& address, std::uint16_t port) {
  boost::system::error_code error;
  const asio::ip::address parsed = asio::ip::make_address(address, error);
  if (!error && parsed.is_unspecified()) return "localhost:" + std::to_string(port);
  return host_and_port(address, port);
}

class HttpServer::Impl {
 public:
  Impl(AccountStore& store, const ServerSettings& settings, ServerParts parts)
      : store_(store),
        parts_(std::move(parts)),
        settings_(settings),
        context_(static_cast<int>(settings.workers)),
        strand_(asio::make_strand(context_)),
        acceptor_(strand_),
        backoff_(strand_),
        room_retry_(strand_),
        grace_(strand_),
        budget_(process_descriptor_budget(settings.max_connections)),
        proxy_pool_(budget_.proxy_fetches, budget_.proxy_waiting),
        access_(settings.access) {}

  ServerEnd run();
  void stop();
  void apply_access(const AccessSettings& access) { access_.replace(access); }
  [[nodiscard]] std::uint16_t port() const { return bound_port_.load(std::memory_order_acquire); }

 private:
  bool listen();
  void serve();
  void accept_next();
  void on_accept(const boost::system::error_code& error, tcp::socket socket);
  void retry_accept_later();
  void check_again_later();
  [[nodiscard]] bool newcomer_waiting();
  void make_room();
  void after_giving_way();
  void report_accept_failure(const std::string& why);
  void connection_closed(std::uint64_t id);
  void begin_stop();

  AccountStore& store_;
  const ServerParts parts_;
  const ServerSettings settings_;
  asio::io_context context_;
  // The acceptor, the timers and the fields below it are used on this strand only.
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer backoff_;
  asio::steady_timer room_retry_;  // looks at the backlog again while paused
  asio::steady_timer grace_;
  const DescriptorBudget budget_;
  // After the context: a fetch still running when the pool goes answers through it.
  FetchPool proxy_pool_;
  AccessGate access_;
  // Empty until run() fills it, which must happen before the first accept: on_accept()
  // dereferences it unchecked.
  std::optional<RouteTable> table_;  // refers to the store, the pool and the gate

  // In the order accepted, the oldest first.
  std::map<std::uint64_t, std::weak_ptr<ServerConnection>> connections_;
  std::uint64_t next_id_ = 0;
  std::size_t max_connections_ = 1;
  bool accept_paused_ = false;  // at max_connections_; new ones wait in the backlog
  bool giving_way_ = false;     // an idle connection is asked to close
  bool stopping_ = false;
  unsigned accept_failures_ = 0;  // since the last report
  std::optional<Clock::time_point> last_accept_report_;

  std::atomic<bool> stop_requested_{false};
  std::atomic<std::uint16_t> bound_port_{0};
};

ServerEnd HttpServer::Impl::run() {
  table_.emplace(build_route_table(store_, settings_,
                                   {.proxy_pool = proxy_pool_,
                                    .access = access_,
                                    .static_root = parts_.static_root,
                                    .history = parts_.history,
                                    .dismiss = {},
                                    .alerts = parts_.alerts,
                                    .robots = parts_.robots,
                                    .metrics = parts_.metrics,
                                    .pacer = parts_.pacer,
                                    .max_cycle_age = parts_.max_cycle_age,
                                    .check_search = parts_.check_search,
                                    .calendar_language = parts_.calendar_language,
                                    .file_writer = parts_.file_writer}));
  for (const std::string& line : table_->describe()) log_info("Route " + line);
  if (Status checked = table_->check_collisions(); !checked) {
    print_line(checked.message(), Priority::error);
    return ServerEnd::not_started;
  }
  max_connections_ = budget_.connections;
  log_info("Connections: at most " + std::to_string(max_connections_) +
           " at once (descriptor limit " + std::to_string(budget_.limit) + ")");
  log_info(describe_budget(budget_));
  check_static_root(parts_.static_root);
  if (!listen()) return ServerEnd::not_started;
  say_what_to_do_next(settings_, port());
  mark_listening();
  asio::post(strand_, [this] { accept_next(); });

  std::vector<std::jthread> workers;
  try {
    for (unsigned i = 1; i < settings_.workers; ++i) workers.emplace_back([this] { serve(); });
  } catch (const std::system_error& e) {
    print_line(std::string("Starting the server's workers failed: ") + e.what(), Priority::error);
    context_.stop();
    return ServerEnd::not_started;
  }
  serve();
  workers.clear();
  if (stop_requested_) return ServerEnd::stopped;
  print_line("The server stopped serving: its event loop ran out of work", Priority::error);
  return ServerEnd::failed;
}

bool HttpServer::Impl::listen() {
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address(settings_.address, error), settings_.port);
  if (!error) acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  std::uint16_t bound_port = settings_.port;
  if (!error) bound_port = acceptor_.local_endpoint(error).port();
  if (error) {
    print_line("Couldn't listen on " + host_and_port(settings_.address, settings_.port) + ": " +
                   error.message(),
               Priority::error);
    if (error == boost::system::errc::address_in_use) {
      print_hint("Another program listens on port " + std::to_string(settings_.port) +
                 ": choose another with BIDWATCH_PORT (BIDWATCH_PORT=8080, say) or `port` in "
                 "bidwatch.toml");
    }
    return false;
  }
  bound_port_.store(bound_port, std::memory_order_release);
  log_info("Listening on http://" + host_and_port(settings_.address, bound_port));
  return true;
}

void HttpServer::Impl::serve() {
  // An exception from a handler leaves context_.run() but does not stop the context, so the thread
  // enters it again and goes on serving. A normal return means that the loop was stopped or has no
  // work left.
  for (;;) {
    try {
      context_.run();
      return;
    } catch (const std::exception& e) {
      log_error(std::string("Request handling failed: ") + e.what());
    }
  }
}

void HttpServer::Impl::accept_next() {
  if (stopping_) return;
  if (connections_.size() >= max_connections_) {
    accept_paused_ = true;
    make_room();
    return;
  }
  try {
    acceptor_.async_accept(
        asio::make_strand(context_),
        asio::bind_executor(strand_,
                            [this](const boost::system::error_code& error, tcp::socket socket) {
                              on_accept(error, std::move(socket));
                            }));
  } catch (const std::exception& e) {
    report_accept_failure(e.what());
    retry_accept_later();
  }
}

void HttpServer::Impl::on_accept(const boost::system::error_code& error, tcp::socket socket) {
  // Comes before the error check: closing the acceptor aborts the pending accept, which is neither
  // to be logged nor retried. A connection accepted just before the stop is closed with its
  // socket.
  if (stopping_) return;
  if (error) {
    report_accept_failure(error.message());
    retry_accept_later();
    return;
  }
  boost::system::error_code ignored;
  // Answers leave at once: without this the short last segment of one waits for the
  // peer's delayed acknowledgement of the segment before.
  socket.set_option(tcp::no_delay(true), ignored);
  // Files are sent with sendfile(2) straight on the descriptor.
  socket.non_blocking(true, ignored);
  std::uint64_t id = next_id_++;
  try {
    // The closing callback posts rather than erases directly: it may come from another thread, and
    // an erase in the middle of begin_stop()'s loop would upset its iteration.
    auto connection = std::make_shared<ServerConnection>(
        std::move(socket), *table_, settings_.keep_alive,
        [this, id] { asio::post(strand_, [this, id] { connection_closed(id); }); });
    connections_.emplace(id, connection);
    connection->start();
  } catch (const std::exception& e) {
    log_error(std::string("Serving a connection failed: ") + e.what());
  }
  // Also reached when setting up the connection threw, so one failed connection does not end
  // accepting.
  accept_next();
}

void HttpServer::Impl::retry_accept_later() {
  backoff_.expires_after(k_accept_backoff);
  // A cancelled wait reports an error and ends here; if the timer had already fired, accept_next()
  // sees stopping_ itself.
  backoff_.async_wait([this](const boost::system::error_code& error) {
    if (!error) accept_next();
  });
}

// At the connection limit a client in the backlog makes the oldest idle connection close,
// as established servers do: a connection that only holds its place never keeps out one
// with a request. The backlog is looked at rather than waited on: a wait on the listening
// socket would hold back the accept queued behind it.
bool HttpServer::Impl::newcomer_waiting() {
  pollfd listening{};
  listening.fd = acceptor_.native_handle();
  listening.events = POLLIN;
  return ::poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

void HttpServer::Impl::make_room() {
  if (giving_way_ || stopping_ || !accept_paused_) return;
  if (!newcomer_waiting()) {
    check_again_later();
    return;
  }
  for (const auto& [id, weak] : connections_) {
    auto connection = weak.lock();
    if (!connection || !connection->idle()) continue;
    giving_way_ = true;
    connection->give_way([this](bool) { asio::post(strand_, [this] { after_giving_way(); }); });
    return;
  }
  // Every connection is in the middle of a request: one of them ends before long.
  check_again_later();
}

void HttpServer::Impl::check_again_later() {
  room_retry_.expires_after(k_room_check_interval);
  room_retry_.async_wait([this](const boost::system::error_code& error) {
    if (!error) make_room();
  });
}

// A connection that closed has resumed accepting already (connection_closed() came first),
// and the one accepted since may be full again; one that had begun a request meanwhile
// leaves the place to the next idle one.
void HttpServer::Impl::after_giving_way() {
  giving_way_ = false;
  make_room();
}

void HttpServer::Impl::report_accept_failure(const std::string& why) {
  ++accept_failures_;
  Clock::time_point now = Clock::now();
  // Silent failures are still counted. With a retry every 100 ms the first failure is logged
  // alone, and the next line, about a second later, reports some ten, its own included.
  if (last_accept_report_ && now - *last_accept_report_ < k_accept_report_interval) return;
  std::string line = "Accepting a connection failed: " + why;
  if (accept_failures_ > 1) {
    line += " (" + std::to_string(accept_failures_) + " failures since the last line)";
  }
  log_error(line);
  accept_failures_ = 0;
  last_accept_report_ = now;
}

void HttpServer::Impl::connection_closed(std::uint64_t id) {
  connections_.erase(id);
  if (stopping_) {
    if (connections_.empty()) context_.stop();
    return;
  }
  // Only a paused server restarts here; otherwise an accept or a backoff wait is already pending
  // and a second chain of accepts would begin.
  if (accept_paused_ && connections_.size() < max_connections_) {
    accept_paused_ = false;
    accept_next();
  }
}

void HttpServer::Impl::stop() {
  // Set before the post, so run() is sure to see it once begin_stop() has ended the loop. Before
  // run() the posted call waits in the context and comes ahead of the first accept.
  stop_requested_ = true;
  asio::post(strand_, [this] { begin_stop(); });
}

void HttpServer::Impl::begin_stop() {
  if (stopping_) return;
  stopping_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  backoff_.cancel();
  room_retry_.cancel();
  for (const auto& [id, weak] : connections_) {
    if (auto connection = weak.lock()) connection->stop();
  }
  if (connections_.empty()) {
    context_.stop();
    return;
  }
  grace_.expires_after(k_stop_grace);
  grace_.async_wait([this](const boost::system::error_code& error) {
    if (!error) context_.stop();
  });
}

HttpServer::HttpServer(AccountStore& store, const ServerSettings& settings, ServerParts parts)
    : impl_(std::make_unique<Impl>(store, settings, std::move(parts))) {}

HttpServer::~HttpServer() = default;

ServerEnd HttpServer::run() { return impl_->run(); }

void HttpServer::stop() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return impl_->port(); }

void HttpServer::apply_access(const AccessSettings& access) { impl_->apply_access(access); }

}  // namespace bidwatch
