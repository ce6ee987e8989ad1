#pragma once

#include <atomic>
#include <functional>
#include <thread>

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

// The thread that takes the blocked signals one after another and runs `actions`, from
// construction until destruction (which waits for an action in progress). A second SIGTERM
// or SIGINT ends the process at once, by that signal.
class ControlSignals {
 public:
  // Throws std::system_error when the thread cannot be started.
  explicit ControlSignals(SignalActions actions);
  ~ControlSignals();
  ControlSignals(const ControlSignals&) = delete;
  ControlSignals& operator=(const ControlSignals&) = delete;

 private:
  std::atomic<bool> ending_{false};
  std::thread thread_;  // last: it reads the flag above
};

}  // namespace bidwatch
