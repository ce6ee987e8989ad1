#include "alerts/curl_alert_sender.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts/alert_text.hpp"
#include "alerts/chat_ids.hpp"
#include "alerts/chat_json.hpp"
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

// The answer to a request to a user's address, judged by `policy`, or the error line naming
// `channel_name` and the address's origin only.
Result<HttpResponse, std::string> exchange(std::string_view channel_name, const std::string& url,
                                           const HttpPost& post, const AddressPolicy& policy,
                                           const SendLimits& limits) {
  const auto shown = shown_origin(url);
  if (!shown) {
    return std::string(channel_name) + ": the address is not an http:// or https:// address";
  }
  FetchOptions options;
  options.connect_timeout = limits.connect;
  options.response_timeout = limits.total;
  options.total_timeout = limits.total;
  options.max_body = k_max_answer;
  options.address_policy = policy;
  options.shown_address = *shown;
  auto response = http_post(url, post, options);
  if (!response) return std::string(channel_name) + " " + response.error().description;
  return std::move(response).value();
}

bool is_success(const HttpResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

std::string answered(std::string_view channel_name, const HttpResponse& response) {
  return std::string(channel_name) + " answered " + std::to_string(response.status);
}

// A request to a user's address whose answer counts by its status alone.
Status post_to(std::string_view channel_name, const std::string& url, const HttpPost& post,
               const AddressPolicy& policy, const SendLimits& limits) {
  const auto response = exchange(channel_name, url, post, policy, limits);
  if (!response) return Status::error(response.error());
  if (!is_success(*response)) return Status::error(answered(channel_name, *response));
  return {};
}

HttpPost json_post(std::string body) {
  HttpPost post;
  post.content_type = "application/json";
  post.body = std::move(body);
  return post;
}

// The address of a service's server without a closing solidus, for a path to follow; none
// when it holds a query or a fragment, which the path would land in.
std::optional<std::string> server_base(const std::string& address) {
  if (address.find_first_of("?#") != std::string::npos) return std::nullopt;
  std::string base = address;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

Status not_a_server(std::string_view channel_name) {
  return Status::error(std::string(channel_name) +
                       ": the address holds a query or a fragment; it is the server's address");
}

// A token that goes into a header: printable, no blank, not empty.
Status header_token(std::string_view channel_name, std::string_view token,
                    std::string_view token_name) {
  if (token.empty()) {
    return Status::error(std::string(channel_name) + ": the channel has no " +
                         std::string(token_name));
  }
  if (!is_header_value(token) || token.find(' ') != std::string_view::npos) {
    return Status::error(std::string(channel_name) + ": the " + std::string(token_name) +
                         " holds characters a header cannot carry");
  }
  return {};
}

// `text` percent-encoded but for the unreserved characters of RFC 3986: one path segment.
std::string path_segment(std::string_view text) {
  constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0x0F];
    }
  }
  return out;
}

// What Telegram said about a request: its "description", printable and short.
std::string telegram_description(const HttpResponse& response) {
  boost::system::error_code error;
  const boost::json::value answer = boost::json::parse(response.body, error);
  const boost::json::object* object = error ? nullptr : answer.if_object();
  const boost::json::value* description = object ? object->if_contains("description") : nullptr;
  if (description == nullptr || !description->is_string()) return {};
  return cut_text(printable(description->as_string()), 300);
}

bool telegram_ok(const HttpResponse& response) {
  boost::system::error_code error;
  const boost::json::value answer = boost::json::parse(response.body, error);
  const boost::json::object* object = error ? nullptr : answer.if_object();
  const boost::json::value* ok = object ? object->if_contains("ok") : nullptr;
  return ok != nullptr && ok->is_bool() && ok->get_bool();
}

// One call of the Bot API: its status (0 without an answer) and how it went.
struct TelegramCall {
  long status = 0;
  Status sent;
};

