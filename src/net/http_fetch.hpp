#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.hpp"
#include "base/metrics.hpp"
#include "base/result.hpp"
#include "base/status.hpp"
#include "net/address_policy.hpp"
#include "net/connection_cache.hpp"

namespace bidwatch {

// How long a request may take, how much it may bring and where it may connect.
struct FetchOptions {
  // Until the response's headers have arrived.
  std::chrono::milliseconds response_timeout{30'000};
  // For the body, counted from the arrival of the headers; zero: only the overall limit.
  std::chrono::milliseconds body_timeout{0};
  // For the whole request; zero: none beyond the two above.
  std::chrono::milliseconds total_timeout{30'000};
  // Until the connection is made; zero: the response timeout.
  std::chrono::milliseconds connect_timeout{0};
  // A larger body is not read: `body_read` says so.
  std::size_t max_body = k_max_body_bytes;
  // Checked on the address of every connection, on every redirect hop. The default lets
  // only public addresses through; the marketplace's own fetches name its origin.
  AddressPolicy address_policy;
  // Counted among the process's marketplace requests as this kind; not counted without.
  std::optional<MarketRequestKind> counted_as;
  // The address the error lines name in place of the one fetched, for an address whose path
  // or query holds a secret; empty: the address fetched.
  std::string shown_address;
  // Where the request borrows its client (and, when the cache reuses connections, leaves its
  // connection open for later requests), when the cache was made for `address_policy`; none
  // (or another policy's): a client of the request's own, closed at its end.
  std::shared_ptr<ConnectionCache> connections;
  // The User-Agent sent; empty: http_user_agent().
  std::string user_agent;
};

// The limits of the scraping calls: 2 s for the response, 2 s more for the body; the
// addresses `policy` allows; counted as `counted_as`.
[[nodiscard]] FetchOptions scraping_fetch_options(
    AddressPolicy policy, std::optional<MarketRequestKind> counted_as = std::nullopt);

struct HttpResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header, empty when absent
  std::string retry_after;   // the Retry-After header as sent, empty when absent
  std::string body;          // the bytes as received, a compressed transfer already decoded
  // An error when reading the body failed part-way (time-out, size, broken transfer);
  // `body` is then empty. The message is the client's one-line description of the failure.
  Status body_read;

  // The body decoded by the charset of the Content-Type (WHATWG labels; UTF-8 when none
  // is named or the label is unknown), invalid sequences replaced by U+FFFD.
  [[nodiscard]] std::string text() const;
};

// A request that brought no response (no connection, time-out before the headers, a
// scheme other than http or https, too many redirects, a malformed address): one line,
// "<url>: <the client's error text>" (the options' shown_address in place of the url when
// set). A connection the address policy refused is one too:
// "<url>: refused to connect to <address>, <what kind of address it is>".
struct FetchError {
  std::string description;
  bool refused = false;  // the address policy refused the address
};

// Sets up the HTTP client library for the whole process. main calls it first, before any
// thread exists; http_get and http_post also call it (once only), so tests and tools need not.
void init_http_client();

// The User-Agent sent with every request: "bidwatch/<version>".
[[nodiscard]] const char* http_user_agent();

// http_user_agent() with "(+<contact>)" appended, the address a marketplace that minds may
// write to; http_user_agent() alone when `contact` is empty.
[[nodiscard]] std::string user_agent_with_contact(std::string_view contact);

// One GET through a client built for it (or borrowed from the options' connections): no
// cookies, no connection reuse without `connections`, redirects
// followed (at most 10), gzip, TLS checks, only http and https (also across redirects),
// only to the addresses the options' policy allows. A response of any status is a response.
// Counted in process_metrics() when the options name a kind.
[[nodiscard]] Result<HttpResponse, FetchError> http_get(const std::string& url,
                                                        const FetchOptions& options = {});

// What a POST sends beyond the client's own headers.
struct HttpPost {
  std::string content_type;  // "application/json", ...
  std::string body;
  std::vector<std::string> headers;  // whole lines, "Name: value", without a line end
  // Another method that sends a body in the same way, "PUT"; empty: POST.
  std::string method{};
};

// One POST of `post` as http_get makes a GET, except that no redirect is followed: a 3xx is
// a response like any other. The caller's header lines must hold no line end.
[[nodiscard]] Result<HttpResponse, FetchError> http_post(const std::string& url,
                                                         const HttpPost& post,
                                                         const FetchOptions& options = {});

}  // namespace bidwatch
