/*
 * Checks the reading of robots.txt as pure text work, with no network or clock. One table parses a
 * text with read_robots_txt and asks allows for a path; another takes the crawl delay from the
 * same parse. The remaining two cover the helpers that turn an address into the path to compare
 * and bring percent-encoding into one form. Together they fix which group applies to bidwatch,
 * which rule in it wins and how malformed input is treated.
 */
#include "cycle/robots_txt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bidwatch {
namespace {

struct PathCase {
  const char* label;
  std::string text;  // the robots.txt
  // Given as it stands in an address, raw or percent-encoded, since allows has to treat both
  // spellings alike.
  const char* path;  // an address's path and query
  bool allowed;
};

TEST(RobotsTxtTest, RulesOfTheGroupDecideByTheLongestMatch) {
  // The group for * forbids everything, so an allowed /liste shows that a group naming the product
  // replaces it and does not add to it. Two agent lines in a row share the rules that follow them.
  const std::string shop =
      "User-agent: *\n"
      "Disallow: /\n"
      "\n"
      "User-agent: BidWatch\n"
      "User-agent: otherbot\n"
      "Disallow: /market/\n"
      "Allow: /market/item/\n"
      "Disallow: /market/item/*.pdf$\n";
  // The longest matching pattern decides. /market/item/1 matches the Disallow of 8 characters and
  // the Allow of 13, so it is allowed. With .pdf at the end the pattern of 19 characters matches
  // as well and forbids it; with ?x behind, the $ no longer fits and the Allow wins again. At
  // equal length Allow wins, in whichever order the two lines stand.
  const PathCase cases[] = {
      {"no rules", "", "/anything", true},
      {"the product's group, not *", shop, "/liste?q=sessel", true},
      {"disallowed prefix", shop, "/market/images/1.jpg", false},
      {"longer allow wins", shop, "/market/item/1", true},
      {"$ anchors the end", shop, "/market/item/1.pdf", false},
      {"$ does not match a longer path", shop, "/market/item/1.pdf?x", true},
      {"token matched without case", "User-agent: BIDWATCH/2.0\nDisallow: /a\n", "/a", false},
      {"other product tokens are not ours", "User-agent: bidwatcher\nDisallow: /\n", "/a", true},
      {"* when the product has no group",
       "User-agent: other\nDisallow: /\n\nUser-agent: *\nDisallow: /b\n", "/a", true},
      {"* group applies", "User-agent: other\nAllow: /\n\nUser-agent: *\nDisallow: /b\n", "/b",
       false},
      {"an empty product group allows all", "User-agent: *\nDisallow: /\nUser-agent: bidwatch\n",
       "/a", true},
      {"groups of the product combine",
       "User-agent: bidwatch\nDisallow: /a\nUser-agent: x\nDisallow: /b\n"
       "User-agent: bidwatch\nDisallow: /c\n",
       "/c", false},
      {"a later agent line starts a new group",
       "User-agent: bidwatch\nDisallow: /a\nUser-agent: x\nDisallow: /b\n", "/b", true},
      {"allow wins a tie", "User-agent: *\nDisallow: /page\nAllow: /page\n", "/page", true},
      {"allow wins a tie in either order", "User-agent: *\nAllow: /page\nDisallow: /page\n",
       "/page", true},
      {"longer disallow wins", "User-agent: *\nAllow: /p\nDisallow: /page\n", "/page2", false},
      {"wildcard in the middle", "User-agent: *\nDisallow: /*/private\n", "/a/b/private/x", false},
      {"wildcard needs what follows it", "User-agent: *\nDisallow: /*/private\n", "/private", true},
      {"wildcard matching across the query", "User-agent: *\nDisallow: /liste?*sort=\n",
       "/liste?q=a&sort=price", false},
      {"query compared too", "User-agent: *\nDisallow: /liste?q=\n", "/liste?page=2", true},
      {"matching is case-sensitive", "User-agent: *\nDisallow: /Market\n", "/market", true},
      {"empty disallow allows", "User-agent: *\nDisallow:\n", "/a", true},
      {"Disallow: * is everything", "User-agent: *\nDisallow: *\n", "/a", false},
      {"a pattern without solidus counts from the root", "User-agent: *\nDisallow: private\n",
       "/private/1", false},
      {"encoded unreserved in the rule", "User-agent: *\nDisallow: /%62%61%7A\n", "/baz", false},
      {"encoded unreserved in the path", "User-agent: *\nDisallow: /baz\n", "/%62%61%7a", false},
      {"raw UTF-8 in the rule", "User-agent: *\nDisallow: /m\xC3\xBCnze\n", "/m%C3%BCnze", false},
      {"hex case of an encoded octet", "User-agent: *\nDisallow: /m%c3%bcnze\n", "/m\xC3\xBCnze",
       false},
      {"an encoded reserved character stays encoded", "User-agent: *\nDisallow: /a%2Fb\n", "/a/b",
       true},
      {"keys without case, blanks and comments",
       "  uSeR-AgEnT :  bidwatch   # ours\n\tDISALLOW:\t/x   # not this\n", "/x/1", false},
      {"garbage lines change nothing",
       "User-agent: bidwatch\nthis is no rule\nSitemap: http://m/map.xml\nfoo: bar\n"
       "Disallow: /x\n",
       "/x", false},
      {"rules before any agent line are not a group", "Disallow: /\nUser-agent: *\nAllow: /a\n",
       "/b", true},
      {"carriage returns end lines", "User-agent: *\r\nDisallow: /x\r\n", "/x", false},
      {"a lone carriage return ends lines", "User-agent: *\rDisallow: /x\r", "/x", false},
      {"a byte order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /x\n", "/x", false},
  };
  for (const PathCase& c : cases) {
    // The label is the only hint at which case failed, as the texts are too long to print.
    EXPECT_EQ(read_robots_txt(c.text).allows(c.path), c.allowed) << c.label;
  }
}

TEST(RobotsTxtTest, CrawlDelayOfTheChosenGroup) {
  struct Case {
    const char* text;
    std::optional<double> delay;
  };
  const Case cases[] = {
      {"User-agent: *\nCrawl-delay: 10\n", 10.0},
      {"User-agent: *\ncrawl-delay: 0.3\n", 0.3},
      {"User-agent: *\nCrawl-delay: 2.5 # seconds\n", 2.5},
      {"User-agent: *\nCrawl-delay: 5\nUser-agent: bidwatch\nCrawl-delay: 1\n", 1.0},
      {"User-agent: bidwatch\nCrawl-delay: 1\nCrawl-delay: 4\n", 4.0},
      {"User-agent: other\nCrawl-delay: 7\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: soon\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: -1\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: 1e3\n", std::nullopt},
      {"User-agent: *\nCrawl-delay:\n", std::nullopt},
      {"Crawl-delay: 3\nUser-agent: *\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Doubles are compared exactly, so 0.3 must be read as the same nearest value that the literal
    // has.
    EXPECT_EQ(read_robots_txt(c.text).crawl_delay, c.delay) << c.text;
  }
}

TEST(RobotsTxtTest, PathsOfAddresses) {
  struct Case {
    const char* url;
    const char* path;
  };
  // The query belongs to the path and the fragment does not. An address without a path counts as
  // the root, so m.example?q=a becomes /?q=a and a rule starting with a solidus can still match
  // it.
  const Case cases[] = {
      {"http://m.example/liste?q=a#top", "/liste?q=a"},
      {"http://m.example", "/"},
      {"http://m.example?q=a", "/?q=a"},
      {"https://m.example:8443/market/item/1", "/market/item/1"},
  };
  for (const Case& c : cases) EXPECT_EQ(robots_path(c.url), c.path) << c.url;
}

TEST(RobotsTxtTest, NormalFormOfPercentEncoding) {
  struct Case {
    const char* text;
    const char* normal;
  };
  // Encoded letters are decoded, so %62%61%7A becomes baz, while other octets end up encoded with
  // upper-case hex digits. A percent sign without two hex digits after it is itself encoded: /%2
  // turns into %25 followed by 2. The signs * and $ stay as they are, because they carry meaning
  // in a rule.
  const Case cases[] = {
      {"/foo/bar?baz=quz", "/foo/bar?baz=quz"},
      {"/foo/bar/\xE3\x83\x84", "/foo/bar/%E3%83%84"},
      {"/foo/bar/%e3%83%84", "/foo/bar/%E3%83%84"},
      {"/foo/bar/%62%61%7A", "/foo/bar/baz"},
      {"/a b\"<>", "/a%20b%22%3C%3E"},
      {"/100%", "/100%25"},
      {"/%2", "/%252"},
      {"/%zz", "/%25zz"},
      {"/*$", "/*$"},
  };
  // With one form for both sides, a rule and a path can be compared character by character however
  // each was written.
  for (const Case& c : cases) EXPECT_EQ(robots_normal_form(c.text), c.normal) << c.text;
}

}  // namespace
}  // namespace bidwatch