TelegramCall call_telegram(const std::string& base, const std::string& token,
                           std::string_view method, std::string body, const AddressPolicy& policy,
                           const SendLimits& limits) {
  const std::string url = base + "/bot" + token + "/" + std::string(method);
  const auto response = exchange("telegram", url, json_post(std::move(body)), policy, limits);
  if (!response) return {0, Status::error(response.error())};
  const std::string description = telegram_description(*response);
  const std::string because = description.empty() ? std::string() : ": " + description;
  if (!is_success(*response)) {
    return {response->status, Status::error(answered("telegram", *response) + because)};
  }
  if (!telegram_ok(*response)) {
    return {response->status,
            Status::error(description.empty() ? "telegram answered without \"ok\":true"
                                              : "telegram refused the message" + because)};
  }
  return {response->status, {}};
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
      sent = send_telegram(channel, alert);
      break;
    case ChannelKind::matrix:
      sent = send_matrix(channel, alert);
      break;
    case ChannelKind::gotify:
      sent = send_gotify(channel, alert);
      break;
    case ChannelKind::discord:
      sent = post_to("discord", channel.address,
                     json_post(discord_message_json(alert, language_of(channel, language_))),
                     policy_, limits_);
      break;
    case ChannelKind::slack:
      sent = post_to("slack", channel.address,
                     json_post(slack_message_json(alert, language_of(channel, language_))), policy_,
                     limits_);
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

Status CurlAlertSender::send_telegram(const AlertChannel& channel, const Alert& alert) const {
  if (channel.secret.empty()) return Status::error("telegram: the channel has no bot token");
  if (!is_telegram_token(channel.secret)) {
    return Status::error("telegram: the bot token is not of the form 123456:ABC-def");
  }
  if (!is_telegram_chat_id(channel.chat_id)) {
    return Status::error("telegram: the chat id is not a number or an @name");
  }
  const auto base = server_base(channel.address);
  if (!base) return not_a_server("telegram");
  const Language language = language_of(channel, language_);
  if (auto photo = telegram_photo_json(channel, alert, language)) {
    TelegramCall call =
        call_telegram(*base, channel.secret, "sendPhoto", std::move(*photo), policy_, limits_);
    // 400: Telegram could not take the picture (its address unreachable or no image); the
    // text alone still gets through.
    if (call.sent || call.status != 400) return call.sent;
  }
  return call_telegram(*base, channel.secret, "sendMessage",
                       telegram_message_json(channel, alert, language), policy_, limits_)
      .sent;
}

Status CurlAlertSender::send_matrix(const AlertChannel& channel, const Alert& alert) const {
  if (Status token = header_token("matrix", channel.secret, "access token"); !token) return token;
  if (!is_matrix_room_id(channel.room_id)) {
    return Status::error("matrix: the room id is not of the form !id:server");
  }
  const auto base = server_base(channel.address);
  if (!base) return not_a_server("matrix");
  const std::string url = *base + "/_matrix/client/v3/rooms/" + path_segment(channel.room_id) +
                          "/send/m.room.message/" +
                          path_segment(matrix_transaction_id(channel, alert));
  HttpPost put = json_post(matrix_message_json(alert, language_of(channel, language_)));
  put.method = "PUT";
  put.headers.push_back("Authorization: Bearer " + channel.secret);
  return post_to("matrix", url, put, policy_, limits_);
}

Status CurlAlertSender::send_gotify(const AlertChannel& channel, const Alert& alert) const {
  if (Status token = header_token("gotify", channel.secret, "app token"); !token) return token;
  const auto base = server_base(channel.address);
  if (!base) return not_a_server("gotify");
  HttpPost post = json_post(gotify_message_json(channel, alert, language_of(channel, language_)));
  // In a header, not in the query: a query lands in the logs of every proxy on the way.
  post.headers.push_back("X-Gotify-Key: " + channel.secret);
  return post_to("gotify", *base + "/message", post, policy_, limits_);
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
