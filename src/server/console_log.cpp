#include "server/console_log.hpp"

#include <atomic>
#include <string>

#include "base/console.hpp"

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
  if (message == LogLevel::info && level == LogLevel::warning) return !listening;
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

}  // namespace bidwatch
