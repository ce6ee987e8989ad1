#include "base/output_writer.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <utility>

namespace bidwatch {
namespace {

// How much one batch takes off a queue: the writer holds it besides what waits.
constexpr std::size_t k_batch_bytes = 64 * 1024;
// How long one poll waits before the writer looks whether it is to stop.
constexpr int k_poll_ms = 100;

bool is_socket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Writes a piece of `text` once `fd` takes some: a socket without blocking, anything else at
// most PIPE_BUF, which a pipe that polls writable takes whole. The bytes written; 0 when
// the descriptor did not take any in time; -1 when it cannot be written to.
ssize_t write_some(int fd, bool socket, std::string_view text) {
  pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
  const int ready = ::poll(&entry, 1, k_poll_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return -1;
  ssize_t n = socket ? ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                     : ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
  if (n >= 0) return n;
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  if (socket && errno == ENOTSOCK) return write_some(fd, false, text);
  return -1;
}

}  // namespace

std::string dropped_lines_text(std::size_t count, std::string_view stream) {
  return std::to_string(count) + (count == 1 ? " line was dropped: " : " lines were dropped: ") +
         std::string(stream) + " did not keep up";
}

OutputWriter::OutputWriter(std::vector<OutputStream> streams, std::size_t max_bytes)
    : max_bytes_(max_bytes) {
  for (OutputStream& stream : streams) queues_.push_back({std::move(stream), {}, 0, 0});
  thread_ = std::thread([this] { run(); });
}

OutputWriter::~OutputWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void OutputWriter::write(std::size_t index, std::string text) {
  std::lock_guard lock(mutex_);
  Queue& queue = queues_.at(index);
  auto fits = [&](std::size_t size) {
    return queue.bytes == 0 || queue.bytes + size <= max_bytes_;
  };
  if (queue.dropped > 0) {
    std::string notice = queue.stream.dropped_line(queue.dropped);
    if (!fits(notice.size() + text.size())) {
      ++queue.dropped;
      return;
    }
    queue.dropped = 0;
    queue.bytes += notice.size();
    queue.lines.push_back(std::move(notice));
  } else if (!fits(text.size())) {
    queue.dropped = 1;
    return;
  }
  queue.bytes += text.size();
  queue.lines.push_back(std::move(text));
  wake_.notify_one();
}

bool OutputWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return !writing_ && !pending(); });
}

bool OutputWriter::pending() const {
  for (const Queue& queue : queues_) {
    if (!queue.lines.empty()) return true;
  }
  return false;
}

void OutputWriter::note_dropped(Queue& queue) {
  // Everything before the drop is out: the count goes at the end, where the lines were.
  if (queue.dropped == 0 || !queue.lines.empty()) return;
  std::string notice = queue.stream.dropped_line(queue.dropped);
  queue.dropped = 0;
  queue.bytes += notice.size();
  queue.lines.push_back(std::move(notice));
}

std::string OutputWriter::take_batch(Queue& queue) {
  std::string batch;
  while (!queue.lines.empty() &&
         (batch.empty() || batch.size() + queue.lines.front().size() <= k_batch_bytes)) {
    batch += queue.lines.front();
    queue.bytes -= queue.lines.front().size();
    queue.lines.pop_front();
  }
  return batch;
}

void OutputWriter::write_out(int fd, std::string_view text) {
  const bool socket = is_socket(fd);
  while (!text.empty() && !stopping_.load()) {
    const ssize_t n = write_some(fd, socket, text);
    if (n < 0) return;  // no reader any more: nobody to tell
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutputWriter::run() {
  // Signals are for the threads that handle them, never for this one.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_.load() || pending(); });
    if (stopping_.load()) return;
    writing_ = true;
    for (Queue& queue : queues_) {
      std::string batch = take_batch(queue);
      if (batch.empty()) continue;
      lock.unlock();
      write_out(queue.stream.fd, batch);
      lock.lock();
      note_dropped(queue);
    }
    writing_ = false;
    if (!pending()) idle_.notify_all();
  }
}

}  // namespace bidwatch
