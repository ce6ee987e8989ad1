#include "support/fake_market.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "base/unique_fd.hpp"

namespace bidwatch::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a connection may take to deliver its request, and to take one write.
constexpr auto k_read_limit = 5s;
constexpr auto k_write_limit = 5s;
// Longest single poll for a socket; between polls the loops look at the stop flag and their
// deadline again.
constexpr auto k_poll_slice = 50ms;
constexpr std::size_t k_max_request = 1 << 20;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "FakeMarket: %s failed: errno %d\n", what, errno);
  std::abort();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

std::string gzip(const std::string& data) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    die("deflateInit2");
  }
  // deflateBound gives the room for the whole result, so a single deflate call with Z_FINISH must
  // reach the end of the stream; another outcome aborts.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) die("deflate");
  return out;
}

// Takes the head without its closing blank line. From GET /a HTTP/1.1 the spaces at 3 and 6 give
// the method GET and the target /a; fewer than two spaces give nothing.
std::optional<FakeRequest> parse_head(const std::string& head) {
  FakeRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // The last header has no line end after it: line_end becomes npos, substr takes the rest and the
  // loop ends.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Names are stored in lower case, since HTTP ignores their case. A name sent twice keeps its
    // last value.
    request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return request;
}

}  // namespace

std::string FakeRequest::header(const std::string& lower_case_name) const {
  const auto it = headers.find(lower_case_name);
  return it == headers.end() ? std::string() : it->second;
}

FakeResponse FakeResponse::html(std::string body, int status) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
  FakeResponse response;
  response.status = status;
  response.content_type.clear();
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

struct FakeMarket::State {
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  UniqueFd listener;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> keeps_connections{false};
  std::atomic<std::size_t> accepted{0};
  std::thread acceptor;

  mutable std::mutex mutex;  // guards everything below
  // Notified when the server stops, so that answers being delayed end at once.
  std::condition_variable wake;
  std::map<std::string, FakeResponse> fixed;
  std::vector<Handler> handlers;
  std::map<std::string, std::size_t> hit_counts;
  std::map<std::string, FakeRequest> last_requests;
  // active counts requests from when they were read until they are answered, or until the
  // connection's end if it closes; peak is its highest value.
  std::size_t active = 0;
  std::size_t peak = 0;
  // Pointers, so that the address a connection's thread uses stays valid while entries move
  // between lists.
  std::list<std::unique_ptr<Connection>> connections;

  // Waits `delay` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, delay, [this] { return stopping.load(); });
  }

  void accept_loop();
  void reap_finished();
  void serve_connection(UniqueFd socket);
  std::optional<FakeRequest> read_request(int fd) const;
  bool send_all(int fd, std::string_view data) const;
  FakeResponse answer(const FakeRequest& request);
  // False when the connection is to be closed after the answer.
  bool respond(int fd, FakeResponse response, bool keep);
};

void FakeMarket::State::accept_loop() {
  while (!stopping) {
    pollfd pfd{listener.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(k_poll_slice.count()));
    // Done on each pass, with or without a new client, so that the threads of finished connections
    // do not pile up until the end.
    reap_finished();
    if (ready <= 0) continue;
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    accepted.fetch_add(1);
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    {
      std::lock_guard lock(mutex);
      connections.push_back(std::move(connection));
    }
    raw->thread = std::thread([this, raw, s = std::move(client)]() mutable {
      serve_connection(std::move(s));
      // Set last, so a thread that reap_finished picks has only to return and the join is short.
      raw->done = true;
    });
  }
}

void FakeMarket::State::reap_finished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      // A thread is only joinable here once the acceptor has stored it, which happens
      // on this same thread, so `done` with a joinable thread is safe to join.
      if ((*it)->done && (*it)->thread.joinable()) {
        finished.push_back(std::move(*it));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

std::optional<FakeRequest> FakeMarket::State::read_request(int fd) const {
  std::string data;
  const auto deadline = Clock::now() + k_read_limit;
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  std::optional<FakeRequest> request;
  while (!stopping && Clock::now() < deadline && data.size() < k_max_request) {
    // With the blank line at offset 40 and a Content-Length of 5, the request is complete at 40 +
    // 4 + 5 = 49 bytes. Bytes beyond are dropped with the buffer, so a client has to wait for the
    // answer before sending its next request.
    if (request && data.size() >= head_end + 4 + body_length) {
      request->body = data.substr(head_end + 4, body_length);
      return request;
    }
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(k_poll_slice.count())) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
    if (!request && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      request = parse_head(data.substr(0, head_end));
      if (!request) return std::nullopt;
      const std::string length = request->header("content-length");
      body_length = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    }
  }
  // The loop can end on its deadline, size limit or the stop flag right after the bytes that
  // completed the request arrived, so the test is made once more.
  if (request && data.size() >= head_end + 4 + body_length) {
    request->body = data.substr(head_end + 4, body_length);
    return request;
  }
  return std::nullopt;
}

bool FakeMarket::State::send_all(int fd, std::string_view data) const {
  const auto deadline = Clock::now() + k_write_limit;
  while (!data.empty()) {
    if (stopping || Clock::now() >= deadline) return false;
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(k_poll_slice.count())) <= 0) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A fixed answer wins over handlers; these are asked in the order they were added, and the first
// to give a response decides. If none does, the answer is an empty 404. Requests are counted
// before any of this, so a 404 is a hit as well.
FakeResponse FakeMarket::State::answer(const FakeRequest& request) {
  std::vector<Handler> to_try;
  {
    std::lock_guard lock(mutex);
    ++hit_counts[request.target];
    last_requests[request.target] = request;
    if (const auto it = fixed.find(request.target); it != fixed.end()) return it->second;
    // Copied so that handlers run without the mutex: they may call the market's own methods, and
    // several connections may be in one handler at once.
    to_try = handlers;
  }
  for (const auto& handler : to_try) {
    if (auto response = handler(request)) return std::move(*response);
  }
  FakeResponse not_found = FakeResponse::html("", 404);
  not_found.content_type.clear();
  return not_found;
}

