#include "net/http_fetch.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/charset.hpp"
#include "net/curl_handles.hpp"
#include "net/percent_coding.hpp"

#ifndef BIDWATCH_VERSION
#error "BIDWATCH_VERSION must name the project version"
#endif

namespace bidwatch {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long k_max_redirects = 10;
// How often the transfer loop looks at the clock when nothing arrives.
constexpr milliseconds k_poll_slice{50};

// Keeps the easy handle attached to the multi handle for the transfer's lifetime.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    ok_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Attached() {
    if (ok_) curl_multi_remove_handle(multi_, easy_);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool ok_;
};

// What the callbacks learn while the transfer runs.
struct Transfer {
  CURL* easy = nullptr;
  const AddressPolicy* policy = nullptr;
  // Why the first connection the policy refused was refused.
  std::optional<std::string> refusal;
  std::size_t max_body = 0;
  std::string body;
  bool too_large = false;
  // Set when the final response's headers are complete; redirects and 1xx do not count.
  std::optional<Clock::time_point> headers_at;
  bool block_has_location = false;
  bool follows_redirects = true;
};

bool is_followed_redirect(long status, bool has_location) {
  return status >= 300 && status < 400 && has_location;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool followed = t.follows_redirects && is_followed_redirect(status, t.block_has_location);
    if (status >= 200 && !followed && !t.headers_at) {
      t.headers_at = Clock::now();
    }
    t.block_has_location = false;
    return size * count;
  }
  if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) t.block_has_location = true;
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.headers_at) t.headers_at = Clock::now();
  curl_off_t announced = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (t.body.size() + n > t.max_body ||
      (announced > 0 && static_cast<std::size_t>(announced) > t.max_body)) {
    t.too_large = true;
    return 0;  // aborts the transfer
  }
  t.body.append(data, n);
  return n;
}

void note_refusal(Transfer& t, std::string why) {
  if (!t.refusal) t.refusal = std::move(why);
}

// Opens the socket of each connection the library makes, if the policy allows its address.
// This runs after the name is resolved and before the connection is made, for every
// address tried on every redirect hop, so it judges the address actually connected to: a
// name that resolves to one address when looked at and to another when connected to
// (DNS rebinding) does not get past it. CURLINFO_EFFECTIVE_URL names the address being
// fetched at this hop (the library sets it to the redirect's target before it connects
// there), so the allowed origin is judged per hop; the redirect tests hold it to that.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (!t.policy->allow_private_addresses) {
    const auto ip = ip_address_of(&address->addr, address->addrlen);
    if (!ip) {
      note_refusal(t,
                   "refused to connect to a socket of family " + std::to_string(address->family));
      return CURL_SOCKET_BAD;
    }
    const char* hop = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &hop);
    if (auto why = t.policy->refusal(*ip, hop ? origin_of(hop) : std::nullopt)) {
      note_refusal(t, std::move(*why));
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// The options that send `post`: its body, and no redirects followed, since a redirected POST
// would become a GET or carry its headers to whatever address the answer names.
bool configure_post(CURL* easy, const HttpPost& post) {
  const bool sent =
      set(easy, CURLOPT_POST, 1L) && set(easy, CURLOPT_POSTFIELDS, post.body.data()) &&
      set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size())) &&
      set(easy, CURLOPT_FOLLOWLOCATION, 0L);
  if (!sent || post.method.empty()) return sent;
  return set(easy, CURLOPT_CUSTOMREQUEST, post.method.c_str());
}

// How a request's client treats what an earlier request of the same client left.
enum class ClientUse {
  own,              // a client of the request's own
  kept,             // a kept client that makes a connection and looks names up anew each time
  kept_connection,  // a kept client whose connection may serve the request and stays open
};

