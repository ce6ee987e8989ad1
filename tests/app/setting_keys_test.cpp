#include "app/setting_keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/settings_environment.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

constexpr std::string_view k_table_header =
    "| key | environment variable | default | allowed values | description | SIGHUP |";

// The row doc/configuration.md gives `key` in its table of settings.
std::string doc_row(const SettingKey& key) {
  const std::string_view table = table_of(key);
  std::string name = "`" + std::string(name_in_table(key)) + "`";
  if (!table.empty()) name += " in `[" + std::string(table) + "]`";
  const std::string variable =
      key.environment.empty() ? "—" : "`" + std::string(key.environment) + "`";
  const char* reload = key.reload == OnReload::applies ? "yes" : "no";
  return "| " + name + " | " + variable + " | " + std::string(key.default_text) + " | " +
         std::string(key.allowed) + " | " + std::string(key.description) + " | " + reload + " |";
}

// The first cell of a table row: "| `port` | ..." gives "`port`".
std::string first_cell(const std::string& row) {
  const std::size_t end = row.find(" | ", 2);
  return row.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

// The rows of the table of settings in `text`, by their first cell; a cell twice is kept
// twice, to be reported.
std::multimap<std::string, std::string> table_rows(const std::string& text) {
  std::multimap<std::string, std::string> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && line != k_table_header) {
  }
  std::getline(lines, line);  // the row of dashes under the header
  while (std::getline(lines, line) && line.starts_with("| ")) rows.emplace(first_cell(line), line);
  return rows;
}

// The page a user reads lists every key as the table here has it, and nothing else: a key
// added, renamed, documented or removed here shows there.
TEST(SettingKeysTest, ConfigurationPageHasTheRowOfEveryKeyAndNoOther) {
  const std::string page = test::read_file(BIDWATCH_SOURCE_DIR "/doc/configuration.md");
  const auto rows = table_rows(page);
  ASSERT_FALSE(rows.empty()) << "no table under \"" << k_table_header << "\"";
  std::set<std::string> known;
  for (const SettingKey& key : setting_keys()) {
    const std::string row = doc_row(key);
    const std::string cell = first_cell(row);
    known.insert(cell);
    EXPECT_EQ(rows.count(cell), 1u) << key.key << ": the page should hold this row once:\n" << row;
    const auto found = rows.find(cell);
    if (found != rows.end()) {
      EXPECT_EQ(found->second, row) << key.key;
    }
  }
  for (const auto& [cell, row] : rows) {
    EXPECT_TRUE(known.contains(cell)) << "a row for a key that does not exist:\n" << row;
  }
}

// The TOML blocks of the page are files bidwatch reads.
TEST(SettingKeysTest, ConfigurationPageExamplesRead) {
  std::istringstream lines(test::read_file(BIDWATCH_SOURCE_DIR "/doc/configuration.md"));
  std::vector<std::string> examples;
  std::string line;
  while (std::getline(lines, line)) {
    if (line != "```toml") continue;
    std::string example;
    while (std::getline(lines, line) && line != "```") example += line + "\n";
    examples.push_back(example);
  }
  ASSERT_FALSE(examples.empty());
  for (const std::string& example : examples) {
    const auto settings = settings_from_text(example, test::environment_of({}));
    EXPECT_TRUE(settings) << example << settings.error();
  }
}

// Names that are written once have to be unique, and each variable says it is bidwatch's.
TEST(SettingKeysTest, KeysAndVariablesAreUniqueAndDocumented) {
  std::set<std::string_view> keys;
  std::set<std::string_view> variables;
  for (const SettingKey& key : setting_keys()) {
    SCOPED_TRACE(key.key);
    EXPECT_TRUE(keys.insert(key.key).second);
    EXPECT_FALSE(key.default_text.empty());
    EXPECT_FALSE(key.allowed.empty());
    EXPECT_FALSE(key.description.empty());
    for (std::string_view text : {key.default_text, key.allowed, key.description}) {
      EXPECT_EQ(text.find_first_of("|\n"), std::string_view::npos) << text;
    }
    EXPECT_TRUE(key.value.same && key.value.copy && key.value.show);
    if (!key.value.read) continue;  // its table's reader takes it, from the file only
    EXPECT_TRUE(find_setting_key(key.key) == &key);
    EXPECT_TRUE(key.environment.starts_with("BIDWATCH_")) << key.environment;
    EXPECT_TRUE(variables.insert(key.environment).second) << key.environment;
    const std::size_t dot = key.key.find('.');
    if (dot != std::string_view::npos) {
      EXPECT_TRUE(is_setting_table(key.key.substr(0, dot)));
    }
  }
  EXPECT_FALSE(is_setting_table("pacing.max_in_flight"));
  EXPECT_FALSE(is_setting_table("port"));
  EXPECT_EQ(find_setting_key("access.accounts.<name>.password_hash"), nullptr);
}

// A default the page gives as a value is the value held when nothing is configured.
TEST(SettingKeysTest, DocumentedDefaultsThatAreValuesAreTheDefaults) {
  const auto defaults = settings_from_text("", test::environment_of({}));
  ASSERT_TRUE(defaults) << defaults.error();
  std::vector<std::string_view> checked;
  for (const SettingKey& key : setting_keys()) {
    if (key.environment.empty()) continue;
    const std::string text(key.default_text);
    // A default that is no value ("from the open-file limit", "none") is refused.
    const auto read =
        settings_from_text("", test::environment_of({{std::string(key.environment), text}}));
    if (!read) continue;
    EXPECT_TRUE(key.value.same(*read, *defaults)) << key.key << " = " << text;
    checked.push_back(key.key);
  }
  // Most defaults are values; were none read, the variables would not be.
  EXPECT_GE(checked.size(), setting_keys().size() / 2);
}

}  // namespace
}  // namespace bidwatch
