#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace bidwatch::test {

// One HTTP response as read from the wire.
struct HttpReply {
  int status = 0;                              // 0: no complete response arrived
  std::map<std::string, std::string> headers;  // names in small letters
  std::string body;

  // The header's value; no value when the response did not carry it.
  [[nodiscard]] std::optional<std::string> header(const std::string& lower_case_name) const;
};

// A client connection to 127.0.0.1:port that keeps itself alive between requests. Every
// read is bounded by `limit`.
class HttpConnection {
 public:
  explicit HttpConnection(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

  [[nodiscard]] bool connected() const { return static_cast<bool>(fd_); }

  // Sends one request (with Content-Length when a body is given) and reads its response.
  HttpReply request(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string_view extra_headers = {});
  // Sends bytes as they are.
  bool send_raw(std::string_view bytes);
  // Reads one response; a HEAD response has no body whatever its Content-Length says.
  HttpReply read_reply(bool head = false);
  // Whether the server closed the connection within `limit` without sending anything.
  bool closed_by_peer(std::chrono::milliseconds limit);

 private:
  bool fill();  // reads more bytes into buffer_; false on end, error or time-out

  UniqueFd fd_;
  std::chrono::milliseconds limit_;
  std::string buffer_;
};

// One request on a connection of its own.
HttpReply http_request(int port, std::string_view method, std::string_view target,
                       std::string_view body = {}, std::string_view extra_headers = {});

// The bytes of a POST of `body` to `target` with its Content-Length, for tests that write
// requests to a raw connection.
[[nodiscard]] std::string raw_post(const std::string& target, const std::string& body);

// Every byte except the unreserved ones (letters, digits, "-._~") as "%XX".
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace bidwatch::test