// The options of the request's connection: for a kept connection, one an earlier request left
// open may serve it and it stays open; otherwise a fresh one, closed at the end, and a kept
// client also looks the name up anew and resumes no TLS session, as one of its own would.
bool configure_fresh(CURL* easy, ClientUse use) {
  if (use == ClientUse::kept_connection) {
    return set(easy, CURLOPT_FORBID_REUSE, 0L) && set(easy, CURLOPT_FRESH_CONNECT, 0L);
  }
  bool ok = set(easy, CURLOPT_FORBID_REUSE, 1L) && set(easy, CURLOPT_FRESH_CONNECT, 1L);
  if (ok && use == ClientUse::kept) {
    ok = set(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L) && set(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  return ok;
}

// Every option of the request; false when the library refuses one.
bool configure(CURL* easy, const std::string& url, const FetchOptions& options, curl_slist* headers,
               Transfer& transfer, char* error_buffer, const HttpPost* post, ClientUse use) {
  bool ok = set(easy, CURLOPT_ERRORBUFFER, error_buffer) && set(easy, CURLOPT_URL, url.c_str()) &&
            set(easy, CURLOPT_NOSIGNAL, 1L) &&
            // Only the web: never file:, ftp: or the rest, neither asked for nor redirected to.
            set(easy, CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
            set(easy, CURLOPT_FOLLOWLOCATION, 1L) &&
            set(easy, CURLOPT_MAXREDIRS, k_max_redirects) && configure_fresh(easy, use) &&
            set(easy, CURLOPT_ACCEPT_ENCODING, "gzip") && set(easy, CURLOPT_HTTPHEADER, headers) &&
            set(easy, CURLOPT_USERAGENT,
                options.user_agent.empty() ? http_user_agent() : options.user_agent.c_str()) &&
            set(easy, CURLOPT_SSL_VERIFYPEER, 1L) && set(easy, CURLOPT_SSL_VERIFYHOST, 2L) &&
            set(easy, CURLOPT_HEADERFUNCTION, on_header) &&
            set(easy, CURLOPT_HEADERDATA, &transfer) && set(easy, CURLOPT_WRITEFUNCTION, on_body) &&
            set(easy, CURLOPT_WRITEDATA, &transfer) &&
            set(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket) &&
            set(easy, CURLOPT_OPENSOCKETDATA, &transfer);
  if (ok && post != nullptr) ok = configure_post(easy, *post);
  const milliseconds connect_limit =
      options.connect_timeout.count() > 0 ? options.connect_timeout : options.response_timeout;
  if (ok && connect_limit.count() > 0) {
    ok = set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  }
  return ok;
}

// "<url>: <what>" on one line, whatever the address or the library's text holds.
std::string one_line(const std::string& url, std::string_view what) {
  std::string line = (url.empty() ? std::string("(empty address)") : url) + ": ";
  line += what;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return line;
}

std::string describe(const std::string& url, CURLcode code, const char* error_buffer) {
  return one_line(url, error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
}

std::string describe_limit(const std::string& url, const char* what, milliseconds limit) {
  return one_line(url, std::string(what) + " within " + std::to_string(limit.count()) + " ms");
}

// The time limit that has run out, if any.
std::optional<std::string> limit_passed(const std::string& url, const FetchOptions& options,
                                        const Transfer& t, Clock::time_point start,
                                        Clock::time_point now) {
  if (options.total_timeout.count() > 0 && now - start >= options.total_timeout) {
    return describe_limit(url, "request not complete", options.total_timeout);
  }
  if (!t.headers_at && options.response_timeout.count() > 0 &&
      now - start >= options.response_timeout) {
    return describe_limit(url, "no response", options.response_timeout);
  }
  if (t.headers_at && options.body_timeout.count() > 0 &&
      now - *t.headers_at >= options.body_timeout) {
    return describe_limit(url, "body not complete", options.body_timeout);
  }
  return std::nullopt;
}

// Runs the transfer to its end or to the first time limit passed. Drives the multi
// interface itself so that each limit is kept to a few milliseconds, which the easy
// interface's once-a-second progress calls could not do.
struct Outcome {
  CURLcode code = CURLE_OK;
  std::optional<std::string> limit;  // the description of the time limit that ended it
};

Outcome run(CURLM* multi, const std::string& url, const FetchOptions& options, const Transfer& t) {
  const auto start = Clock::now();
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return {CURLE_FAILED_INIT, {}};
    if (running == 0) break;
    if (auto limit = limit_passed(url, options, t, start, Clock::now())) {
      return {CURLE_OPERATION_TIMEDOUT, std::move(limit)};
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(k_poll_slice.count()), nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) return {message->data.result, {}};
  }
  return {CURLE_FAILED_INIT, {}};
}

HttpResponse response_of(CURL* easy, Transfer& t) {
  HttpResponse response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
      content_type != nullptr) {
    response.content_type = content_type;
  }
  // Of the last response only, the one after any redirect.
  curl_header* retry_after = nullptr;
  if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK &&
      retry_after != nullptr && retry_after->value != nullptr) {
    response.retry_after = retry_after->value;
  }
  response.body = std::move(t.body);
  return response;
}

}  // namespace

