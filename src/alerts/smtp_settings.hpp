#pragma once

#include <string>

#include "net/smtp_send.hpp"

namespace bidwatch {

// The mail server that carries e-mail alerts (`[smtp]`). Without a url no e-mail is sent.
struct SmtpSettings {
  std::string url;       // "smtp://host:587" or "smtps://host:465"; no credentials in it
  std::string user;      // empty: no login
  std::string password;  // a secret: never printed
  std::string from;      // the sender's address
  SmtpSecurity security = SmtpSecurity::starttls;  // none only for a loopback server

  [[nodiscard]] bool configured() const { return !url.empty(); }
  bool operator==(const SmtpSettings&) const = default;
};

}  // namespace bidwatch
