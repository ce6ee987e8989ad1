/*
 * Checks two console decisions: which prefix a line gets, and whether a descriptor is the
 * journal's stream. framed_line is compared with whole strings, so the line feed it appends is
 * checked along with the prefix. is_journal_stream is given the device and inode numbers of a real
 * temporary file, so no journal has to run.
 */
#include "base/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

TEST(ConsoleTest, JournalLinesCarryTheirPriorityAndOthersStayAsGiven) {
  struct Case {
    Priority priority;
    bool to_journal;
    std::string expected;
  };
  const Case cases[] = {
      {Priority::error, true, "<3>Writing failed\n"},
      {Priority::warning, true, "<4>Writing failed\n"},
      {Priority::info, true, "<6>Writing failed\n"},
      {Priority::error, false, "Writing failed\n"},
      {Priority::info, false, "Writing failed\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framed_line("Writing failed", c.priority, c.to_journal), c.expected) << c.expected;
  }
}

TEST(ConsoleTest, TheJournalIsTheStreamTheVariableNames) {
  test::TempDir dir;
  const std::string path = dir.file("out");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  struct stat status {};
  ASSERT_EQ(::fstat(fd.get(), &status), 0);
  const std::string device = std::to_string(status.st_dev);
  const std::string inode = std::to_string(status.st_ino);

  EXPECT_TRUE(is_journal_stream((device + ":" + inode).c_str(), fd.get()));
  // Both numbers must match and the text must hold nothing else: half a pair, a minus sign, or a
  // letter before or after the digits is refused.
  const std::string others[] = {
      device + ":" + std::to_string(status.st_ino + 1),  // another stream: output redirected
      std::to_string(status.st_dev + 1) + ":" + inode,
      "",
      device,
      device + ":",
      ":" + inode,
      device + ":" + inode + "x",
      "x" + device + ":" + inode,
      device + ":-" + inode,
  };
  for (const std::string& value : others) {
    EXPECT_FALSE(is_journal_stream(value.c_str(), fd.get())) << value;
  }
  EXPECT_FALSE(is_journal_stream(nullptr, fd.get()));
  // The text is a well-formed pair here, so the refusal comes from the descriptor, which has no
  // device or inode to compare.
  EXPECT_FALSE(is_journal_stream((device + ":" + inode).c_str(), -1));
}

}  // namespace
}  // namespace bidwatch
