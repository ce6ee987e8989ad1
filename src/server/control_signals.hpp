#pragma once

#include <functional>

namespace bidwatch {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, and so in every thread started
// from it afterwards, so that only the signal thread takes them (they stay pending until
// it does). Call before any other thread starts.
void block_control_signals();

// What the signal thread does; it runs on that thread, never in a signal handler.
struct SignalActions {
  std::function<void()> stop;    // the first SIGTERM or SIGINT
  std::function<void()> reload;  // every SIGHUP
};

// Starts the thread that takes the blocked signals one after another and runs `actions`.
// A second SIGTERM or SIGINT ends the process at once, by that signal. The thread lives as
// long as the process; it throws std::system_error when it cannot be started.
void start_signal_thread(SignalActions actions);

}  // namespace bidwatch
