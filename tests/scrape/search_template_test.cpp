// The marketplace's search page as a template, and the words a user types put into it.
#include "scrape/search_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bidwatch {
namespace {

// The placeholder has to stand once, behind a slash that follows the host: example?q={words} fails
// because no path begins before the query. White space, trailing or inside, refuses the address
// too.
TEST(SearchTemplateTest, TakesAWebAddressHoldingTheWordsOnceAfterItsHost) {
  struct Case {
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"https://marktplatz.example/market/list.php?q={words}", true},
      {"http://127.0.0.1:8080/market/list?q={words}&sort=end", true},
      {"https://marktplatz.example/suche/{words}", true},
      {"https://marktplatz.example/market/list?q=", false},            // no place for words
      {"https://marktplatz.example/list?q={words}&t={words}", false},  // twice
      {"https://{words}.example/list", false},                         // in the host
      {"https://marktplatz.example?q={words}", false},                 // no path at all
      {"ftp://marktplatz.example/list?q={words}", false},
      {"marktplatz.example/list?q={words}", false},
      {"https://marktplatz.example/list?q={words} ", false},
      {"https://marktplatz.example/list?q=\t{words}", false},
      {"https:///list?q={words}", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_search_template(c.text), c.taken) << c.text;
}

// Runs of white space count as one separator and those at the ends vanish, so "  Märklin   H0 "
// gives M%C3%A4rklin+H0, with ä escaped as its two UTF-8 bytes. Since a plus stands for a blank in
// the result, a typed plus has to become %2B.
TEST(SearchTemplateTest, PutsTheWordsInAsAFormSendsThem) {
  const std::string base = "https://marktplatz.example/market/list.php?q={words}&s=1";
  struct Case {
    std::string words;
    std::string query;  // what stands for {words}
  };
  const std::vector<Case> cases = {
      {"rennrad 28 zoll", "rennrad+28+zoll"},
      {"  Märklin   H0 ", "M%C3%A4rklin+H0"},
      {"Fahrrad\tgrün", "Fahrrad+gr%C3%BCn"},
      {"Lego & Duplo", "Lego+%26+Duplo"},
      {"C++ Buch", "C%2B%2B+Buch"},
      {"50% = 1/2?#", "50%25+%3D+1%2F2%3F%23"},
      {"Straße-1.5_x*", "Stra%C3%9Fe-1.5_x*"},
  };
  for (const Case& c : cases) {
    auto address = search_from_words(base, c.words);
    ASSERT_TRUE(address) << c.words;
    // The &s=1 behind the placeholder must survive: the words replace the placeholder and are not
    // appended at the end.
    EXPECT_EQ(*address, "https://marktplatz.example/market/list.php?q=" + c.query + "&s=1")
        << c.words;
  }
}

TEST(SearchTemplateTest, RefusesWordsThatMakeNoSearch) {
  const std::string base = "https://marktplatz.example/list?q={words}";
  // The explicit length 3 keeps the NUL inside the last text; without it the string would end
  // after the a and the NUL would go untested. A tab may part two words, but a line break refuses
  // them.
  for (const std::string& words :
       std::vector<std::string>{"", "   ", "\t", "lampe\nrot", std::string("a\0b", 3)}) {
    auto address = search_from_words(base, words);
    EXPECT_FALSE(address) << words;
  }
  EXPECT_EQ(search_from_words(base, " ").error().reason, "The words are blank");
}

}  // namespace
}  // namespace bidwatch
