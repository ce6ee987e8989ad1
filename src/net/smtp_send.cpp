/*
 * Hands one mail message to a server through libcurl and reports the result as a status. smtp_send
 * builds the recipient list, sets the options and then blocks in the transfer, during which the
 * library pulls the message piece by piece through read_message. The list, the upload state and
 * the error buffer are used by pointer, so they live in smtp_send until the transfer returns.
 */
#include "net/smtp_send.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "net/curl_handles.hpp"
#include "net/http_fetch.hpp"

namespace bidwatch {
namespace {

// What is left of the message to hand to the library.
struct Upload {
  // A view into the caller's message, not a copy; the message must stay unchanged while the
  // transfer runs.
  std::string_view rest;
};

size_t read_message(char* buffer, size_t size, size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  // Takes what fits: with a 64-byte buffer, a 100-byte message goes out as 64 and then 36 bytes.
  // Once nothing is left this returns 0, which libcurl takes as the end of the data.
  const std::size_t n = std::min(size * count, upload.rest.size());
  std::memcpy(buffer, upload.rest.data(), n);
  upload.rest.remove_prefix(n);
  return n;
}

// The server's answers are not shown anywhere (the library would print them otherwise).
size_t ignore_answer(char*, size_t size, size_t count, void*) { return size * count; }

// curl_easy_setopt is variadic and converts nothing, so callers must pass the exact type an option
// expects: 1L rather than 1, and curl_off_t for the _LARGE options.
template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// The error "<url>: <what>" on one line, whatever the library's text holds.
Status failure(const std::string& url, std::string_view what) {
  std::string line = (url.empty() ? std::string("(no mail server)") : url) + ": ";
  line += what;
  // The cast to unsigned keeps bytes from 0x80, and so UTF-8 text, from being taken for control
  // characters.
  std::replace_if(
      line.begin(), line.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return Status::error(std::move(line));
}

bool configure_security(CURL* easy, SmtpSecurity security) {
  const char* protocol = security == SmtpSecurity::tls ? "smtps" : "smtp";
  const long use_ssl = security == SmtpSecurity::none ? CURLUSESSL_NONE : CURLUSESSL_ALL;
  return set(easy, CURLOPT_PROTOCOLS_STR, protocol) && set(easy, CURLOPT_USE_SSL, use_ssl) &&
         set(easy, CURLOPT_SSL_VERIFYPEER, 1L) && set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

bool configure_login(CURL* easy, const SmtpSend& mail) {
  // Without a user the password is ignored too.
  if (mail.user.empty()) return true;
  return set(easy, CURLOPT_USERNAME, mail.user.c_str()) &&
         set(easy, CURLOPT_PASSWORD, mail.password.c_str());
}

// Every option of the transfer; false when the library refuses one.
bool configure(CURL* easy, const SmtpSend& mail, const std::string& from, curl_slist* recipients,
               Upload& upload, char* error_buffer) {
  // The chain stops at the first option refused. libcurl copies the strings set here, but not the
  // recipient list, the upload or the error buffer.
  return set(easy, CURLOPT_ERRORBUFFER, error_buffer) && set(easy, CURLOPT_URL, mail.url.c_str()) &&
         set(easy, CURLOPT_NOSIGNAL, 1L) && configure_security(easy, mail.security) &&
         configure_login(easy, mail) && set(easy, CURLOPT_MAIL_FROM, from.c_str()) &&
         set(easy, CURLOPT_MAIL_RCPT, recipients) && set(easy, CURLOPT_UPLOAD, 1L) &&
         set(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.message.size())) &&
         set(easy, CURLOPT_READFUNCTION, read_message) && set(easy, CURLOPT_READDATA, &upload) &&
         set(easy, CURLOPT_WRITEFUNCTION, ignore_answer) &&
         set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(mail.connect_timeout.count())) &&
         set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(mail.total_timeout.count()));
}

std::string angled(const std::string& address) { return "<" + address + ">"; }

}  // namespace

Status smtp_send(const SmtpSend& mail) {
  // The library's process-wide setup has to come before the first handle is made.
  init_http_client();
  EasyHandle easy(curl_easy_init());
  HeaderList recipients;
  for (const std::string& recipient : mail.recipients) {
    if (!append_line(recipients, angled(recipient).c_str())) {
      return failure(mail.url, "the mail client cannot be set up");
    }
  }
  if (!easy) return failure(mail.url, "the mail client cannot be set up");
  // A failed append has already returned above, so a null list here means that `mail.recipients`
  // was empty.
  if (!recipients) return failure(mail.url, "no recipient");

  const std::string from = angled(mail.from);
  Upload upload{mail.message};
  // Starts zeroed, so an empty first byte after a failure means the library left no detail and its
  // general text for the code is used.
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (!configure(easy.get(), mail, from, recipients.get(), upload, error_buffer)) {
    return failure(mail.url, "the mail client refused its settings");
  }
  const CURLcode code = curl_easy_perform(easy.get());
  if (code == CURLE_OK) return {};
  return failure(mail.url, error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
}

}  // namespace bidwatch