void init_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* http_user_agent() { return "bidwatch/" BIDWATCH_VERSION; }

std::string user_agent_with_contact(std::string_view contact) {
  std::string agent = http_user_agent();
  if (contact.empty()) return agent;
  agent += " (+";
  agent += contact;
  agent += ')';
  return agent;
}

FetchOptions scraping_fetch_options(AddressPolicy policy,
                                    std::optional<MarketRequestKind> counted_as) {
  FetchOptions options;
  options.counted_as = counted_as;
  options.response_timeout = milliseconds{2'000};
  options.body_timeout = milliseconds{2'000};
  options.total_timeout = milliseconds{0};
  options.address_policy = std::move(policy);
  return options;
}

std::string HttpResponse::text() const { return decode_text(body, content_type); }

namespace {

// The request's header lines: the client's own, and for a POST its content type and extra
// lines. No "Expect: 100-continue": the body goes at once, without waiting for a go-ahead.
HeaderList header_lines(const HttpPost* post) {
  HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
  if (!headers || post == nullptr) return headers;
  const std::string content_type = "Content-Type: " + post->content_type;
  if (!append_line(headers, content_type.c_str()) || !append_line(headers, "Expect:")) {
    return nullptr;
  }
  for (const std::string& line : post->headers) {
    if (!append_line(headers, line.c_str())) return nullptr;
  }
  return headers;
}

// Connections a kept client holds open at most, one per origin it fetched from last.
constexpr long k_kept_connections_per_client = 4;

std::unique_ptr<HttpClient> new_client(bool kept) {
  auto client = std::make_unique<HttpClient>(
      HttpClient{EasyHandle(curl_easy_init()), MultiHandle(curl_multi_init())});
  if (!client->easy || !client->multi) return nullptr;
  if (kept && curl_multi_setopt(client->multi.get(), CURLMOPT_MAXCONNECTS,
                                k_kept_connections_per_client) != CURLM_OK) {
    return nullptr;
  }
  return client;
}

// The client of one request: borrowed from the options' connections when they were made for
// the options' policy, and given back with its connection open; otherwise its own, closed
// with it.
class RequestClient {
 public:
  explicit RequestClient(const FetchOptions& options) {
    if (options.connections && options.connections->policy() == options.address_policy) {
      cache_ = options.connections.get();
      client_ = cache_->take();
    }
    if (!client_) client_ = new_client(cache_ != nullptr && cache_->reuses_connections());
  }
  ~RequestClient() {
    if (cache_ == nullptr || !client_) return;
    // Nothing of this request's (buffers, callbacks, header lines) stays set on the handle.
    curl_easy_reset(client_->easy.get());
    cache_->give_back(std::move(client_));
  }
  RequestClient(const RequestClient&) = delete;
  RequestClient& operator=(const RequestClient&) = delete;

  [[nodiscard]] bool ok() const { return client_ != nullptr; }
  [[nodiscard]] ClientUse use() const {
    if (cache_ == nullptr) return ClientUse::own;
    return cache_->reuses_connections() ? ClientUse::kept_connection : ClientUse::kept;
  }
  [[nodiscard]] CURL* easy() const { return client_->easy.get(); }
  [[nodiscard]] CURLM* multi() const { return client_->multi.get(); }

 private:
  ConnectionCache* cache_ = nullptr;
  std::unique_ptr<HttpClient> client_;
};

Result<HttpResponse, FetchError> fetch(const std::string& url, const FetchOptions& options,
                                       const HttpPost* post) {
  // The address the lines below name.
  const std::string& named = options.shown_address.empty() ? url : options.shown_address;
  init_http_client();
  RequestClient client(options);
  HeaderList headers = header_lines(post);
  if (!client.ok() || !headers)
    return FetchError{one_line(named, "the HTTP client cannot be set up")};
  CURL* const easy = client.easy();

  Transfer transfer;
  transfer.easy = easy;
  transfer.policy = &options.address_policy;
  transfer.max_body = options.max_body;
  transfer.follows_redirects = post == nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // An address stored with a control byte is fetched whole, never cut at a NUL.
  const std::string wire_url = escape_control_bytes(url);
  if (!configure(easy, wire_url, options, headers.get(), transfer, error_buffer, post,
                 client.use())) {
    return FetchError{one_line(named, "the HTTP client refused its settings")};
  }

  Outcome outcome;
  {
    Attached attached(client.multi(), easy);
    if (!attached.ok()) return FetchError{one_line(named, "the HTTP client cannot be set up")};
    outcome = run(client.multi(), named, options, transfer);
  }

  if (outcome.code == CURLE_OK) return response_of(easy, transfer);
  if (!transfer.headers_at) {
    if (transfer.refusal && outcome.code == CURLE_COULDNT_CONNECT) {
      return FetchError{one_line(named, *transfer.refusal), true};
    }
    return FetchError{outcome.limit ? *outcome.limit : describe(named, outcome.code, error_buffer)};
  }
  // The response arrived but its body did not, or not whole.
  HttpResponse response = response_of(easy, transfer);
  response.body.clear();
  if (transfer.too_large) {
    response.body_read = Status::error(
        one_line(named, "body larger than " + std::to_string(options.max_body) + " bytes"));
  } else {
    response.body_read =
        Status::error(outcome.limit ? *outcome.limit : describe(named, outcome.code, error_buffer));
  }
  return response;
}

MarketRequestOutcome outcome_of(const Result<HttpResponse, FetchError>& result) {
  if (!result) {
    return result.error().refused ? MarketRequestOutcome::refused : MarketRequestOutcome::failed;
  }
  if (!result->body_read) return MarketRequestOutcome::failed;
  if (result->status < 200 || result->status > 299) return MarketRequestOutcome::http_error;
  return MarketRequestOutcome::ok;
}

// The request, counted in process_metrics() when the options name a kind.
Result<HttpResponse, FetchError> counted_fetch(const std::string& url, const FetchOptions& options,
                                               const HttpPost* post) {
  auto result = fetch(url, options, post);
  if (options.counted_as) {
    process_metrics().count_market_request(*options.counted_as, outcome_of(result),
                                           result ? result->body.size() : 0);
  }
  return result;
}

}  // namespace

Result<HttpResponse, FetchError> http_get(const std::string& url, const FetchOptions& options) {
  return counted_fetch(url, options, nullptr);
}

Result<HttpResponse, FetchError> http_post(const std::string& url, const HttpPost& post,
                                           const FetchOptions& options) {
  return counted_fetch(url, options, &post);
}

}  // namespace bidwatch
