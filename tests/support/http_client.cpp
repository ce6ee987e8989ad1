/*
 * Speaks just enough HTTP/1.1 over a loopback socket to drive a server from a test. A request goes
 * out through send_raw, and read_reply parses the answer out of buffer_, calling fill whenever
 * more bytes are needed. Bytes beyond one reply stay in buffer_ for the next, so replies must be
 * read in the order of their requests. A refused connection or a time-out shows as false or as a
 * reply of status 0.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "base/ascii.hpp"

namespace bidwatch::test {

std::optional<std::string> HttpReply::header(const std::string& lower_case_name) const {
  auto it = headers.find(lower_case_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

HttpConnection::HttpConnection(int port, std::chrono::milliseconds limit)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), limit_(limit) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // A failed connect drops the descriptor, so connected() is false and later sends and reads fail
  // at once.
  if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd_ = UniqueFd();
}

bool HttpConnection::send_raw(std::string_view bytes) {
  while (fd_ && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test process. send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return static_cast<bool>(fd_);
}

bool HttpConnection::fill() {
  if (!fd_) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  // The limit applies to each wait for bytes, so a reply that arrives in pieces can take longer in
  // total.
  if (::poll(&p, 1, static_cast<int>(limit_.count())) != 1) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

HttpReply HttpConnection::read_reply(bool head) {
  HttpReply reply;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return reply;
  }
  std::string head_text = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  std::size_t line_end = head_text.find("\r\n");
  std::string status_line = head_text.substr(0, line_end);
  std::size_t space = status_line.find(' ');
  if (space == std::string::npos) return reply;
  // In "HTTP/1.1 200 OK" the first space is at 8; atoi starts at 9 and stops at the next space,
  // giving 200.
  int status = std::atoi(status_line.c_str() + space + 1);
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    line_end = head_text.find("\r\n", start);
    // On the last header line_end is npos, so substr takes the rest of the text and the loop then
    // ends.
    std::string line = head_text.substr(start, line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    reply.headers[name] = value == std::string::npos ? "" : line.substr(value);
  }
  std::size_t length = 0;
  // Without a Content-Length the body is empty, and whatever follows the headers stays in buffer_.
  if (auto l = reply.header("content-length"); l && !head) length = std::stoul(*l);
  while (buffer_.size() < length) {
    if (!fill()) return reply;
  }
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  // Set last, so a reply cut short keeps status 0 even when its headers were already filled in.
  reply.status = status;
  return reply;
}

HttpReply HttpConnection::request(std::string_view method, std::string_view target,
                                  std::string_view body, std::string_view extra_headers) {
  // The extra headers are pasted in as they are: each must end with its own "\r\n".
  std::string text = std::string(method) + " " + std::string(target) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers);
  if (!body.empty() || method == "POST" || method == "PUT") {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  if (!send_raw(text)) return {};
  return read_reply(method == "HEAD");
}

bool HttpConnection::closed_by_peer(std::chrono::milliseconds limit) {
  if (!fd_) return true;
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte;
  // MSG_PEEK leaves a waiting byte for the next read. recv gives 0 only at an orderly end of the
  // stream, so pending data or a reset counts as not closed.
  return ::recv(fd_.get(), &byte, 1, MSG_PEEK) == 0;
}

HttpReply http_request(int port, std::string_view method, std::string_view target,
                       std::string_view body, std::string_view extra_headers) {
  HttpConnection connection(port);
  return connection.request(method, target, body, extra_headers);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
      continue;
    }
    out += '%';
    // The high four bits pick the first digit, the low four the second: '/' is 0x2F and becomes
    // "%2F".
    out += k_upper_hex_digits[byte >> 4];
    out += k_upper_hex_digits[byte & 0x0F];
  }
  return out;
}

std::string raw_post(const std::string& target, const std::string& body) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

}  // namespace bidwatch::test
