/*
 * Passes texts from callers to a sink through a queue that a single thread empties. Callers append
 * under the mutex and wake the thread, which swaps the whole queue out and calls the sink with the
 * mutex released, so a blocked sink does not block them. A text that does not fit leaves only a
 * count in the queue, at the place where it was lost.
 */
#include "server/trace_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/no_destructor.hpp"

namespace bidwatch {

void write_to_standard_error(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string dropped_traces_line(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " save trace" : " save traces") +
         " dropped: standard error is not keeping up.\n";
}

TraceWriter::TraceWriter(TraceSink sink, std::size_t max_waiting_bytes)
    : sink_(std::move(sink)), max_waiting_bytes_(max_waiting_bytes), thread_([this] { run(); }) {}

TraceWriter::~TraceWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TraceWriter::write(std::string text) {
  std::lock_guard lock(mutex_);
  // With a bound of 100 and 90 bytes waiting, a text of 20 is dropped and one of 10 is taken.
  bool fits = waiting_bytes_ == 0 || waiting_bytes_ + text.size() <= max_waiting_bytes_;
  if (!fits) {
    if (queue_.empty() || queue_.back().dropped == 0) queue_.push_back({});
    ++queue_.back().dropped;
  } else {
    waiting_bytes_ += text.size();
    queue_.push_back({std::move(text)});
  }
  wake_.notify_one();
}

bool TraceWriter::wait_until_written(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
}

void TraceWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // The queue can be empty here only when stopping, so entries queued before the destructor
    // still reach the sink.
    if (queue_.empty()) return;
    std::deque<Entry> batch;
    batch.swap(queue_);
    writing_ = true;
    lock.unlock();
    for (const Entry& entry : batch) {
      sink_(entry.dropped > 0 ? dropped_traces_line(entry.dropped) : entry.text);
      lock.lock();
      // Released entry by entry, so the unwritten rest of a batch still counts against the bound.
      waiting_bytes_ -= entry.text.size();
      lock.unlock();
    }
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

TraceWriter& save_trace_writer() {
  // Never destroyed: a sink blocked at exit must not hold the process up.
  static NoDestructor<TraceWriter> writer(write_to_standard_error);
  return *writer;
}

}  // namespace bidwatch
