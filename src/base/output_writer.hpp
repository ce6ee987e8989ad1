#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bidwatch {

// What waits for one output stream at most before further lines are dropped: some
// thousands of lines, so that a reader that is only slow loses none.
inline constexpr std::size_t k_max_waiting_output_bytes = std::size_t{256} * 1024;

// The line that stands where `count` lines for `stream` ("standard output") were dropped,
// without its line feed.
[[nodiscard]] std::string dropped_lines_text(std::size_t count, std::string_view stream);

// One descriptor the writer writes to, and how its dropped-lines line is framed.
struct OutputStream {
  int fd = -1;
  std::function<std::string(std::size_t dropped)> dropped_line{};  // with its line feed
};

// Writes the lines queued for a few descriptors from one thread of its own, so that the
// threads that print never wait for a reader. Each stream queues at most `max_bytes`; a
// line beyond that is counted and dropped (one larger than the bound alone is taken when
// nothing waits), and where lines were dropped the stream gets one line saying how many,
// once the writer can write again. Writes wait for the descriptor with poll and never
// block for long, so that the writer can give up on a reader that stopped.
class OutputWriter {
 public:
  OutputWriter(std::vector<OutputStream> streams, std::size_t max_bytes);
  // Stops the thread; what still waits is dropped. Call flush() first to keep it.
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Queues `text` (whole lines) for stream `index`, or drops it; never waits for the reader.
  void write(std::size_t index, std::string text);

  // Waits until everything queued so far is written, at most `limit`; true if it was. A
  // reader that takes nothing meanwhile keeps it queued.
  [[nodiscard]] bool flush(std::chrono::milliseconds limit);

 private:
  struct Queue {
    OutputStream stream;
    std::deque<std::string> lines;  // guarded by mutex_
    std::size_t bytes = 0;          // guarded by mutex_
    std::size_t dropped = 0;        // guarded by mutex_
  };

  void run();
  [[nodiscard]] bool pending() const;                  // with mutex_ held
  void note_dropped(Queue& queue);                     // with mutex_ held
  [[nodiscard]] std::string take_batch(Queue& queue);  // with mutex_ held
  void write_out(int fd, std::string_view text);

  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;       // a line to write, or stopping
  std::condition_variable idle_;       // everything written
  std::deque<Queue> queues_;           // the streams, fixed at construction
  bool writing_ = false;               // guarded by mutex_
  std::atomic<bool> stopping_{false};  // set under mutex_; write_out looks without it
  std::thread thread_;                 // last: it uses every member above
};

}  // namespace bidwatch
