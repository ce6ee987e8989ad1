/*
 * Follows real descriptors on /dev/null through moves, move assignment and close. Ownership is
 * checked from both sides: which object holds the number, and whether the kernel still has it
 * open.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace bidwatch {
namespace {

UniqueFd open_null() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// F_GETFD changes nothing; on a closed number it fails and sets errno to EBADF, which
// MoveAssignClosesTheOldDescriptor reads right afterwards.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, MovedFromHoldsNothing) {
  UniqueFd first = open_null();
  ASSERT_TRUE(first);
  const int fd = first.get();

  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  EXPECT_EQ(second.get(), fd);

  UniqueFd third;
  third = std::move(second);
  EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(third.get(), fd);
  EXPECT_TRUE(is_open(fd));
}

TEST(UniqueFdTest, MoveAssignClosesTheOldDescriptor) {
  UniqueFd target = open_null();
  UniqueFd source = open_null();
  ASSERT_TRUE(target && source);
  const int old = target.get();
  const int taken = source.get();

  target = std::move(source);
  EXPECT_FALSE(is_open(old));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(source)  // NOLINT(bugprone-use-after-move)
      << "the old descriptor must not live on in the moved-from object";
  EXPECT_EQ(target.get(), taken);
  EXPECT_TRUE(is_open(taken));
}

TEST(UniqueFdTest, CloseClosesNowAndReportsTheError) {
  UniqueFd file = open_null();
  const int fd = file.get();
  EXPECT_EQ(file.close(), 0);
  EXPECT_FALSE(file);
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(file.close(), 0) << "an empty object has nothing to close";

  // Nothing has been opened since the close, so the number is still free. The object must give it
  // up even though close fails, so that nothing is left to close again.
  UniqueFd stale(fd);  // a number no longer open: close(2) fails
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace bidwatch
