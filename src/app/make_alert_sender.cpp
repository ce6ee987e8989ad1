#include "app/make_alert_sender.hpp"

#include "alerts/curl_alert_sender.hpp"
#include "app/settings.hpp"
#include "scrape/market_settings.hpp"

namespace bidwatch {

// Users' ntfy and webhook addresses follow the rule of the marketplace's fetches; the mail
// server of `[smtp]` is the operator's own. Texts are in `alert_language` unless a channel
// names its own.
std::unique_ptr<AlertSender> make_alert_sender(const Settings& settings) {
  return std::make_unique<CurlAlertSender>(settings.smtp, fetch_policy(settings.market),
                                           SendLimits{}, settings.alert_language);
}

}  // namespace bidwatch
