#include "scrape/html_document.hpp"

#include <myhtml/api.h>

#include <utility>

namespace bidwatch {
namespace {

// One parser per thread, in single-thread mode: the parser is not meant to be shared, and
// its own worker threads would only cost on pages of this size.
class Parser {
 public:
  Parser() : parser_(myhtml_create()) {
    if (parser_ != nullptr &&
        myhtml_init(parser_, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      myhtml_destroy(parser_);
      parser_ = nullptr;
    }
  }
  ~Parser() {
    if (parser_ != nullptr) myhtml_destroy(parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  [[nodiscard]] myhtml_t* get() const { return parser_; }

 private:
  myhtml_t* parser_;
};

myhtml_t* thread_parser() {
  thread_local Parser parser;
  return parser.get();
}

}  // namespace

bool HtmlNode::is_element() const {
  if (node_ == nullptr) return false;
  // The document node is of the undefined kind, like nodes that are no element.
  const myhtml_tag_id_t tag = myhtml_node_tag_id(node_);
  return tag != MyHTML_TAG__TEXT && tag != MyHTML_TAG__COMMENT && tag != MyHTML_TAG__UNDEF &&
         tag != MyHTML_TAG__DOCTYPE && tag != MyHTML_TAG__END_OF_FILE;
}

bool HtmlNode::is_text() const {
  return node_ != nullptr && myhtml_node_tag_id(node_) == MyHTML_TAG__TEXT;
}

std::string_view HtmlNode::name() const {
  if (!is_element()) return {};
  std::size_t length = 0;
  const char* name =
      myhtml_tag_name_by_id(myhtml_node_tree(node_), myhtml_node_tag_id(node_), &length);
  return name == nullptr ? std::string_view() : std::string_view(name, length);
}

namespace {

// The node's attribute named `name`. The parser's own lookup compares without regard to
// case and costs more than this walk; names are folded to small letters already.
myhtml_tree_attr_t* find_attribute(myhtml_tree_node_t* node, std::string_view name) {
  for (myhtml_tree_attr_t* attr = myhtml_node_attribute_first(node); attr != nullptr;
       attr = myhtml_attribute_next(attr)) {
    std::size_t length = 0;
    const char* key = myhtml_attribute_key(attr, &length);
    if (key != nullptr && std::string_view(key, length) == name) return attr;
  }
  return nullptr;
}

}  // namespace

Tag HtmlNode::tag() const {
  if (node_ == nullptr) return Tag::other;
  switch (myhtml_node_tag_id(node_)) {
    case MyHTML_TAG_A:
      return Tag::a;
    case MyHTML_TAG_B:
      return Tag::b;
    case MyHTML_TAG_IMG:
      return Tag::img;
    case MyHTML_TAG_TD:
      return Tag::td;
    case MyHTML_TAG_TR:
      return Tag::tr;
    default:
      return Tag::other;
  }
}

std::optional<std::string_view> HtmlNode::attribute(std::string_view name) const {
  if (node_ == nullptr) return std::nullopt;
  myhtml_tree_attr_t* attr = find_attribute(node_, name);
  if (attr == nullptr) return std::nullopt;
  std::size_t length = 0;
  const char* value = myhtml_attribute_value(attr, &length);
  return value == nullptr ? std::string_view() : std::string_view(value, length);
}

bool HtmlNode::has_attribute(std::string_view name) const {
  return node_ != nullptr && find_attribute(node_, name) != nullptr;
}

namespace {

void append_own_text(myhtml_tree_node_t* node, std::string& out) {
  if (myhtml_node_tag_id(node) != MyHTML_TAG__TEXT) return;
  std::size_t length = 0;
  const char* text = myhtml_node_text(node, &length);
  if (text != nullptr) out.append(text, length);
}

}  // namespace

void HtmlNode::append_text(std::string& out) const {
  if (node_ == nullptr) return;
  append_own_text(node_, out);
  for (const HtmlNode node : descendants()) append_own_text(node.node_, out);
}

bool HtmlNode::text_contains(std::string_view needle) const {
  if (node_ == nullptr) return false;
  if (needle.empty()) return true;
  // The end of the text so far, so that a needle split over two text nodes is found.
  std::string tail;
  const auto search = [&](HtmlNode node) {
    if (!node.is_text()) return false;
    std::size_t length = 0;
    const char* text = myhtml_node_text(node.node_, &length);
    if (text == nullptr || length == 0) return false;
    const std::string_view piece(text, length);
    if (piece.find(needle) != std::string_view::npos) return true;
    if (!tail.empty()) {
      std::string joint = tail;
      joint.append(piece.substr(0, needle.size() - 1));
      if (joint.find(needle) != std::string::npos) return true;
    }
    const std::size_t keep = needle.size() - 1;
    if (piece.size() >= keep) {
      tail.assign(piece.substr(piece.size() - keep));
    } else {
      tail.append(piece);
      if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    }
    return false;
  };
  if (search(*this)) return true;
  for (const HtmlNode node : descendants()) {
    if (search(node)) return true;
  }
  return false;
}

std::string HtmlNode::text() const {
  std::string out;
  append_text(out);
  return out;
}

HtmlNode HtmlNode::first_child() const {
  return HtmlNode(node_ == nullptr ? nullptr : myhtml_node_child(node_));
}

HtmlNode HtmlNode::next_sibling() const {
  return HtmlNode(node_ == nullptr ? nullptr : myhtml_node_next(node_));
}

HtmlNode::Descendants::iterator& HtmlNode::Descendants::iterator::operator++() {
  if (const HtmlNode child = node_.first_child()) {
    node_ = child;
    return *this;
  }
  for (HtmlNode at = node_; at && at != root_; at = HtmlNode(myhtml_node_parent(at.node_))) {
    if (const HtmlNode next = at.next_sibling()) {
      node_ = next;
      return *this;
    }
  }
  node_ = HtmlNode();
  return *this;
}

void HtmlDocument::TreeDeleter::operator()(myhtml_tree* tree) const { myhtml_tree_destroy(tree); }

HtmlDocument::HtmlDocument(std::unique_ptr<myhtml_tree, TreeDeleter> tree)
    : tree_(std::move(tree)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

namespace {

constexpr std::size_t k_none = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool names_equal(std::string_view name, std::string_view small_letters) {
  if (name.size() != small_letters.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != small_letters[i]) return false;
  }
  return true;
}

// Where the comment whose "<!--" ends at `pos` ends, or k_none when the text ends first.
std::size_t comment_end(std::string_view s, std::size_t pos) {
  if (s.substr(pos, 1) == ">") return pos + 1;   // "<!-->"
  if (s.substr(pos, 2) == "->") return pos + 2;  // "<!--->"
  const std::size_t dashes = s.find("-->", pos);
  const std::size_t bang = s.substr(0, dashes).find("--!>", pos);
  if (bang != k_none) return bang + 4;
  return dashes == k_none ? k_none : dashes + 3;
}

// Where the tag whose name ends at `pos` ends, past its attributes (quoted values may hold
// '>'), or k_none when the text ends first.
std::size_t tag_end(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '>') return pos + 1;
    if (is_blank(c) || c == '/') {
      ++pos;
      continue;
    }
    // An attribute name (a leading '=' belongs to it), then perhaps '=' and a value.
    ++pos;
    while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '/' && s[pos] != '>' && s[pos] != '=') {
      ++pos;
    }
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    if (pos == s.size() || s[pos] != '=') continue;
    ++pos;
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    if (pos == s.size()) return k_none;
    if (s[pos] == '"' || s[pos] == '\'') {
      const std::size_t close = s.find(s[pos], pos + 1);
      if (close == k_none) return k_none;
      pos = close + 1;
      continue;
    }
    while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '>') ++pos;
  }
  return k_none;
}

// Where the markup at `pos` (a '<') ends when the tree builder stays before the head through
// it: a comment, a doctype, an <html> start tag or an end tag it ignores. k_none for other
// markup or a text that ends inside it; `pos` itself when the '<' starts no markup (a text).
std::size_t markup_before_head_end(std::string_view s, std::size_t pos) {
  if (pos + 1 >= s.size()) return pos;
  const char next = s[pos + 1];
  if (s.substr(pos, 4) == "<!--") return comment_end(s, pos + 4);
  if (next == '!' || next == '?') {  // a doctype or a bogus comment
    const std::size_t close = s.find('>', pos + 2);
    return close == k_none ? k_none : close + 1;
  }
  const bool end_tag = next == '/';
  const std::size_t name_begin = pos + (end_tag ? 2 : 1);
  if (name_begin == s.size()) return k_none;
  if (!is_letter(s[name_begin])) {
    // MyHTML reads "</>" as text, as it does a '<' before anything but a letter.
    if (!end_tag || s[name_begin] == '>') return pos;
    const std::size_t close = s.find('>', name_begin);  // a bogus comment
    return close == k_none ? k_none : close + 1;
  }
  std::size_t name_end = name_begin;
  while (name_end < s.size() && !is_blank(s[name_end]) && s[name_end] != '/' &&
         s[name_end] != '>') {
    ++name_end;
  }
  const std::string_view name = s.substr(name_begin, name_end - name_begin);
  if (end_tag) {
    for (const std::string_view leaving : {"head", "body", "html", "br"}) {
      if (names_equal(name, leaving)) return k_none;
    }
  } else if (!names_equal(name, "html")) {
    return k_none;
  }
  return tag_end(s, name_end);
}

// The blanks before the page's first text while the tree builder is still before the head
// (only blanks, comments, doctypes, <html> start tags and ignored end tags come before it),
// as [begin, end); {k_none, k_none} when there are none.
std::pair<std::size_t, std::size_t> blanks_before_first_text(std::string_view s) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t blanks = pos;
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    if (pos == s.size()) return {k_none, k_none};
    const std::size_t markup_end = s[pos] == '<' ? markup_before_head_end(s, pos) : pos;
    if (markup_end == k_none) return {k_none, k_none};
    if (markup_end == pos) return pos > blanks ? std::pair(blanks, pos) : std::pair(k_none, k_none);
    pos = markup_end;
  }
}

}  // namespace

