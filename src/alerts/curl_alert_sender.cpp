#include "alerts/curl_alert_sender.hpp"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts/alert_text.hpp"
#include "alerts/mail_address.hpp"
#include "alerts/mail_message.hpp"
#include "alerts/webhook_json.hpp"
#include "base/ascii.hpp"
#include "net/http_fetch.hpp"
#include "net/percent_coding.hpp"
#include "net/smtp_send.hpp"

namespace bidwatch {
namespace {

// ntfy keeps messages up to 4096 bytes as text and turns longer ones into attachments.
constexpr std::size_t k_max_ntfy_body = 4000;
// An answer's body is not used; more of it than this is not read.
constexpr std::size_t k_max_answer = std::size_t{64} * 1024;
constexpr std::string_view k_hidden = "(hidden)";

// Scheme, host and port of a user's address: all of it an error line may show.
std::optional<std::string> shown_origin(const std::string& url) {
  const auto origin = origin_of(url);
  if (!origin) return std::nullopt;
  const long default_port = origin->scheme == "https" ? 443 : 80;
  std::string shown = origin->scheme + "://" + origin->host;
  if (origin->port != default_port) shown += ":" + std::to_string(origin->port);
  return shown;
}

// `line` with every occurrence of each non-empty `secret` replaced.
std::string without(std::string line, const std::vector<std::string_view>& secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = line.find(secret); at != std::string::npos;
         at = line.find(secret, at + k_hidden.size())) {
      line.replace(at, secret.size(), k_hidden);
    }
  }
  return line;
}

// What follows the origin in `url`: its path, query and fragment, which may hold a token.
std::string_view after_origin(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::size_t path = url.find_first_of("/?#", scheme_end + 3);
  if (path == std::string_view::npos) return {};
  std::string_view rest = url.substr(path);
  return rest == "/" ? std::string_view() : rest;
}

// Printable ASCII, blanks included: what a header value may hold.
bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A token of RFC 9110: letters, digits and !#$%&'*+-.^_`|~.
bool is_header_name(std::string_view name) {
  constexpr std::string_view k_marks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           k_marks.find(c) != std::string_view::npos;
  });
}

// Headers the request itself must set: a secret header of one of these names would break it.
bool is_reserved_header(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  for (std::string_view reserved :
       {"host", "content-length", "content-type", "transfer-encoding", "connection", "expect"}) {
    if (lower == reserved) return true;
  }
  return false;
}

// The ntfy tags of an alert; ntfy shows known emoji names as their emoji.
std::string tags_of(const Alert& alert) {
  if (alert.is_digest() || alert.events.empty()) return "bell";
  const EventKindRow* row = row_of(k_event_kinds, alert.events.front().kind);
  if (row == nullptr) return "bell";
  return std::string(row->ntfy_emoji) + "," + std::string(row->name);
}

// The address of a single event that a header may carry: a web address, its spaces and
// other bytes a URL cannot hold percent-encoded.
std::optional<std::string> header_address(std::string_view address) {
  if (!is_web_address(address)) return std::nullopt;
  std::string escaped = escape_url_bytes(address);
  if (!is_header_value(escaped)) return std::nullopt;
  return escaped;
}

std::vector<std::string> ntfy_headers(const AlertChannel& channel, const Alert& alert,
                                      Language language) {
  std::vector<std::string> headers = {
      "Title: " + header_text(alert_title(alert, language), " "),
      "Priority: " + std::to_string(std::clamp(channel.priority, 1, 5)),
      "Tags: " + tags_of(alert),
  };
  if (!alert.is_digest() && !alert.events.empty()) {
    const AlertEvent& event = alert.events.front();
    if (auto click = header_address(subject_of(event))) {
      headers.push_back("Click: " + *click);
    }
    if (auto attach = header_address(event.picture)) headers.push_back("Attach: " + *attach);
  }
  if (!channel.secret.empty()) headers.push_back("Authorization: Bearer " + channel.secret);
  return headers;
}

// A POST to a user's address, judged by `policy`; the error line names `channel_name` and the
// address's origin only.
Status post_to(std::string_view channel_name, const std::string& url, const HttpPost& post,
               const AddressPolicy& policy, const SendLimits& limits) {
  const auto shown = shown_origin(url);
  if (!shown) {
    return Status::error(std::string(channel_name) +
                         ": the address is not an http:// or https:// address");
  }
  FetchOptions options;
  options.connect_timeout = limits.connect;
  options.response_timeout = limits.total;
  options.total_timeout = limits.total;
  options.max_body = k_max_answer;
  options.address_policy = policy;
  options.shown_address = *shown;
  const auto response = http_post(url, post, options);
  if (!response) {
    return Status::error(std::string(channel_name) + " " + response.error().description);
  }
  if (response->status < 200 || response->status > 299) {
    return Status::error(std::string(channel_name) + " answered " +
                         std::to_string(response->status));
  }
  return {};
}

