#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "alerts/alert_sender.hpp"
#include "alerts/smtp_settings.hpp"
#include "net/address_policy.hpp"

namespace bidwatch {

// How long one delivery may take.
struct SendLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{30'000};
};

// Carries alerts over the network: ntfy, webhooks and the chat and push services (Telegram,
// Matrix, Gotify, Discord, Slack) by HTTP to the users' addresses, which `policy` judges as
// it judges the marketplace's fetches; e-mail through the operator's mail server of `smtp`,
// which is trusted as configured. Safe to use from
// several threads at once. Error lines name the channel and the scheme, host and port of
// its address, never a path, query, token, secret or password. Texts are in each channel's
// language, `language` (the service's) for a channel that names none.
class CurlAlertSender final : public AlertSender {
 public:
  CurlAlertSender(SmtpSettings smtp, AddressPolicy policy, SendLimits limits = {},
                  Language language = Language::de);

  // ntfy: POST of the text to the topic address with Title, Priority, Tags, Click (the
  // link) and Attach (the picture) headers, and "Authorization: Bearer <token>" when the
  // channel has one. Webhook: POST of webhook_json with the secret header when set. E-mail:
  // composed_mail to the channel's address. Telegram: POST of telegram_photo_json to
  // <address>/bot<token>/sendPhoto for an alert with a picture, and of telegram_message_json
  // to .../sendMessage without one or when sendPhoto answered 400; an answer without
  // "ok":true fails with Telegram's description. Matrix: PUT of matrix_message_json to
  // <address>/_matrix/client/v3/rooms/<room>/send/m.room.message/<matrix_transaction_id>
  // with "Authorization: Bearer <token>". Gotify: POST of gotify_message_json to
  // <address>/message with "X-Gotify-Key: <token>". Discord, Slack: POST of their JSON to the
  // webhook's address. No redirect is followed; any answer but 2xx is an error line, "ntfy
  // answered 503".
  Status send(const AlertChannel& channel, const Alert& alert) override;

 private:
  Status send_ntfy(const AlertChannel& channel, const Alert& alert) const;
  Status send_webhook(const AlertChannel& channel, const Alert& alert) const;
  Status send_telegram(const AlertChannel& channel, const Alert& alert) const;
  Status send_matrix(const AlertChannel& channel, const Alert& alert) const;
  Status send_gotify(const AlertChannel& channel, const Alert& alert) const;
  Status send_email(const AlertChannel& channel, const Alert& alert);

  SmtpSettings smtp_;
  AddressPolicy policy_;
  SendLimits limits_;
  Language language_;
  std::atomic<std::uint64_t> mails_sent_{0};  // makes each message's id unique
};

}  // namespace bidwatch
