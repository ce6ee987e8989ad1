/*
 * Takes SIGTERM, SIGINT and SIGHUP on an ordinary thread, where actions are free of a signal
 * handler's limits. The signals have to be blocked first; the thread then fetches them one at a
 * time and finishes each action before it waits again. The destructor sets a flag, which the
 * thread looks at between waits, and joins.
 */
#include "server/control_signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "base/console.hpp"

namespace bidwatch {
namespace {

sigset_t control_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Ends the process the way the signal's default action does.
[[noreturn]] void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  // The signal is still blocked in this thread, so without this raise would only leave it pending.
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// An exception that left the thread's function would end the process through std::terminate. An
// empty action is skipped.
void run_action(const std::function<void()>& action) {
  try {
    if (action) action();
  } catch (const std::exception& e) {
    print_line(std::string("Handling a signal failed: ") + e.what(), Priority::error);
  }
}

// How often the signal thread looks whether it is to end.
constexpr timespec k_end_check{.tv_sec = 0, .tv_nsec = 100'000'000};

void take_signals(const SignalActions& actions, const std::atomic<bool>& ending) {
  const sigset_t set = control_signals();
  bool stopping = false;
  while (!ending.load(std::memory_order_relaxed)) {
    // The timeout brings the loop back to the flag: with no signal coming, destruction waits about
    // 100 ms at most.
    const int signal = sigtimedwait(&set, nullptr, &k_end_check);
    if (signal < 0) continue;  // the time ran out, or an interruption
    if (signal == SIGHUP) {
      run_action(actions.reload);
      continue;
    }
    // SIGTERM and SIGINT share the flag: a SIGINT after a SIGTERM ends the process by SIGINT,
    // whatever SIGHUPs came between.
    if (stopping) end_by(signal);
    stopping = true;
    run_action(actions.stop);
  }
}

}  // namespace

void block_control_signals() {
  const sigset_t set = control_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ControlSignals::ControlSignals(SignalActions actions)
    : thread_([this, actions = std::move(actions)] { take_signals(actions, ending_); }) {}

ControlSignals::~ControlSignals() {
  ending_.store(true, std::memory_order_relaxed);
  thread_.join();
}

}  // namespace bidwatch
