#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_service.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::TestService;

struct FailedStart {
  const char* label;
  const char* content;  // nullptr: no accounts file at all
  std::string first_line;
};

TEST(StartupTest, UnreadableAccountsFileEndsTheProgram) {
  const std::string auction =
      R"({"price": 1, "desc": "d", "gcal": "g", "thumb": "t", "remaining": 1, "url": "u",)"
      R"( "is_price_final": false})";
  const std::string without_timestamp =
      R"({"a": {"queries": {"q": {"auctions": {"u": )" + auction + "}}}}}";
  const FailedStart cases[] = {
      {"missing file", nullptr,
       "Opening accounts file failed. error 2 (not found): No such file or directory\n"},
      {"empty file", "",
       "Parsing account da'a has failed: EOF while parsing a value at line 1 column 0\n"},
      {"auction without timestamp", without_timestamp.c_str(),
       "Parsing account da'a has failed: missing field `timestamp` at line 1 column "},
  };
  for (const FailedStart& c : cases) {
    TestService service;
    const std::string path = service.dir().file("accounts.json");
    if (c.content != nullptr) {
      test::write_file(path, c.content);
    } else {
      std::filesystem::remove(path);
    }
    EXPECT_FALSE(service.start()) << c.label;
    EXPECT_EQ(service.stop(), 1) << c.label;
    const std::string out = service.output();
    EXPECT_EQ(out.rfind(c.first_line, 0), 0u) << c.label << ": " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << c.label;
    if (c.content == nullptr) {
      EXPECT_FALSE(test::file_exists(path)) << c.label;
    } else {
      EXPECT_EQ(test::read_file(path), c.content) << c.label;
    }
  }
}

TEST(StartupTest, EmptyStoreStartsAndKeepsRunning) {
  TestService service;
  ASSERT_TRUE(service.start()) << service.output();
  EXPECT_TRUE(service.wait_for_output(">>> Running update...\n", 5s)) << service.output();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(service.running()) << service.output();
  EXPECT_EQ(service.output().find("failed"), std::string::npos) << service.output();
}

}  // namespace
}  // namespace bidwatch
