#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/status.hpp"

namespace bidwatch {

// How the connection to the mail server is protected.
enum class SmtpSecurity {
  starttls,  // smtp://: STARTTLS required before anything else is sent
  tls,       // smtps://: TLS from the first byte
  none,      // smtp:// without TLS, for a relay on the same machine
};

// One message to hand to a mail server. `url` is "smtp://host:port" or "smtps://host:port",
// holding no credentials; `message` is the whole message (headers, blank line, body) with
// CRLF line ends.
struct SmtpSend {
  std::string url;
  SmtpSecurity security = SmtpSecurity::starttls;
  std::string user;      // empty: no authentication
  std::string password;  // never part of a line this returns
  std::string from;      // bare addresses, without angle brackets
  std::vector<std::string> recipients;
  std::string message;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
};

// Sends `mail` through its server: TLS with the certificate and host name checked (but for
// security none), the login when a user is given, MAIL, RCPT per recipient, DATA. Ok when the
// server took the message; otherwise an error of one line, "<url>: <the client's error text>".
[[nodiscard]] Status smtp_send(const SmtpSend& mail);

}  // namespace bidwatch
