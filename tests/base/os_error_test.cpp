/*
 * Compares the system's error texts, bare and inside a description, with what is expected for
 * known and unknown numbers.
 */
#include "base/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace bidwatch {
namespace {

TEST(OsErrorTest, TextIsWhatStrerrorGives) {
  // 4095 and -1 belong to no named error; strerror still returns a text for them, and
  // os_error_text has to agree with it.
  for (int error_number : {0, ENOENT, EACCES, ENOSPC, EIO, 4095, -1}) {
    EXPECT_EQ(os_error_text(error_number), std::strerror(error_number)) << error_number;
  }
}

TEST(OsErrorTest, DescriptionNamesNumberClassAndText) {
  EXPECT_EQ(describe_os_error(ENOENT), "error 2 (not found): No such file or directory");
  EXPECT_EQ(describe_os_error(ENOSPC), "error 28 (storage full): No space left on device");
  EXPECT_EQ(describe_os_error(EIO), "error 5 (other): Input/output error");
}

}  // namespace
}  // namespace bidwatch
