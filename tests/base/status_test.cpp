/*
 * Checks that a Status tells success from error by its own state, whatever the message, and that
 * copying, moving and assigning carry that state along.
 */
#include "base/status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bidwatch {
namespace {

Status fails_with(const std::string& message) { return Status::error(message); }
Status succeeds() { return {}; }

TEST(StatusTest, OkOrErrorWithItsMessage) {
  struct Case {
    Status status;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {Status(), true, ""},
      {succeeds(), true, ""},
      {fails_with("disk full"), false, "disk full"},
      // An empty message is still an error: ok() decides, not the text.
      {fails_with(""), false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.ok(), c.ok) << c.message;
    EXPECT_EQ(static_cast<bool>(c.status), c.ok) << c.message;
    EXPECT_EQ(c.status.message(), c.message);
  }
}

TEST(StatusTest, CopiesAndMovesKeepTheError) {
  Status original = fails_with("locked");
  Status copy = original;
  Status moved = std::move(original);
  // The copy was taken before the move, so it must still hold the error after its source has been
  // moved from.
  for (const Status* status : {&copy, &moved}) {
    EXPECT_FALSE(status->ok());
    EXPECT_EQ(status->message(), "locked");
  }
  // Assigning a success clears the earlier error.
  copy = Status();
  EXPECT_TRUE(copy.ok());
}

}  // namespace
}  // namespace bidwatch
