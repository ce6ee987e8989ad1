#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bidwatch::test {

// One message as the fake mail server received it.
struct FakeMail {
  std::string from;                     // MAIL FROM's address, without angle brackets
  std::vector<std::string> recipients;  // RCPT TO's, likewise
  std::string data;  // DATA with its dot-stuffing undone, CRLF line ends, without the final "."
  std::string user;  // what AUTH gave (PLAIN or LOGIN); empty without AUTH
  std::string password;
};

// A plain SMTP server (no TLS) on 127.0.0.1 standing in for the operator's mail server. It
// offers AUTH PLAIN and LOGIN and takes any credentials, then MAIL, RCPT, DATA, RSET, NOOP
// and QUIT. One thread serves one session after another; each session is bounded in time
// and length, and the destructor ends the session and joins the thread within a second.
class FakeSmtpServer {
 public:
  FakeSmtpServer();
  ~FakeSmtpServer();
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  // "smtp://127.0.0.1:PORT"
  [[nodiscard]] std::string url() const;
  // RCPT is answered with `code` (a 5xx or 4xx) from now on; 0 takes recipients again.
  void refuse_recipients(int code);
  // The messages taken so far, in order.
  [[nodiscard]] std::vector<FakeMail> messages() const;
  // The command words received so far in every session ("EHLO", "AUTH", "MAIL", ...).
  [[nodiscard]] std::vector<std::string> commands() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The bytes of base64 `text`; line ends and other characters outside the alphabet are skipped.
[[nodiscard]] std::string decode_base64(std::string_view text);

// The text that the RFC 2047 words ("=?UTF-8?B?...?=") of a mail header stand for, put
// together.
[[nodiscard]] std::string decoded_words(std::string_view header);

}  // namespace bidwatch::test
