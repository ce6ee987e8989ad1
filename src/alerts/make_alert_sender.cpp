#include "alerts/make_alert_sender.hpp"

#include "server/settings.hpp"

namespace bidwatch {
namespace {

// A build without senders: every send fails, so that alerts wait in the outbox and a test
// send says why.
class NoSender : public AlertSender {
 public:
  std::optional<std::string> send(const AlertChannel&, const Alert&) override {
    return "no alert channels are built in";
  }
};

}  // namespace

std::unique_ptr<AlertSender> make_alert_sender(const Settings&) {
  return std::make_unique<NoSender>();
}

}  // namespace bidwatch
