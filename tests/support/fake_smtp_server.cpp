/*
 * Speaks just enough SMTP for a test to send mail to it and then read what arrived. One thread
 * accepts a connection, runs a Session on it to the end and then takes the next. Session reads
 * lines and sends answers through Wire, which gives up at the session's deadline or once the
 * server stops; a missing value passed back up ends the session. Results go into a Record whose
 * mutex the server's thread and the test's calls both take, while its stop flag is atomic and read
 * without the lock.
 */
#include "support/fake_smtp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/unique_fd.hpp"

namespace bidwatch::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counted once from the moment a Wire is made, so it covers the whole session and is not renewed
// by each line.
constexpr auto k_session_limit = 10s;
// The longest single wait in poll, and so about how late a waiting loop notices the stop flag.
constexpr auto k_poll_slice = 50ms;
constexpr std::size_t k_max_line = 4096;
constexpr std::size_t k_max_data = std::size_t{4} << 20;
constexpr int k_max_commands = 1000;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "FakeSmtpServer: %s failed: errno %d\n", what, errno);
  std::abort();
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// The address between the angle brackets of "MAIL FROM:<a@b> SIZE=1".
std::string angled_address(const std::string& line) {
  const std::size_t open = line.find('<');
  const std::size_t close = line.find('>', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  // For "MAIL FROM:<a@b> SIZE=1" the brackets are at 10 and 14, so this takes 3 characters from
  // 11. An empty "<>" gives the same empty text as missing brackets.
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

std::string decode_base64(std::string_view text) {
  constexpr std::string_view k_digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t value = k_digits.find(c);
    if (value == std::string_view::npos) continue;
    // Each digit adds 6 bits, and a byte leaves as soon as 8 are waiting. "TW" is 19 then 22: bits
    // is 1238 with count 12, so the byte is 1238 >> 4 = 77, "M", and 4 bits stay for the next
    // digit. Fewer than 8 bits left at the end are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

namespace {

// What the sessions record and the tests read, and the stop signal they watch.
struct Record {
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards the three below
  std::vector<FakeMail> messages;
  std::vector<std::string> commands;
  int refusal = 0;
};

// One session's connection: lines in, answers out, every wait bounded by the deadline and
// ended by the server's stop.
class Wire {
 public:
  Wire(int fd, const std::atomic<bool>& stopping)
      : fd_(fd), stopping_(stopping), deadline_(Clock::now() + k_session_limit) {}

  bool send(std::string_view text) {
    while (!text.empty()) {
      if (stopping_ || Clock::now() >= deadline_) return false;
      pollfd pfd{fd_, POLLOUT, 0};
      // A timeout and a failed poll, such as one interrupted by a signal, both go round again; the
      // check above ends the loop.
      if (::poll(&pfd, 1, static_cast<int>(k_poll_slice.count())) <= 0) continue;
      // Without MSG_NOSIGNAL, writing to a client that has gone could raise SIGPIPE and end the
      // test process. A partial send is normal, so only the part taken is removed.
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line without its CRLF; no value when the peer left, the time ran out or the
  // line grew longer than `limit`.
  std::optional<std::string> line(std::size_t limit = k_max_line) {
    for (;;) {
      // One recv may bring several lines, so the buffer is searched before the socket is read, and
      // what follows the line stays for the next call.
      if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (buffer_.size() > limit || stopping_ || Clock::now() >= deadline_) return std::nullopt;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(k_poll_slice.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  // Refers to the flag in the server's Record, which has to outlive the session.
  const std::atomic<bool>& stopping_;
  Clock::time_point deadline_;
  std::string buffer_;
};

// "\0user\0password" of AUTH PLAIN.
void read_plain_credentials(const std::string& encoded, FakeMail& mail) {
  const std::string decoded = decode_base64(encoded);
  const std::size_t first = decoded.find('\0');
  const std::size_t second = decoded.find('\0', first == std::string::npos ? 0 : first + 1);
  // For "\0bob\0pw" the zeros are at 0 and 4, giving "bob" and "pw"; text before the first zero is
  // ignored. With fewer than two zeros the mail keeps its earlier credentials.
  if (first == std::string::npos || second == std::string::npos) return;
  mail.user = decoded.substr(first + 1, second - first - 1);
  mail.password = decoded.substr(second + 1);
}

// The rest of a command line after its word and one blank.
std::string argument_of(const std::string& line, std::size_t skip) {
  return line.size() > skip ? line.substr(skip) : std::string();
}

// One session: the commands of one connection, answered in turn.
class Session {
 public:
  Session(int fd, Record& record) : wire_(fd, record.stopping), record_(record) {}

  void run() {
    if (!wire_.send("220 fake.smtp ESMTP\r\n")) return;
    for (int i = 0; i < k_max_commands; ++i) {
      const auto line = wire_.line();
      if (!line) return;
      // For AUTH and DATA this call reads further lines and sends interim answers itself; what it
      // returns is the last answer to the command.
      const auto answer = answer_to(*line);
      if (!answer || !wire_.send(*answer)) return;
    }
  }

 private:
  // The answer to one command line; no value when the session ends.
  std::optional<std::string> answer_to(const std::string& line) {
    // Capitals serve only to recognise the command. Arguments are cut from the original line,
    // because base64 and addresses must keep their case.
    const std::string words = upper(line);
    const std::string verb = words.substr(0, words.find(' '));
    int refusal = 0;
    {
      // The refusal code is copied out so that the lock is released before any exchange with the
      // client. data() takes the same mutex, which is not recursive, so holding it here would
      // deadlock.
      std::lock_guard lock(record_.mutex);
      record_.commands.push_back(verb);
      refusal = record_.refusal;
    }
    if (verb == "EHLO") return "250-fake.smtp\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n";
    if (verb == "HELO" || verb == "NOOP") return "250 fake.smtp\r\n";
    // 11 is the length of "AUTH PLAIN" plus a blank; without an argument the text is empty, and
    // response() asks the client for it.
    if (words.starts_with("AUTH PLAIN")) return auth_plain(argument_of(line, 11));
    if (words.starts_with("AUTH LOGIN")) return auth_login(argument_of(line, 11));
    if (words.starts_with("MAIL FROM:")) {
      mail_.from = angled_address(line);
      // Recipients of a message given up halfway must not carry over to this one. User and
      // password stay, since they belong to the session.
      mail_.recipients.clear();
      return "250 2.1.0 Ok\r\n";
    }
    if (words.starts_with("RCPT TO:")) {
      // A refused address is not stored, so when all are refused DATA answers 503.
      if (refusal != 0) return std::to_string(refusal) + " 5.1.1 Recipient refused\r\n";
      mail_.recipients.push_back(angled_address(line));
      return "250 2.1.5 Ok\r\n";
    }
    if (verb == "DATA") return data();
    if (verb == "RSET") {
      mail_.recipients.clear();
      return "250 2.0.0 Ok\r\n";
    }
    if (verb == "QUIT") {
      static_cast<void>(wire_.send("221 2.0.0 Bye\r\n"));
      return std::nullopt;
    }
    return "502 5.5.2 Command not recognized\r\n";
  }

  // What the client sends after a 334 challenge, or the argument it gave at once.
  std::optional<std::string> response(std::string given, std::string_view challenge) {
    if (!given.empty()) return given;
    if (!wire_.send("334 " + std::string(challenge) + "\r\n")) return std::nullopt;
    return wire_.line();
  }

  std::optional<std::string> auth_plain(std::string given) {
    const auto encoded = response(std::move(given), "");
    if (!encoded) return std::nullopt;
    read_plain_credentials(*encoded, mail_);
    return "235 2.7.0 Authentication successful\r\n";
  }

  std::optional<std::string> auth_login(std::string given) {
    const auto user = response(std::move(given), "VXNlcm5hbWU6");
    if (!user) return std::nullopt;
    const auto password = response("", "UGFzc3dvcmQ6");
    if (!password) return std::nullopt;
    mail_.user = decode_base64(*user);
    mail_.password = decode_base64(*password);
    return "235 2.7.0 Authentication successful\r\n";
  }

  std::optional<std::string> data() {
    if (mail_.recipients.empty()) return "503 5.5.1 No recipients\r\n";
    if (!wire_.send("354 End data with <CR><LF>.<CR><LF>\r\n")) return std::nullopt;
    mail_.data.clear();
    for (;;) {
      auto line = wire_.line(k_max_data);
      if (!line || mail_.data.size() > k_max_data) return std::nullopt;
      // The lone dot has to be tested before the stuffed dot is removed: a line ".." becomes "."
      // and is text, not the end of the message.
      if (*line == ".") break;
      if (line->starts_with('.')) line->erase(0, 1);
      mail_.data += *line + "\r\n";
    }
    {
      // Stored before run() sends the 250, so a client that has seen the 250 will find its message
      // in messages().
      std::lock_guard lock(record_.mutex);
      record_.messages.push_back(mail_);
    }
    mail_.recipients.clear();
    return "250 2.0.0 Ok: queued\r\n";
  }

  Wire wire_;
  Record& record_;
  FakeMail mail_;  // the message being received, and the session's credentials
};

}  // namespace

struct FakeSmtpServer::State {
  UniqueFd listener;
  int port = 0;
  std::thread thread;
  Record record;

  // The session runs on this same thread, so further clients wait in the listen queue until it
  // ends.
  void serve() {
    while (!record.stopping) {
      pollfd pfd{listener.get(), POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(k_poll_slice.count())) <= 0) continue;
      UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) Session(client.get(), record).run();
    }
  }
};

FakeSmtpServer::FakeSmtpServer() : state_(std::make_unique<State>()) {
  state_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state_->listener) die("socket");
  // The port stays 0 from the zeroed address, which lets the system pick a free one; getsockname
  // below reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    die("bind");
  }
  if (::listen(state_->listener.get(), 64) != 0) die("listen");
  socklen_t length = sizeof address;
  if (::getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("getsockname");
  }
  state_->port = ntohs(address.sin_port);
  // Started last, once the listener and port are set. The thread holds a plain pointer to the
  // State, which the destructor keeps alive until the join.
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

FakeSmtpServer::~FakeSmtpServer() {
  // The flag must be set before the join, since serve() returns only after seeing it.
  state_->record.stopping = true;
  state_->thread.join();
}

std::string FakeSmtpServer::url() const {
  return "smtp://127.0.0.1:" + std::to_string(state_->port);
}

void FakeSmtpServer::refuse_recipients(int code) {
  std::lock_guard lock(state_->record.mutex);
  state_->record.refusal = code;
}

std::vector<FakeMail> FakeSmtpServer::messages() const {
  std::lock_guard lock(state_->record.mutex);
  return state_->record.messages;
}

std::vector<std::string> FakeSmtpServer::commands() const {
  std::lock_guard lock(state_->record.mutex);
  return state_->record.commands;
}

std::string decoded_words(std::string_view header) {
  std::string out;
  // 10 is the length of the opening mark. In "=?UTF-8?B?TWFu?=" the end is at 14, so 4 characters
  // from 10 are decoded to "Man" and the search resumes at 16. Text outside such words is left
  // out, and a word without its end stops the loop.
  for (std::size_t at = header.find("=?UTF-8?B?"); at != std::string_view::npos;
       at = header.find("=?UTF-8?B?", at)) {
    const std::size_t end = header.find("?=", at + 10);
    if (end == std::string_view::npos) break;
    out += decode_base64(header.substr(at + 10, end - at - 10));
    at = end + 2;
  }
  return out;
}

}  // namespace bidwatch::test
