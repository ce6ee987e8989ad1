#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace bidwatch {

// What waits for standard error at most: the traces of a few saves of large accounts, so a
// slow reader loses none, while a reader that stopped cannot make them fill the memory.
inline constexpr std::size_t k_max_waiting_trace_bytes = std::size_t{16} * 1024 * 1024;

// Where the traces go, each text whole and in order; it may block.
using TraceSink = std::function<void(std::string_view text)>;

// Writes `text` to the standard error descriptor, all of it; gives up on a write error.
void write_to_standard_error(std::string_view text);

// Hands the traces of saves to a sink from one thread of its own, so that the callers
// never wait for the sink. Traces wait in order, at most `max_waiting_bytes` of them,
// counted until the sink has taken them; a trace beyond that is dropped (one larger than
// the bound alone is taken when nothing waits). Where traces were dropped, the sink gets
// one line saying how many.
class TraceWriter {
 public:
  explicit TraceWriter(TraceSink sink, std::size_t max_waiting_bytes = k_max_waiting_trace_bytes);
  // Hands over what waits, then stops.
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Queues `text` for the sink, or drops it; never waits for the sink.
  void write(std::string text);

  // Waits until the sink has taken everything queued so far, at most `limit`; true if it has.
  [[nodiscard]] bool wait_until_written(std::chrono::milliseconds limit);

 private:
  // A trace, or the place where `dropped` traces would have been.
  struct Entry {
    std::string text;
    std::size_t dropped = 0;
  };

  void run();

  const TraceSink sink_;
  const std::size_t max_waiting_bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;     // an entry to write, or stopping
  std::condition_variable written_;  // the sink took everything
  std::deque<Entry> queue_;          // guarded by mutex_
  std::size_t waiting_bytes_ = 0;    // guarded by mutex_; queued or being written
  bool writing_ = false;             // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_
  std::thread thread_;               // last: it uses every member above
};

// The line the sink gets where `count` traces were dropped, with its line feed.
[[nodiscard]] std::string dropped_traces_line(std::size_t count);

// The writer of the save traces on standard error, for the life of the process.
[[nodiscard]] TraceWriter& save_trace_writer();

}  // namespace bidwatch