HtmlDocument HtmlDocument::parse(std::string_view html) {
  if (html.size() > k_max_size || html.empty()) html = "";
  // MyHTML (libmodest 0.0.6) drops the blanks that lead the first text before the head by
  // moving the text's start but not its capacity: a text appended to it then copies over its
  // own source (11 line feeds, "f<t" and three U+FFFD do it), and a line feed after a
  // character reference goes missing. The tree builder ignores those blanks anyway, so they
  // are taken out before parsing; a page without them is parsed in place.
  std::string without_blanks;
  if (const auto [begin, end] = blanks_before_first_text(html); begin != k_none) {
    without_blanks.reserve(html.size() - (end - begin));
    without_blanks.append(html.substr(0, begin)).append(html.substr(end));
    html = without_blanks;
  }
  myhtml_t* parser = thread_parser();
  if (parser == nullptr) return HtmlDocument(nullptr);
  std::unique_ptr<myhtml_tree, TreeDeleter> tree(myhtml_tree_create());
  if (!tree || myhtml_tree_init(tree.get(), parser) != MyHTML_STATUS_OK) {
    return HtmlDocument(nullptr);
  }
  // A failed parse leaves what was built; the page then simply shows less.
  (void)myhtml_parse(tree.get(), MyENCODING_UTF_8, html.data(), html.size());
  return HtmlDocument(std::move(tree));
}

HtmlNode HtmlDocument::root() const {
  return HtmlNode(tree_ ? myhtml_tree_get_document(tree_.get()) : nullptr);
}

}  // namespace bidwatch
