#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bidwatch::test {

// One request as the fake marketplace received it.
struct FakeRequest {
  std::string method;
  std::string target;                          // path plus query string, exactly as requested
  std::map<std::string, std::string> headers;  // names in small letters; a repeated name: last
  std::string body;                            // as long as Content-Length said

  // The header's value, or the empty text when the request did not carry it.
  [[nodiscard]] std::string header(const std::string& lower_case_name) const;
};

// What the fake marketplace answers. Every answer is HTTP/1.1 with Content-Length and
// "Connection: close"; the connection is closed after it (unless keep_connections() is on).
struct FakeResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";  // empty: no Content-Type header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, sent as given
  // Waited before anything is sent.
  std::chrono::milliseconds delay_before_headers{0};
  // Waited after the headers and the first half of the body have been sent.
  std::chrono::milliseconds stall_in_body{0};
  // Sends the body gzip-compressed with "Content-Encoding: gzip", whatever the request's
  // Accept-Encoding said.
  bool gzip = false;

  static FakeResponse html(std::string body, int status = 200);
  // A redirect (301, 302, 303, 307 or 308) to `location`, which may be relative.
  static FakeResponse redirect(std::string location, int status = 302);
};

// An HTTP/1.1 server on 127.0.0.1 standing in for the marketplace, running inside the
// test process: a free port chosen by the system, one thread per connection (hundreds of
// simultaneous connections are fine), one request per connection unless keep_connections()
// is on.
//
// Lookup order for a request: the exact target given to serve(); then each handler given to
// handle(), in order, until one gives an answer; otherwise 404 with an empty body.
// All members are safe to call from any thread while the server runs.
//
// Every read and write on a connection is bounded in time, and delays end early when the
// server stops, so the destructor returns within a few seconds whatever the clients do.
class FakeMarket {
 public:
  using Handler = std::function<std::optional<FakeResponse>(const FakeRequest&)>;

  // Listens at once; aborts the test program if no socket can be set up.
  FakeMarket();
  // Stops listening, ends every connection and joins every thread.
  ~FakeMarket();
  FakeMarket(const FakeMarket&) = delete;
  FakeMarket& operator=(const FakeMarket&) = delete;

  // "http://127.0.0.1:PORT", no trailing solidus.
  [[nodiscard]] std::string base() const;
  // base() followed by `target`, which starts with a solidus.
  [[nodiscard]] std::string url(std::string_view target) const;
  [[nodiscard]] int port() const;

  // Answers `target` (path plus query string) with `response`; replaces an earlier one.
  void serve(std::string target, FakeResponse response);
  // Adds a handler for dynamic answers; it may run on several threads at once.
  void handle(Handler handler);
  // Serves a chain of `redirects` redirects ending in `final_response`:
  // "/<name>/N" → "/<name>/N-1" → ... → "/<name>/0", which is `final_response`.
  // Returns the chain's first target, "/<name>/N".
  std::string serve_redirect_chain(const std::string& name, int redirects,
                                   FakeResponse final_response);

  // With `keep` on, answers without "Connection: close" and keeps reading requests from the
  // connection until the client closes it or is idle for 5 s; for connections accepted later.
  void keep_connections(bool keep);
  // How many connections were accepted so far.
  [[nodiscard]] std::size_t connections_accepted() const;

  // How many requests asked for `target` so far (404s included).
  [[nodiscard]] std::size_t hits(const std::string& target) const;
  // The most requests that were being answered at the same time so far.
  [[nodiscard]] std::size_t max_concurrent() const;
  // The last request received for `target`, if any.
  [[nodiscard]] std::optional<FakeRequest> last_request(const std::string& target) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An address on 127.0.0.1 at a port where nothing listens: connecting is refused at once.
[[nodiscard]] std::string closed_port_url(std::string_view target = "/");

}  // namespace bidwatch::test
