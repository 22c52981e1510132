// Lenient HTML parsing of portal pages and the small element-query helper every page
// parser uses. Pages are parsed as UTF-8 whatever they declare (libxml2's forgiving
// HTML parser, no network). Queries are CSS-like selectors (tag, .class, #id,
// [attr], [attr=value] and friends, descendant and child combinators, groups)
// compiled once to XPath. libxml2 types stay inside html.cpp; nodes are handles.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal::html {

class Selector;

// A handle to one node of a Document. It stays valid as long as its Document lives.
// A default-constructed (empty) handle answers every question with "nothing".
class Node {
 public:
  Node() = default;

  bool valid() const { return node_ != nullptr; }
  explicit operator bool() const { return valid(); }
  bool operator==(const Node& other) const { return node_ == other.node_; }

  // Lower-case element name; empty for anything but an element.
  std::string tag() const;
  bool is_element() const;
  std::optional<std::string> attr(std::string_view name) const;
  std::string attr_or(std::string_view name, std::string_view fallback = "") const;
  bool has_attr(std::string_view name) const;
  // Tokens of the class attribute.
  std::vector<std::string> classes() const;
  bool has_class(std::string_view cls) const;

  // The page text: text outside scripts, style sheets, templates and comments, each piece
  // trimmed, empty pieces dropped, joined by one blank, white space collapsed.
  std::string text() const;
  // The text pieces of that rule, each trimmed, empty pieces dropped (not joined).
  std::vector<std::string> strings() const;
  // Every descendant text as written, scripts and styles included (e.g. a style sheet's text).
  std::string content() const;
  // The node serialised as HTML.
  std::string outer_html() const;

  // Descendants matching the selector, in document order (never the node itself).
  std::vector<Node> select(const Selector& selector) const;
  std::vector<Node> select(std::string_view css) const;
  Node select_one(const Selector& selector) const;
  Node select_one(std::string_view css) const;

  Node parent() const;
  std::vector<Node> children() const;  // element children
  Node next_element() const;           // next element sibling
  Node previous_element() const;

  // The underlying libxml2 node (xmlNode*), for code that must reach below this helper.
  void* raw() const { return node_; }
  static Node from_raw(void* node) { return Node(node); }

 private:
  explicit Node(void* node) : node_(node) {}
  void* node_ = nullptr;
};

// A compiled query. Supported: type selectors and "*", ".class", "#id", "[attr]",
// "[attr=v]", "[attr~=v]", "[attr^=v]", "[attr$=v]", "[attr*=v]", "[attr|=v]",
// descendant (" ") and child (">") combinators, and groups (","). Throws
// std::invalid_argument for anything else. Immutable; shareable between threads.
class Selector {
 public:
  explicit Selector(std::string_view css);
  ~Selector();
  Selector(const Selector&);
  Selector& operator=(const Selector&);
  Selector(Selector&&) noexcept;
  Selector& operator=(Selector&&) noexcept;

  const std::string& css() const;
  const std::string& xpath() const;

 private:
  friend class Node;
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// A parsed page. Copies share the same tree.
class Document {
 public:
  Document();  // an empty document
  // Parses UTF-8 bytes leniently; invalid bytes are replaced, a declared charset is ignored.
  static Document parse(std::string_view utf8_html);

  Node root() const;  // the <html> element (or whatever the top element is)
  std::vector<Node> select(const Selector& selector) const;
  std::vector<Node> select(std::string_view css) const;
  Node select_one(const Selector& selector) const;
  Node select_one(std::string_view css) const;

  Node title_element() const;  // first <title>
  // Collapsed text of the first <title>; nothing when the page has none.
  std::optional<std::string> title() const;
  Node first_heading(std::string_view tag = "h1") const;
  std::string text() const;  // page text of the whole document

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvia::portal::html
