/*
 * Parses small pages with HtmlDocument and checks what HtmlNode shows of the tree: joined text,
 * attributes, node order and the repair of broken markup. Most tests find their node with
 * first_named and then read from it while the document is still alive. Other tests cover blanks
 * before the first text, text above the size limit and parsing in several threads at once.
 */
#include "scrape/html_document.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace bidwatch {
namespace {

// Takes the ranges of children(), descendants() and nodes() alike, hence the `auto` parameter.
// Text nodes are listed as `#text`, so an expected list shows where text lies between elements.
std::vector<std::string> names(auto range) {
  std::vector<std::string> out;
  for (const HtmlNode node : range) out.emplace_back(node.is_text() ? "#text" : node.name());
  return out;
}

// Gives the first match in document order, or an empty node that tests false when there is none;
// callers assert on that before they read from it.
HtmlNode first_named(const HtmlDocument& document, std::string_view name) {
  for (const HtmlNode node : document.nodes()) {
    if (node.name() == name) return node;
  }
  return {};
}

TEST(HtmlDocumentTest, TextJoinsAllTextBelowWithoutComments) {
  const auto document =
      HtmlDocument::parse("<div id=x>a<!-- hidden --><b>b<i>c</i></b>&amp;d<br>e</div>");
  const HtmlNode div = first_named(document, "div");
  ASSERT_TRUE(div);
  // The comment adds nothing, `&amp;` arrives decoded, and `<br>` puts no blank between d and e.
  EXPECT_EQ(div.text(), "abc&de");
  EXPECT_EQ(div.first_child().text(), "a");
}

struct TextSearchCase {
  const char* html;  // the first `p` is searched for "EUR"
  bool found;
};

TEST(HtmlDocumentTest, TextSearchFindsANeedleAcrossTextNodes) {
  const TextSearchCase cases[] = {
      {"<p>12,00 EU<!---->R</p>", true},
      {"<p><b>12,00 EU</b>R</p>", true},
      {"<p>E<i>U</i>R</p>", true},
      {"<p>1 E<b>U<i></i></b>R<br>x</p>", true},
      {"<p>EU<b>x</b>R</p>", false},
      {"<p>UR<b>E</b></p>", false},
      {"<p>12,00 E<b>U</b></p><p>R</p>", false},
  };
  for (const auto& c : cases) {
    const auto document = HtmlDocument::parse(c.html);
    const HtmlNode p = first_named(document, "p");
    ASSERT_TRUE(p) << c.html;
    int texts = 0;
    for (const HtmlNode node : p.descendants()) texts += node.is_text();
    EXPECT_GE(texts, 2) << c.html;  // the needle's letters lie in separate nodes
    EXPECT_EQ(p.text_contains("EUR"), c.found) << c.html;
    // The search must agree with a find in the joined text. `EU<b>x</b>R` joins to `EUxR` and has
    // no match, and an R in the next `p` does not count, as it is not below the searched node.
    EXPECT_EQ(p.text().find("EUR") != std::string::npos, c.found) << c.html;
  }
}

TEST(HtmlDocumentTest, AttributesByFoldedNameWithExactValues) {
  const auto document = HtmlDocument::parse("<table><tr><TD ALIGN=LEFT NoWrap>x</td></tr></table>");
  const HtmlNode td = first_named(document, "td");
  ASSERT_TRUE(td);
  // Parsing folds attribute names to lower case but keeps the value `LEFT` as written. The lookup
  // itself does not fold, so `ALIGN` finds nothing. An attribute without a value gives an empty
  // string, a missing one no value at all.
  EXPECT_EQ(td.attribute("align"), "LEFT");
  EXPECT_EQ(td.attribute("nowrap"), "");
  EXPECT_TRUE(td.has_attribute("nowrap"));
  EXPECT_FALSE(td.attribute("bgcolor"));
  EXPECT_FALSE(td.has_attribute("ALIGN"));
}

TEST(HtmlDocumentTest, ChildrenAndDescendantsInDocumentOrder) {
  const auto document = HtmlDocument::parse("<p id=p>t<a>u<b>v</b></a><i></i></p><p>w</p>");
  const HtmlNode p = first_named(document, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(names(p.children()), (std::vector<std::string>{"#text", "a", "i"}));
  EXPECT_EQ(names(p.descendants()),
            (std::vector<std::string>{"#text", "a", "#text", "b", "#text", "i"}));
  // The parser adds html, head and body, though the markup has none of them. The lists of children
  // and descendants leave out the node they start from.
  EXPECT_EQ(names(document.nodes()),
            (std::vector<std::string>{"html", "head", "body", "p", "#text", "a", "#text", "b",
                                      "#text", "i", "p", "#text"}));
}

TEST(HtmlDocumentTest, ForgivesBrokenMarkup) {
  const auto document = HtmlDocument::parse("<tr bgcolor><td>x</b></table><<>>");
  EXPECT_TRUE(first_named(document, "body"));
  // Even empty text gives a document with a root, so callers need no special case for it.
  EXPECT_TRUE(HtmlDocument::parse("").root());
}

struct LeadingBlanksCase {
  std::string before;  // markup that leaves the tree builder before the head
  std::string text;    // the page's first text, after the blanks
};

// MyHTML drops such blanks in a way that made a later text copy over itself (an ASan abort)
// or lose a line feed after a character reference.
TEST(HtmlDocumentTest, BlanksBeforeTheFirstTextChangeNothing) {
  const std::string three_replacements = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  const LeadingBlanksCase cases[] = {
      {"", "f<t" + three_replacements},
      {"<!DOCTYPE html>", "f<t" + three_replacements},
      {"<!-- x --><HTML lang='a>b'></p>", "f<t" + three_replacements},
      {"", "&amp;\nbr"},
  };
  for (const auto& c : cases) {
    for (const std::string blanks : {"\n\n\n\n\n\n\n\n\n\n\n", " \t\r\f\n\r\n\n\n\n\n", "\r"}) {
      // The same page is parsed without and with the blanks, and the text of both bodies must be
      // equal.
      const auto plain = HtmlDocument::parse(c.before + c.text);
      const auto with_blanks = HtmlDocument::parse(c.before + blanks + c.text);
      const HtmlNode body = first_named(with_blanks, "body");
      ASSERT_TRUE(body) << c.before << c.text;
      EXPECT_EQ(body.text(), first_named(plain, "body").text()) << c.before << c.text;
    }
  }
  // The temporary document lives to the end of the full expression, so the node is read in time.
  // Only the leading `\r` goes; the line feed after `&amp;` has to stay.
  EXPECT_EQ(first_named(HtmlDocument::parse("\r&amp;\nbr"), "body").text(), "&\nbr");
}

TEST(HtmlDocumentTest, BlanksInAttributesAndTextsStay) {
  // MyHTML reads "</>" as text.
  const auto document = HtmlDocument::parse("<html x='\n\nf'></>\n\na");
  EXPECT_EQ(first_named(document, "html").attribute("x"), "\n\nf");
  EXPECT_EQ(first_named(document, "body").text(), "</>\n\na");
}

TEST(HtmlDocumentTest, OversizedTextIsAnEmptyDocument) {
  std::string huge = "<p>x</p>";
  // Pads the page with blanks to one byte above the limit. The paragraph at its start would be
  // found if any of the text were parsed.
  huge.resize(HtmlDocument::k_max_size + 1, ' ');
  const auto document = HtmlDocument::parse(huge);
  EXPECT_FALSE(first_named(document, "p"));
}

std::string numbered(std::size_t i) {
  std::string text = "n";
  text += std::to_string(i);
  return text;
}

TEST(HtmlDocumentTest, ThreadsParseAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> texts(16);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each thread writes only its own element of `texts`, which has its full size before the first
    // thread starts, so no lock is needed. `i` is captured by value because the loop goes on
    // changing it.
    threads.emplace_back([&texts, i] {
      for (int round = 0; round < 20; ++round) {
        const auto document = HtmlDocument::parse("<p>" + numbered(i) + "</p>");
        texts[i] = first_named(document, "p").text();
      }
    });
  }
  // All threads must be joined before `texts` is read below, or the reads would race with the
  // writes.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], numbered(i));
}

}  // namespace
}  // namespace bidwatch
