/*
 * Filters log messages by level and prints those that pass, each with a prefix for its kind. The
 * level and the listening flag are shared by the whole process and read anew for each message, so
 * a change of either counts from then on. Masking tokens in a request target is separate and uses
 * none of that state.
 */
#include "server/console_log.hpp"

#include <atomic>
#include <string>

#include "base/console.hpp"
#include "net/form_urlencoded.hpp"

namespace bidwatch {
namespace {

std::atomic<LogLevel> g_level{LogLevel::warning};
std::atomic<bool> g_listening{false};

bool enabled(LogLevel message) {
  return is_shown(g_level.load(std::memory_order_relaxed),
                  g_listening.load(std::memory_order_relaxed), message);
}

void emit(LogLevel message, Priority priority, std::string_view prefix, std::string_view text) {
  if (!enabled(message)) return;
  std::string line(prefix);
  line += text;
  print_line(line, priority);
}

}  // namespace

bool is_shown(LogLevel level, bool listening, LogLevel message) {
  if (level == LogLevel::off) return false;
  // At `warning`, informational lines pass until the server listens and are dropped afterwards; at
  // `error` they fall through to the comparison below and are never shown.
  if (message == LogLevel::info && level == LogLevel::warning) return !listening;
  // Relies on the order of the enumerators, from info up to off.
  return message >= level;
}

void set_log_level(LogLevel level) { g_level.store(level); }
void mark_listening() { g_listening.store(true); }
void reset_console_log() {
  g_level.store(LogLevel::warning);
  g_listening.store(false);
}

bool info_enabled() { return enabled(LogLevel::info); }

void log_info(std::string_view message) { emit(LogLevel::info, Priority::info, "INFO ", message); }
void log_warning(std::string_view message) {
  emit(LogLevel::warning, Priority::warning, "WARN ", message);
}
void log_error(std::string_view message) {
  emit(LogLevel::error, Priority::error, "ERROR ", message);
}

std::string loggable_target(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, question + 1));
  std::string_view rest = target.substr(question + 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    // Without a further `&`, amp is npos and substr takes all that is left, so the last pair needs
    // no case of its own.
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // The name is decoded before the comparison, so `%74oken=ab` is masked too, while the output
    // keeps the name as it was spelled. `/f?a=1&token=ab&b` becomes `/f?a=1&token=…&b`.
    if (equals != std::string_view::npos && form_urldecode(pair.substr(0, equals)) == "token") {
      out.append(pair.substr(0, equals + 1)).append("…");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) return out;
    out += '&';
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace bidwatch
