#include "base/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace bidwatch {
namespace {

TEST(UsableProcessorsTest, CountsTheAffinityMask) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&mask)));
}

// The mask is the calling thread's, so a thread of its own narrows it for this test only.
TEST(UsableProcessorsTest, CountsOneWhenPinnedToOneProcessor) {
  unsigned counted = 0;
  bool pinned = false;
  std::thread([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(static_cast<unsigned>(::sched_getcpu()), &mask);
    pinned = ::sched_setaffinity(0, sizeof mask, &mask) == 0;
    counted = usable_processors();
  }).join();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(counted, 1u);
}

}  // namespace
}  // namespace bidwatch
