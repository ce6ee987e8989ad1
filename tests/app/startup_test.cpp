#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;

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
    TempDir dir;
    const std::string path = dir.file("accounts.json");
    if (c.content != nullptr) test::write_file(path, c.content);
    Process bidwatch(BIDWATCH_BINARY, dir.path());
    auto status = bidwatch.wait_for_exit(10s);
    ASSERT_TRUE(status) << c.label << ": still running";
    EXPECT_EQ(*status, 1) << c.label;
    EXPECT_EQ(bidwatch.stdout_text().rfind(c.first_line, 0), 0u)
        << c.label << ": " << bidwatch.stdout_text();
    EXPECT_EQ(bidwatch.stdout_text().find('\n'), bidwatch.stdout_text().size() - 1) << c.label;
    if (c.content == nullptr) {
      EXPECT_FALSE(test::file_exists(path)) << c.label;
    } else {
      EXPECT_EQ(test::read_file(path), c.content) << c.label;
    }
  }
}

TEST(StartupTest, EmptyStoreStartsAndKeepsRunning) {
  TempDir dir;
  test::write_file(dir.file("accounts.json"), "{}");
  Process bidwatch(BIDWATCH_BINARY, dir.path(), {{"BIDWATCH_PORT", "0"}});
  EXPECT_TRUE(bidwatch.wait_for_stdout(">>> Running update...\n", 5s)) << bidwatch.stdout_text();
  EXPECT_FALSE(bidwatch.wait_for_exit(500ms)) << bidwatch.stdout_text();
  EXPECT_EQ(bidwatch.stdout_text().find("failed"), std::string::npos) << bidwatch.stdout_text();
}

}  // namespace
}  // namespace bidwatch
