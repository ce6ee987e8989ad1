#pragma once

#include <string>
#include <string_view>

namespace bidwatch {

enum class LogLevel { info, warning, error, off };

// The server's console log on standard output, one line per message. Until the server
// listens, informational lines are shown at the levels `info` and `warning`; from then on
// only messages at or above the configured level.
void set_log_level(LogLevel level);
void mark_listening();
// Back to the state the process starts in: level `warning`, not listening yet. For tests that
// run the server more than once in one process.
void reset_console_log();

void log_info(std::string_view message);
void log_warning(std::string_view message);
void log_error(std::string_view message);

// Whether an informational line would be shown now (to skip building it).
[[nodiscard]] bool info_enabled();

// Whether a message at level `message` is shown under the configured `level`, before or
// after the server listens: the rule the functions above follow.
[[nodiscard]] bool is_shown(LogLevel level, bool listening, LogLevel message);

// `target` as the request log writes it: the value of each `token` parameter of its query as
// "…", so that a credential carried in an address (a calendar feed's) never reaches the log.
// Every other target stays as it is.
[[nodiscard]] std::string loggable_target(std::string_view target);

}  // namespace bidwatch
