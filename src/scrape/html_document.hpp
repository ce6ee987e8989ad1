#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/limits.hpp"

// The parser's own types, kept out of every other header.
struct myhtml_tree;
struct myhtml_tree_node;

namespace bidwatch {

// The element names that the page readers look for, known without comparing text.
enum class Tag { a, b, img, td, tr, other };

// A node of an HtmlDocument: an element, a text, a comment or the document itself. A view:
// valid while its document lives. The null node (default) stands for "none".
class HtmlNode {
 public:
  HtmlNode() = default;
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const HtmlNode&) const = default;

  [[nodiscard]] bool is_element() const;
  [[nodiscard]] bool is_text() const;
  // The element's name in small letters ("td"); empty for texts, comments and the document.
  [[nodiscard]] std::string_view name() const;
  // The same as a Tag: cheaper where a reader only asks for one of the names above.
  [[nodiscard]] Tag tag() const;
  // The attribute's value (empty for an attribute written without one), or no value.
  // `name` in small letters, as the parser folds attribute names.
  [[nodiscard]] std::optional<std::string_view> attribute(std::string_view name) const;
  [[nodiscard]] bool has_attribute(std::string_view name) const;
  // All text nodes in and below this node, joined in document order; comments add nothing.
  [[nodiscard]] std::string text() const;
  // Whether text() contains `needle`, without building it.
  [[nodiscard]] bool text_contains(std::string_view needle) const;
  // Appends text() to `out`, saving a copy.
  void append_text(std::string& out) const;

  [[nodiscard]] HtmlNode first_child() const;
  [[nodiscard]] HtmlNode next_sibling() const;

  // The direct children in order.
  class Children;
  [[nodiscard]] Children children() const;
  // Every node below this one in document order, not this one itself.
  class Descendants;
  [[nodiscard]] Descendants descendants() const;

 private:
  friend class HtmlDocument;
  explicit HtmlNode(myhtml_tree_node* node) : node_(node) {}
  myhtml_tree_node* node_ = nullptr;
};

class HtmlNode::Children {
 public:
  class iterator {
   public:
    using value_type = HtmlNode;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(HtmlNode node) : node_(node) {}
    HtmlNode operator*() const { return node_; }
    iterator& operator++() {
      node_ = node_.next_sibling();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    HtmlNode node_;
  };
  explicit Children(HtmlNode parent) : parent_(parent) {}
  [[nodiscard]] iterator begin() const { return iterator(parent_.first_child()); }
  [[nodiscard]] iterator end() const { return {}; }

 private:
  HtmlNode parent_;
};

class HtmlNode::Descendants {
 public:
  class iterator {
   public:
    using value_type = HtmlNode;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(HtmlNode node, HtmlNode root) : node_(node), root_(root) {}
    HtmlNode operator*() const { return node_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return node_ == other.node_; }

   private:
    HtmlNode node_;
    HtmlNode root_;
  };
  explicit Descendants(HtmlNode root) : root_(root) {}
  [[nodiscard]] iterator begin() const { return {root_.first_child(), root_}; }
  [[nodiscard]] iterator end() const { return {}; }

 private:
  HtmlNode root_;
};

inline HtmlNode::Children HtmlNode::children() const { return Children(*this); }
inline HtmlNode::Descendants HtmlNode::descendants() const { return Descendants(*this); }

// A parsed HTML5 document that owns its tree. Parsing never fails: any text gives a
// document, an unreadable one (over 16 MiB) an empty document. A document belongs to the
// thread that parsed it (each thread has its own parser) and must not outlive that thread.
class HtmlDocument {
 public:
  static constexpr std::size_t k_max_size = k_max_body_bytes;

  [[nodiscard]] static HtmlDocument parse(std::string_view html);

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // The document node; its descendants are every node of the page in document order.
  [[nodiscard]] HtmlNode root() const;
  [[nodiscard]] HtmlNode::Descendants nodes() const { return root().descendants(); }

 private:
  struct TreeDeleter {
    void operator()(myhtml_tree* tree) const;
  };
  explicit HtmlDocument(std::unique_ptr<myhtml_tree, TreeDeleter> tree);
  std::unique_ptr<myhtml_tree, TreeDeleter> tree_;
};

}  // namespace bidwatch