bool FakeMarket::State::respond(int fd, FakeResponse response, bool keep) {
  if (response.delay_before_headers.count() > 0 && !pause(response.delay_before_headers)) {
    return false;
  }
  std::string body = response.gzip ? gzip(response.body) : std::move(response.body);
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
  if (response.gzip) head += "Content-Encoding: gzip\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // The length is that of the bytes sent, after compression.
  head += "Content-Length: " + std::to_string(body.size()) +
          (keep ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  const std::string_view all(body);
  // A stall splits the body: 5 bytes go out as 2, the pause, then 3. An empty body has nothing to
  // split and is sent without the pause.
  const std::size_t first_part = response.stall_in_body.count() > 0 ? body.size() / 2 : body.size();
  if (!send_all(fd, head) || !send_all(fd, all.substr(0, first_part))) return false;
  if (first_part == body.size()) return keep;
  if (!pause(response.stall_in_body)) return false;
  return send_all(fd, all.substr(first_part)) && keep;
}

void FakeMarket::State::serve_connection(UniqueFd socket) {
  // Read once, so a later keep_connections changes only connections served after it.
  const bool keep = keeps_connections;
  bool open = true;
  while (open) {
    const auto request = read_request(socket.get());
    // Also the way out for a kept connection left idle: read_request gives up after 5 s. Nothing
    // is counted as active here, so nothing is taken back.
    if (!request) return;
    {
      std::lock_guard lock(mutex);
      peak = std::max(peak, ++active);
    }
    open = respond(socket.get(), answer(*request), keep) &&
           lower(request->header("connection")) != "close";
    // A closing connection stays counted until the end of the function, so every ++active has one
    // matching --active.
    if (open) {
      std::lock_guard lock(mutex);
      --active;
    }
  }
  // Half-close, then drain briefly, so the client sees the whole answer and no reset.
  ::shutdown(socket.get(), SHUT_WR);
  pollfd pfd{socket.get(), POLLIN, 0};
  char sink[1024];
  // Stops at the first 50 ms of silence or when the client closes, and after ten reads at most.
  for (int i = 0; i < 10 && ::poll(&pfd, 1, 50) > 0; ++i) {
    if (::recv(socket.get(), sink, sizeof sink, 0) <= 0) break;
  }
  std::lock_guard lock(mutex);
  --active;
}

FakeMarket::FakeMarket() : state_(std::make_unique<State>()) {
  state_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state_->listener) die("socket");
  const int on = 1;
  ::setsockopt(state_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    die("bind");
  }
  if (::listen(state_->listener.get(), 1024) != 0) die("listen");
  socklen_t length = sizeof address;
  if (::getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("getsockname");
  }
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

FakeMarket::~FakeMarket() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex, so a thread in pause cannot check the flag, miss the notification and
    // then sleep its whole delay.
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->acceptor.join();
  // The acceptor has stopped, so the list no longer grows; every thread ends within
  // one poll slice now that `stopping` is set.
  std::list<std::unique_ptr<State::Connection>> remaining;
  {
    std::lock_guard lock(state_->mutex);
    // Taken out of the list before joining, since the threads need the mutex to finish their
    // count.
    remaining.swap(state_->connections);
  }
  for (auto& c : remaining) {
    if (c->thread.joinable()) c->thread.join();
  }
}

std::string FakeMarket::base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string FakeMarket::url(std::string_view target) const { return base() + std::string(target); }

int FakeMarket::port() const { return state_->port; }

void FakeMarket::serve(std::string target, FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->fixed[std::move(target)] = std::move(response);
}

void FakeMarket::handle(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers.push_back(std::move(handler));
}

// With the name r and 2 redirects, /r/2 leads to /r/1 and that to /r/0, which gives the final
// response; the result is /r/2. With 0 redirects the final target itself is returned.
std::string FakeMarket::serve_redirect_chain(const std::string& name, int redirects,
                                             FakeResponse final_response) {
  const auto target = [&name](int n) { return "/" + name + "/" + std::to_string(n); };
  for (int n = redirects; n > 0; --n) serve(target(n), FakeResponse::redirect(target(n - 1)));
  serve(target(0), std::move(final_response));
  return target(redirects);
}

std::size_t FakeMarket::hits(const std::string& target) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->hit_counts.find(target);
  return it == state_->hit_counts.end() ? 0 : it->second;
}

void FakeMarket::keep_connections(bool keep) { state_->keeps_connections = keep; }

std::size_t FakeMarket::connections_accepted() const { return state_->accepted.load(); }

std::size_t FakeMarket::max_concurrent() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

std::optional<FakeRequest> FakeMarket::last_request(const std::string& target) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->last_requests.find(target);
  if (it == state_->last_requests.end()) return std::nullopt;
  return it->second;
}

// The port is chosen on the first call and is the same in later ones.
std::string closed_port_url(std::string_view target) {
  // Bound but never listening, and kept for the whole process: connections are refused
  // and no other program can take the port meanwhile.
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      die("getsockname");
    }
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

}  // namespace bidwatch::test
