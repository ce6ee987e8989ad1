/*
 * Parses a page into a MyHTML tree and gives read access to its nodes. HtmlDocument owns the tree,
 * while HtmlNode only points into it, so nodes and the views they hand out must not outlive the
 * document. The trees made on one thread share that thread's parser. A null node is an ordinary
 * value: questions to it answer empty or false and steps from it give another null node, so steps
 * can be chained without checks.
 */
#include "query/scrape/html_document.hpp"

#include <myhtml/api.h>

namespace bidwatch {
namespace {

// One parser per thread, in single-thread mode: the parser is not meant to be shared, and
// its own worker threads would only cost on pages of this size.
class Parser {
 public:
  Parser() : parser_(myhtml_create()) {
    if (parser_ != nullptr &&
        myhtml_init(parser_, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      // A parser that cannot be set up is dropped at once; the null pointer makes
      // HtmlDocument::parse return a document without a tree.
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
  // Created at the thread's first parse and destroyed when the thread ends.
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

// No value means that the attribute is absent. One written without a value, as in `<td nowrap>`,
// gives an empty view instead.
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

// Adds the text in document order with nothing between the pieces, so `<b>a</b><b>c</b>` gives
// "ac".
void HtmlNode::append_text(std::string& out) const {
  if (node_ == nullptr) return;
  append_own_text(node_, out);
  for (const HtmlNode node : descendants()) append_own_text(node.node_, out);
}

// Finds what a search in text() would find, without building the whole string, and stops at the
// first match.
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
      // For "price" split into "xpr" and "ice!", the tail "xpr" and the start of the new piece
      // make "xprice!", which contains it.
      std::string joint = tail;
      joint.append(piece.substr(0, needle.size() - 1));
      if (joint.find(needle) != std::string::npos) return true;
    }
    // A match that runs into the next piece has at least one byte there, so at most size - 1 bytes
    // before it can matter.
    const std::size_t keep = needle.size() - 1;
    if (piece.size() >= keep) {
      tail.assign(piece.substr(piece.size() - keep));
    } else {
      // A short piece is added to the tail instead of replacing it, so a needle spread over three
      // or more nodes is found too.
      tail.append(piece);
      if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    }
    return false;
  };
  // descendants() leaves out the node itself, which may be a text node.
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

// Walks the subtree parents first: to the first child, else to the next sibling of the node or of
// its nearest ancestor that has one. The climb stops at root_, whose own siblings lie outside the
// subtree. A null node marks the end.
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

HtmlDocument HtmlDocument::parse(std::string_view html) {
  // An oversized page is treated as an empty one. The literal also gives data() a real address,
  // which an empty view may lack.
  if (html.size() > k_max_size || html.empty()) html = "";
  myhtml_t* parser = thread_parser();
  if (parser == nullptr) return HtmlDocument(nullptr);
  std::unique_ptr<myhtml_tree, TreeDeleter> tree(myhtml_tree_create());
  // The tree already has its owner here, so it is freed if this step fails.
  if (!tree || myhtml_tree_init(tree.get(), parser) != MyHTML_STATUS_OK) {
    return HtmlDocument(nullptr);
  }
  // A failed parse leaves what was built; the page then simply shows less.
  (void)myhtml_parse(tree.get(), MyENCODING_UTF_8, html.data(), html.size());
  return HtmlDocument(std::move(tree));
}

// Without a tree this is the null node, and a walk from it finds nothing.
HtmlNode HtmlDocument::root() const {
  return HtmlNode(tree_ ? myhtml_tree_get_document(tree_.get()) : nullptr);
}

}  // namespace bidwatch
