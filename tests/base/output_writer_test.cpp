/*
 * Overfills an OutputWriter whose pipe nobody reads, then drains the pipe and accounts for each
 * line as either written or counted in a notice. The line numbers make this possible: a notice's
 * count moves the expected number forward, so a wrong count or a misplaced notice breaks the match
 * on the next line. A second test fixes the wording of dropped_lines_text for one and for many.
 */
#include "base/output_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/unique_fd.hpp"

namespace bidwatch {
namespace {

using std::chrono::milliseconds;

// Line `i` of 100 bytes with its line feed.
std::string numbered_line(int i) {
  std::string line = "line " + std::to_string(i) + " ";
  line.resize(99, '.');
  return line + '\n';
}

TEST(OutputWriterTest, DroppedLinesAreCountedWhereTheyWereAndTheRestComeInOrder) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  ASSERT_GE(::fcntl(writing.get(), F_SETPIPE_SZ, 4096), 0);
  // With the write end still open, a blocking read would hang on an empty pipe; this way it
  // returns -1 and the drain loops end.
  ASSERT_EQ(::fcntl(reading.get(), F_SETFL, O_NONBLOCK), 0);

  constexpr int k_lines = 200;  // 20 kB: far more than the pipe and the queue hold
  OutputWriter writer(
      {{.fd = writing.get(),
        .dropped_line = [](std::size_t n) { return "dropped " + std::to_string(n) + "\n"; }}},
      1000);
  for (int i = 0; i < k_lines; ++i) writer.write(0, numbered_line(i));
  EXPECT_FALSE(writer.flush(milliseconds(50)));  // nobody reads

  std::string out;
  char buffer[4096];
  for (int round = 0; round < 1000 && !writer.flush(milliseconds(10)); ++round) {
    for (ssize_t n; (n = ::read(reading.get(), buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The flush that ended the loop may have put its last bytes into the pipe after the last read.
  for (ssize_t n; (n = ::read(reading.get(), buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }

  std::istringstream lines(out);
  std::string line;
  int next = 0;
  int notices = 0;
  bool after_notice = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("dropped ")) {
      EXPECT_FALSE(after_notice) << "two counts in a row";
      next += std::atoi(line.c_str() + 8);
      ++notices;
      after_notice = true;
      continue;
    }
    ASSERT_EQ(line + '\n', numbered_line(next)) << out;
    ++next;
    after_notice = false;
  }
  EXPECT_EQ(next, k_lines);  // every line either written or counted
  EXPECT_GE(notices, 1);
}

TEST(OutputWriterTest, DroppedLinesTextCountsOneAndMany) {
  EXPECT_EQ(dropped_lines_text(1, "standard output"),
            "1 line was dropped: standard output did not keep up");
  EXPECT_EQ(dropped_lines_text(1234, "standard error"),
            "1234 lines were dropped: standard error did not keep up");
}

}  // namespace
}  // namespace bidwatch