// Unique among the messages of this process and of others: the time, a count, the process.
std::string message_id(std::int64_t now, std::uint64_t count) {
  return std::to_string(now) + "." + std::to_string(count) + "." + std::to_string(::getpid()) +
         ".bidwatch";
}

}  // namespace

CurlAlertSender::CurlAlertSender(SmtpSettings smtp, AddressPolicy policy, SendLimits limits,
                                 Language language)
    : smtp_(std::move(smtp)), policy_(std::move(policy)), limits_(limits), language_(language) {}

Status CurlAlertSender::send(const AlertChannel& channel, const Alert& alert) {
  Status sent;
  switch (channel.kind) {
    case ChannelKind::ntfy:
      sent = send_ntfy(channel, alert);
      break;
    case ChannelKind::webhook:
      sent = send_webhook(channel, alert);
      break;
    case ChannelKind::email:
      sent = send_email(channel, alert);
      break;
    case ChannelKind::telegram:
    case ChannelKind::matrix:
    case ChannelKind::gotify:
    case ChannelKind::discord:
    case ChannelKind::slack:
      sent = Status::error(std::string(to_string(channel.kind)) + ": not available yet");
      break;
  }
  if (sent) return sent;
  return Status::error(
      without(sent.message(), {channel.secret, smtp_.password, after_origin(channel.address)}));
}

Status CurlAlertSender::send_ntfy(const AlertChannel& channel, const Alert& alert) const {
  if (!channel.secret.empty() &&
      (!is_header_value(channel.secret) || channel.secret.find(' ') != std::string::npos)) {
    return Status::error("ntfy: the access token holds characters a header cannot carry");
  }
  HttpPost post;
  post.content_type = "text/plain; charset=utf-8";
  const Language language = language_of(channel, language_);
  post.body = cut_text(alert_body(alert, language), k_max_ntfy_body);
  post.headers = ntfy_headers(channel, alert, language);
  return post_to("ntfy", channel.address, post, policy_, limits_);
}

Status CurlAlertSender::send_webhook(const AlertChannel& channel, const Alert& alert) const {
  HttpPost post;
  post.content_type = "application/json";
  post.body = webhook_json(alert);
  if (!channel.secret.empty()) {
    if (!is_header_name(channel.secret_header) || is_reserved_header(channel.secret_header)) {
      return Status::error("webhook: the secret header's name is not one a request may carry");
    }
    if (!is_header_value(channel.secret)) {
      return Status::error("webhook: the secret holds characters a header cannot carry");
    }
    post.headers.push_back(channel.secret_header + ": " + channel.secret);
  }
  return post_to("webhook", channel.address, post, policy_, limits_);
}

Status CurlAlertSender::send_email(const AlertChannel& channel, const Alert& alert) {
  if (!smtp_.configured()) return Status::error("email: no mail server is set up (smtp.url)");
  if (!is_plain_mail_address(channel.address)) {
    return Status::error("email: the recipient is not a plain e-mail address");
  }
  if (!is_plain_mail_address(smtp_.from)) {
    return Status::error("email: smtp.from is not a plain e-mail address");
  }
  const std::int64_t now = std::time(nullptr);
  MailMessage message;
  message.from = smtp_.from;
  message.to = channel.address;
  const Language language = language_of(channel, language_);
  message.subject = alert_title(alert, language);
  message.text = message.subject + "\n\n" + alert_body(alert, language);
  message.html = alert_html(alert, language);
  message.date = now;
  message.id = message_id(now, ++mails_sent_);

  SmtpSend mail;
  mail.url = smtp_.url;
  mail.security = smtp_.security;
  mail.user = smtp_.user;
  mail.password = smtp_.password;
  mail.from = smtp_.from;
  mail.recipients = {channel.address};
  mail.message = composed_mail(message);
  mail.connect_timeout = limits_.connect;
  mail.total_timeout = limits_.total;
  if (Status sent = smtp_send(mail); !sent) return Status::error("email " + sent.message());
  return {};
}

}  // namespace bidwatch
