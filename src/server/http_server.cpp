#include "server/http_server.hpp"

#include <algorithm>
#include <exception>
#include <restinio/all.hpp>
#include <string>
#include <thread>
#include <vector>

#include "query/base/console.hpp"
#include "query/base/limits.hpp"
#include "server/console_log.hpp"
#include "server/error_page.hpp"
#include "server/fetch_pool.hpp"
#include "server/proxy_route.hpp"
#include "server/route_table.hpp"
#include "server/routes.hpp"

namespace bidwatch {
namespace {

// RESTinio reads a whole body before the handler runs; beyond this it drops the
// connection, so that an endless upload cannot fill the memory.
constexpr std::uint64_t k_body_cap = k_max_body_bytes;
// A proxied fetch may wait for a free slot and then take the client's 30 s.
constexpr std::chrono::minutes k_handler_time_limit{3};
// How long a response may take to reach a slow reader: at least a minute, and for a large
// file as long as it takes at 64 KiB/s. Waiting costs no worker.
constexpr std::chrono::seconds k_write_time_limit{60};
constexpr std::uint64_t k_slowest_reader_bytes_per_second = 64 * 1024;

std::chrono::seconds write_time_limit(std::uint64_t bytes) {
  return std::max(k_write_time_limit,
                  std::chrono::seconds(bytes / k_slowest_reader_bytes_per_second));
}

// RESTinio's own messages: its errors stay errors, the rest is informational.
class ConsoleLogger {
 public:
  template <class Builder>
  void trace(Builder&&) {}
  template <class Builder>
  void info(Builder&& message) {
    if (info_enabled()) log_info(message());
  }
  template <class Builder>
  void warn(Builder&& message) {
    if (info_enabled()) log_info(message());
  }
  template <class Builder>
  void error(Builder&& message) {
    log_error(message());
  }
};

struct Traits : restinio::traits_t<restinio::asio_timer_manager_t, ConsoleLogger> {};

void send(const restinio::request_handle_t& request, Response response) {
  const auto& header = request->header();
  bool head = header.method() == restinio::http_method_head();
  if (response.status >= 400) {
    log_warning(std::string(header.method().c_str()) + " " + std::string(header.request_target()) +
                " answered " + std::to_string(response.status) + " " +
                std::string(reason_phrase(response.status)));
  }
  auto builder =
      request->create_response<restinio::user_controlled_output_t>(restinio::http_status_line_t{
          restinio::http_status_code_t{static_cast<std::uint16_t>(response.status)},
          std::string(reason_phrase(response.status))});
  if (!response.content_type.empty()) {
    builder.append_header(restinio::http_field::content_type, response.content_type);
  }
  if (auto* text = std::get_if<std::string>(&response.body)) {
    builder.set_content_length(text->size());
    if (!head) builder.set_body(std::move(*text));
  } else {
    auto& file = std::get<FileBody>(response.body);
    builder.set_content_length(static_cast<std::size_t>(file.size));
    if (!head) {
      builder.set_body(restinio::sendfile(restinio::file_descriptor_holder_t{file.fd.release()},
                                          restinio::file_meta_t{file.size, {}})
                           .timelimit(write_time_limit(file.size)));
    }
  }
  builder.done();
}

void answer(const restinio::request_handle_t& request, RouteOutcome outcome) {
  if (auto* response = std::get_if<Response>(&outcome)) {
    send(request, std::move(*response));
  } else if (auto* failure = std::get_if<Failure>(&outcome)) {
    send(request, error_response(failure->status));
  }
  // Deferred: the handler sends through its Reply. Decline never leaves dispatch.
}

using Server = restinio::http_server_t<Traits>;

// `bound_port` receives the port the listening socket is bound to.
std::unique_ptr<Server> make_server(asio::io_context& context, const Settings& settings,
                                    const RouteTable& table, std::uint16_t& bound_port) {
  // Every request is answered after RESTinio's handler has returned. When a response is
  // completed inside that handler, RESTinio 0.6 starts reading the next request twice (on
  // return and again when the write ends) and parses a request that arrives in several
  // pieces from its middle; answering later leaves only the read after the write.
  auto handler = [&table, &context](restinio::request_handle_t request) {
    asio::post(context, [&table, request] {
      Reply reply = [request](Response response) { send(request, std::move(response)); };
      answer(request, table.dispatch(request->header().method().c_str(),
                                     request->header().request_target(), request->body(), reply));
    });
    return restinio::request_accepted();
  };
  std::uint64_t body_cap = std::max<std::uint64_t>(k_body_cap, settings.json_limit);
  return std::make_unique<Server>(restinio::external_io_context(context), [&](auto& s) {
    s.port(settings.port)
        .address(asio::ip::make_address(settings.address))
        .request_handler(std::move(handler))
        .acceptor_post_bind_hook([&bound_port](asio::ip::tcp::acceptor& acceptor) {
          bound_port = acceptor.local_endpoint().port();
        })
        // Headers and a sent file go out as two writes; without this the second waits
        // for the peer's delayed acknowledgement of the first.
        .socket_options_setter([](restinio::socket_options_t& options) {
          asio::error_code ignored;
          options.set_option(asio::ip::tcp::no_delay{true}, ignored);
        })
        .read_next_http_message_timelimit(settings.keep_alive)
        // Bodies are bounded by the body cap, so this covers the largest one.
        .write_http_response_timelimit(write_time_limit(k_body_cap))
        .handle_request_timeout(k_handler_time_limit)
        .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}.max_body_size(body_cap));
  });
}

void serve(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      log_error(std::string("Request handling failed: ") + e.what());
    }
  }
}

// "127.0.0.1:8000", "[::1]:8000".
std::string host_and_port(const std::string& address, std::uint16_t port) {
  bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace

void run_http_server(AccountStore& store, const Settings& settings) {
  set_log_level(settings.log_level);
  log_info(describe(settings));
  // Declared before the pool: a fetch still running when the pool goes answers through it.
  asio::io_context context;
  FetchPool proxy_pool(k_max_proxy_fetches);
  RouteTable table = build_route_table(store, settings, proxy_pool);
  for (const std::string& line : table.describe()) log_info("Route " + line);
  if (auto collision = table.find_collision()) {
    print_line(*collision);
    return;
  }
  std::unique_ptr<Server> server;
  std::uint16_t bound_port = settings.port;
  try {
    server = make_server(context, settings, table, bound_port);
    server->open_sync();
  } catch (const std::exception& e) {
    print_line("Couldn't listen on " + host_and_port(settings.address, settings.port) + ": " +
               e.what());
    return;
  }
  log_info("Listening on http://" + host_and_port(settings.address, bound_port));
  mark_listening();
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < settings.workers; ++i) workers.emplace_back([&] { serve(context); });
  serve(context);
}

}  // namespace bidwatch
