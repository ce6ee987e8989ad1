#include "server/trace_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/in_process_routes.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// A sink that keeps what it takes, and holds the first text until released.
class HeldSink {
 public:
  TraceSink sink() {
    return [this](std::string_view text) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      released_.notify_all();
      released_.wait_for(lock, std::chrono::minutes(1), [this] { return released_flag_; });
      texts_.emplace_back(text);
    };
  }
  // Until the writer is inside the sink with its first text (at most a minute).
  void wait_until_entered() {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, std::chrono::minutes(1), [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_flag_ = true;
    released_.notify_all();
  }
  [[nodiscard]] std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool entered_ = false;            // guarded by mutex_
  bool released_flag_ = false;      // guarded by mutex_
  std::vector<std::string> texts_;  // guarded by mutex_
};

TEST(TraceWriterTest, TracesReachTheSinkWholeAndInOrder) {
  std::vector<std::string> texts;
  std::mutex mutex;
  std::vector<std::string> expected;
  {
    TraceWriter writer([&](std::string_view text) {
      std::lock_guard lock(mutex);
      texts.emplace_back(text);
    });
    for (int i = 0; i < 200; ++i) {
      expected.push_back("trace " + std::to_string(i) + "\n");
      writer.write(expected.back());
    }
    ASSERT_TRUE(writer.wait_until_written(seconds(30)));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(texts, expected);
}

TEST(TraceWriterTest, BlockedSinkDropsWhatDoesNotFitAndSaysHowMany) {
  HeldSink held;
  TraceWriter writer(held.sink(), 100);
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  const std::string c(40, 'c');
  const std::string d(40, 'd');
  const std::string e(40, 'e');
  auto begin = std::chrono::steady_clock::now();
  writer.write(a);
  // `a` is taken and still counts: what comes next waits behind it.
  held.wait_until_entered();
  writer.write(b);
  writer.write(c);  // 120 bytes would wait: dropped, as is the next
  writer.write(d);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(5));
  EXPECT_FALSE(writer.wait_until_written(std::chrono::milliseconds(100)));

  held.release();
  ASSERT_TRUE(writer.wait_until_written(seconds(30)));
  writer.write(e);
  ASSERT_TRUE(writer.wait_until_written(seconds(30)));
  const std::vector<std::string> expected = {
      a, b, "2 save traces dropped: standard error is not keeping up.\n", e};
  EXPECT_EQ(held.texts(), expected);
}

TEST(TraceWriterTest, TraceLargerThanTheBoundIsTakenWhenNothingWaits) {
  HeldSink held;
  held.release();
  TraceWriter writer(held.sink(), 10);
  writer.write(std::string(50, 'x'));
  ASSERT_TRUE(writer.wait_until_written(seconds(30)));
  EXPECT_EQ(held.texts(), std::vector<std::string>{std::string(50, 'x')});
}

// One account whose single auction carries a description of `size` bytes.
std::string large_save(std::size_t size) {
  return R"({"big":{"queries":{"q":{"avg_price":5.0,"auctions":{"a":{"price":1.5,"desc":")" +
         std::string(size, 'x') +
         R"(","gcal":"g","thumb":"t","remaining":7,"url":"u","timestamp":9,)" +
         R"("is_price_final":true}}}}}})";
}

// Standard error pointed at a pipe that nobody reads until read_all(), then back.
class UnreadStandardError {
 public:
  UnreadStandardError() : saved_(::dup(STDERR_FILENO)) {
    int ends[2];
    if (saved_ < 0 || ::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    read_end_ = ends[0];
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  ~UnreadStandardError() {
    restore();
    if (reader_.joinable()) reader_.join();
    ::close(read_end_);
  }
  UnreadStandardError(const UnreadStandardError&) = delete;
  UnreadStandardError& operator=(const UnreadStandardError&) = delete;

  // Starts reading the pipe, in a thread of its own, until its writers are gone.
  void start_reading() {
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        ssize_t n = ::read(read_end_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  // Points standard error back where it was and gives what the pipe held.
  std::string finish() {
    restore();
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  int saved_;
  int read_end_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;  // guarded by mutex_
};

// With nobody reading standard error, saves go on being answered; their traces wait up to
// the bound, and the one line about the dropped ones follows once standard error is read.
TEST(SaveTraceTest, SavesAreAnsweredWhileStandardErrorIsNotRead) {
  constexpr int k_saves = 300;  // 30 MB of traces, well beyond the bound
  const std::string body = large_save(100'000);
  InProcessRoutes routes;
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::string err;
  bool all_answered_unread = false;
  bool written = false;
  {
    UnreadStandardError unread;
    std::thread saver([&] {
      for (int i = 0; i < k_saves; ++i) {
        if (routes.post("/save", body).body == "Inserted") ++answered;
      }
      done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    all_answered_unread = done;
    unread.start_reading();
    saver.join();
    written = save_trace_writer().wait_until_written(seconds(60));
    err = unread.finish();
  }
  EXPECT_TRUE(all_answered_unread);
  EXPECT_EQ(answered, k_saves);
  ASSERT_TRUE(written);
  std::size_t traces = 0;
  for (auto at = err.find("] accounts = {"); at != std::string::npos;
       at = err.find("] accounts = {", at + 1)) {
    ++traces;
  }
  const std::string ending = " save traces dropped: standard error is not keeping up.\n";
  auto line = err.find(ending);
  ASSERT_NE(line, std::string::npos) << err.size();
  EXPECT_EQ(err.find(" dropped: ", line + ending.size()), std::string::npos);
  std::size_t line_start = err.rfind('\n', line) + 1;
  std::size_t dropped = std::stoul(err.substr(line_start, line - line_start));
  EXPECT_EQ(traces + dropped, std::size_t{k_saves});
  EXPECT_GE(traces * body.size(), k_max_waiting_trace_bytes / 2);
  EXPECT_LE(traces * body.size(), k_max_waiting_trace_bytes);
}

}  // namespace
}  // namespace bidwatch::test
