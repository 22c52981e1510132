// Lenient HTML parsing over libxml2 and the CSS-like element queries compiled to
// XPath. A page's declared charset is ignored on purpose: the portal serves UTF-8
// bytes under wrong declarations, and a mis-decoded umlaut would spoil every name.
// XPath contexts are kept per thread so repeated queries cost no set-up. libxml2 is opened
// at the first document or selector (portal/common/module_loader.h): most commands never
// parse a page, and loading it at start-up cost them more than a search itself.
#include "portal/common/html.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "portal/common/errors.h"
#include "portal/common/module_loader.h"
#include "portal/common/text.h"

namespace quorvia::portal::html {

namespace {

// The libxml2 calls this unit makes, bound at the first use.
struct LibXml {
  decltype(&::xmlInitParser) xmlInitParser;
  decltype(&::htmlReadMemory) htmlReadMemory;
  decltype(&::htmlNewDocNoDtD) htmlNewDocNoDtD;
  decltype(&::htmlNodeDump) htmlNodeDump;
  decltype(&::xmlFreeDoc) xmlFreeDoc;
  decltype(&::xmlDocGetRootElement) xmlDocGetRootElement;
  decltype(&::xmlHasProp) xmlHasProp;
  decltype(&::xmlNodeListGetString) xmlNodeListGetString;
  decltype(&::xmlNodeGetContent) xmlNodeGetContent;
  decltype(&::xmlBufferCreate) xmlBufferCreate;
  decltype(&::xmlBufferContent) xmlBufferContent;
  decltype(&::xmlBufferLength) xmlBufferLength;
  decltype(&::xmlBufferFree) xmlBufferFree;
  decltype(&::xmlXPathNewContext) xmlXPathNewContext;
  decltype(&::xmlXPathFreeContext) xmlXPathFreeContext;
  decltype(&::xmlXPathCompile) xmlXPathCompile;
  decltype(&::xmlXPathFreeCompExpr) xmlXPathFreeCompExpr;
  decltype(&::xmlXPathCompiledEval) xmlXPathCompiledEval;
  decltype(&::xmlXPathFreeObject) xmlXPathFreeObject;
  // The library's deallocator is a variable (the application may replace it), read at each call.
  xmlFreeFunc* free_slot;

  // Releases the strings libxml2 allocates for attr() and content(). The C library's free would be
  // the wrong partner as soon as another allocator is installed.
  void free(void* memory) const { (*free_slot)(memory); }
};

LibXml load_libxml() {
  LibraryBinder library("libxml2.so.2", "Die HTML-Bibliothek libxml2");
  LibXml api{};
  library.bind("xmlInitParser", api.xmlInitParser);
  library.bind("htmlReadMemory", api.htmlReadMemory);
  library.bind("htmlNewDocNoDtD", api.htmlNewDocNoDtD);
  library.bind("htmlNodeDump", api.htmlNodeDump);
  library.bind("xmlFreeDoc", api.xmlFreeDoc);
  library.bind("xmlDocGetRootElement", api.xmlDocGetRootElement);
  library.bind("xmlHasProp", api.xmlHasProp);
  library.bind("xmlNodeListGetString", api.xmlNodeListGetString);
  library.bind("xmlNodeGetContent", api.xmlNodeGetContent);
  library.bind("xmlBufferCreate", api.xmlBufferCreate);
  library.bind("xmlBufferContent", api.xmlBufferContent);
  library.bind("xmlBufferLength", api.xmlBufferLength);
  library.bind("xmlBufferFree", api.xmlBufferFree);
  library.bind("xmlXPathNewContext", api.xmlXPathNewContext);
  library.bind("xmlXPathFreeContext", api.xmlXPathFreeContext);
  library.bind("xmlXPathCompile", api.xmlXPathCompile);
  library.bind("xmlXPathFreeCompExpr", api.xmlXPathFreeCompExpr);
  library.bind("xmlXPathCompiledEval", api.xmlXPathCompiledEval);
  library.bind("xmlXPathFreeObject", api.xmlXPathFreeObject);
  library.bind("xmlFree", api.free_slot);
  // Has to stand before the first call through the table, since xmlInitParser is called right
  // below and a pointer that was not bound must not be called.
  library.require_all();
  // Runs within the static initialiser in xml(), so the parser's global state is set up before a
  // second thread can get hold of the table.
  api.xmlInitParser();
  return api;
}

// Every entry of this unit that creates libxml2 objects (documents, selectors) passes here
// first; the rest only meets objects made after it.
const LibXml& xml() {
  // A failed load throws out of the initialiser, so the next call tries again.
  static const LibXml api = load_libxml();
  return api;
}

xmlNodePtr as_node(void* p) { return static_cast<xmlNodePtr>(p); }

std::string_view node_name(xmlNodePtr n) {
  // A document node can have a null name, and building a string_view from a null pointer is
  // undefined, hence the test.
  return n->name == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(n->name));
}

// Compares with lower-case names because libxml2's HTML parser stores element names that way. Text
// and document nodes are ruled out by type before the name is looked at.
bool is_skipped_element(xmlNodePtr n) {
  if (n->type != XML_ELEMENT_NODE) return false;
  std::string_view name = node_name(n);
  return name == "script" || name == "style" || name == "template";
}

// Walks the subtree depth first, so pieces come out in reading order: "<p> a
// <b>b</b><script>x</script></p>" gives "a", "b". The test for skipped elements applies to
// descendants and not to n itself, so a call on a script element does collect the script's own
// text.
void collect_pieces(xmlNodePtr n, std::vector<std::string>& out) {
  for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
    switch (c->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        if (c->content == nullptr) break;
        std::string piece = text::strip(reinterpret_cast<const char*>(c->content));
        if (!piece.empty()) out.push_back(std::move(piece));
        break;
      }
      case XML_ELEMENT_NODE:
        // Leaving out the call drops the whole subtree, including elements nested in a template.
        if (!is_skipped_element(c)) collect_pieces(c, out);
        break;
      default:
        break;  // comments, processing instructions, DTD nodes
    }
  }
}

// Also accepts a document cast to a node. Pieces are joined with a blank even where the markup had
// none, so "<b>A</b>nton" reads "A nton".
std::string joined_text(xmlNodePtr n) {
  if (n == nullptr) return {};
  if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
    return text::normalize_space(n->content == nullptr ? "" : reinterpret_cast<const char*>(n->content));
  }
  // Asked directly for the text of a script, style or template, the caller gets its contents; the
  // skipping rule is meant for such elements inside a larger one.
  if (is_skipped_element(n)) return text::normalize_space(Node::from_raw(n).content());
  std::vector<std::string> pieces;
  collect_pieces(n, pieces);
  // Pieces were trimmed at their ends only, so line breaks and runs of blanks inside a piece are
  // collapsed here.
  return text::normalize_space(text::join(pieces, " "));
}

// --- CSS subset -> XPath ---

std::string xpath_literal(std::string_view value) {
  // XPath 1.0 has no escape inside string literals, so the quote character is chosen by what the
  // value does not contain.
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
  // With both kinds of quote present, the value is cut at each apostrophe and the apostrophes are
  // put back as double-quoted arguments: a'b"c becomes concat('a',"'",'b"c'). At least one
  // apostrophe exists here, so concat gets the two or more arguments it requires.
  std::string out = "concat(";
  std::size_t pos = 0;
  bool first = true;
  // The bound includes size() so that a value ending in an apostrophe still gets its last, empty
  // part; substr at exactly size() is allowed.
  while (pos <= value.size()) {
    std::size_t quote = value.find('\'', pos);
    std::string_view part = value.substr(pos, quote == std::string_view::npos ? std::string_view::npos : quote - pos);
    if (!first) out += ",";
    out += "'" + std::string(part) + "'";
    first = false;
    if (quote == std::string_view::npos) break;
    out += ",\"'\"";
    pos = quote + 1;
  }
  return out + ")";
}

// Bytes from 0x80 up are accepted so that UTF-8 letters such as umlauts pass byte by byte; the
// cast is needed because plain char may be signed. Digits may also come first, so "#12" is
// accepted.
bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Recursive-descent translator that reads the selector once from left to right, with pos_ as the
// shared cursor of all its methods. An object serves one compile() call because pos_ is not reset.
// Errors leave through fail(), so no partial XPath is returned.
class CssCompiler {
 public:
  explicit CssCompiler(std::string_view css) : css_(css) {}

  std::string compile() {
    std::vector<std::string> groups;
    while (true) {
      skip_space();
      groups.push_back(compile_complex());
      skip_space();
      if (pos_ >= css_.size()) break;
      if (css_[pos_] != ',') fail();
      ++pos_;
    }
    // The XPath union yields a node set, so an element that matches two groups of "a, .x" appears
    // once in the result.
    return text::join(groups, " | ");
  }

 private:
  [[noreturn]] void fail() const {
    throw std::invalid_argument("Ungültiger Selektor: \"" + std::string(css_) + "\"");
  }

  void skip_space() {
    while (pos_ < css_.size() && (css_[pos_] == ' ' || css_[pos_] == '\t' || css_[pos_] == '\n')) ++pos_;
  }

  std::string ident() {
    std::size_t start = pos_;
    while (pos_ < css_.size() && is_ident_char(css_[pos_])) ++pos_;
    // An empty name is refused here, which covers a lone "." or "#" and "[]" for all callers.
    if (pos_ == start) fail();
    return std::string(css_.substr(start, pos_ - start));
  }

  // Builds one group as a path relative to the context node: "ul > li a" becomes
  // "descendant::ul/child::li/descendant::a". A leading ">" is accepted and means children of the
  // node being queried. The method stops at a comma without consuming it; compile() does that.
  std::string compile_complex() {
    std::string xpath;
    bool first = true;
    bool child = false;
    while (true) {
      skip_space();
      if (pos_ < css_.size() && css_[pos_] == '>') {
        // Two ">" in a row have no step between them, so they are refused.
        if (child) fail();
        child = true;
        ++pos_;
        continue;
      }
      if (pos_ >= css_.size() || css_[pos_] == ',') {
        // Catches an empty group, as in "a,,b" or an empty selector, and a ">" with nothing after
        // it.
        if (first || child) fail();
        return xpath;
      }
      std::string step = compile_compound();
      if (child) {
        xpath += first ? "child::" : "/child::";
      } else {
        xpath += first ? "descendant::" : "/descendant::";
      }
      xpath += step;
      first = false;
      child = false;
    }
  }

  // Needs pos_ to be on a character, since the first tests read css_[pos_] unchecked;
  // compile_complex() has ruled out the end by then. "td.name[title]" becomes
  // "td[contains(concat(' ',normalize-space(@class),' '),' name ')][@title]".
  std::string compile_compound() {
    std::string tag = "*";
    std::vector<std::string> predicates;
    if (css_[pos_] == '*') {
      ++pos_;
    } else if (is_ident_char(css_[pos_])) {
      // XPath compares names exactly and the HTML parser stores them in lower case, so "TD" would
      // otherwise match nothing.
      tag = text::ascii_lower(ident());
    }
    bool any = tag != "*" || (pos_ > 0 && css_[pos_ - 1] == '*');
    while (pos_ < css_.size()) {
      char c = css_[pos_];
      if (c == '.') {
        ++pos_;
        // Blanks around both sides make this a whole-word test: class="row odd" is searched as "
        // row odd ", which contains " odd " but not " od ". The name can go in without
        // xpath_literal() because ident() admits no quotes.
        predicates.push_back("contains(concat(' ',normalize-space(@class),' '),' " + ident() + " ')");
      } else if (c == '#') {
        ++pos_;
        predicates.push_back("@id=" + xpath_literal(ident()));
      } else if (c == '[') {
        ++pos_;
        predicates.push_back(attribute_predicate());
      } else {
        break;
      }
      any = true;
    }
    if (!any) fail();
    std::string step = tag;
    for (const auto& p : predicates) step += "[" + p + "]";
    return step;
  }

  // Starts just behind the "[" and consumes the "]". The attribute name is lower-cased to suit the
  // parsed tree, while the value keeps its case.
  std::string attribute_predicate() {
    skip_space();
    std::string name = text::ascii_lower(ident());
    skip_space();
    if (pos_ >= css_.size()) fail();
    if (css_[pos_] == ']') {
      ++pos_;
      // A bare attribute path as a predicate is true when the attribute exists, even with an empty
      // value.
      return "@" + name;
    }
    std::string op;
    if (css_[pos_] == '=') {
      op = "=";
      ++pos_;
    } else if (pos_ + 1 < css_.size() && css_[pos_ + 1] == '=' && std::strchr("~^$*|", css_[pos_]) != nullptr) {
      op = css_.substr(pos_, 2);
      pos_ += 2;
    } else {
      fail();
    }
    skip_space();
    std::string value;
    if (pos_ < css_.size() && (css_[pos_] == '"' || css_[pos_] == '\'')) {
      char quote = css_[pos_++];
      // The value runs to the next quote of the same kind, so "]" and the other quote may occur
      // inside it. Backslash escapes are not interpreted.
      std::size_t end = css_.find(quote, pos_);
      if (end == std::string_view::npos) fail();
      value = std::string(css_.substr(pos_, end - pos_));
      pos_ = end + 1;
    } else {
      value = ident();
    }
    skip_space();
    if (pos_ >= css_.size() || css_[pos_] != ']') fail();
    ++pos_;
    std::string attr = "@" + name;
    std::string lit = xpath_literal(value);
    if (op == "=") return attr + "=" + lit;
    if (op == "~=") return "contains(concat(' ',normalize-space(" + attr + "),' '),concat(' '," + lit + ",' '))";
    if (op == "^=") return "starts-with(" + attr + "," + lit + ")";
    if (op == "*=") return "contains(" + attr + "," + lit + ")";
    if (op == "$=") {
      return "substring(" + attr + ",string-length(" + attr + ")-" + std::to_string(value.size()) + "+1)=" + lit;
    }
    // Matches the value alone or followed by a hyphen: [lang|=de] accepts "de" and "de-AT" but not
    // "den".
    return "(" + attr + "=" + lit + " or starts-with(" + attr + ",concat(" + lit + ",'-')))";  // |=
  }

  std::string_view css_;
  std::size_t pos_ = 0;
};

struct XPathContextDeleter {
  void operator()(xmlXPathContextPtr ctx) const { xml().xmlXPathFreeContext(ctx); }
};

// Returns a context that the thread keeps owning, so callers must not free it. Between calls it
// may still point at a document that has since been freed; that is harmless only because doc is
// set here, and node in Node::select(), before each evaluation.
xmlXPathContextPtr thread_context(xmlDocPtr doc) {
  thread_local std::unique_ptr<xmlXPathContext, XPathContextDeleter> ctx;
  if (!ctx) ctx.reset(xml().xmlXPathNewContext(doc));
  ctx->doc = doc;
  return ctx.get();
}

// The returned reference stays good while the cache grows, because unordered_map does not move its
// elements on rehashing and nothing is erased here. A selector that fails to compile throws before
// insertion and is not remembered. Entries last as long as the thread, so selector texts should
// come from a limited set.
const Selector& cached_selector(std::string_view css) {
  thread_local std::unordered_map<std::string, Selector> cache;
  auto it = cache.find(std::string(css));
  if (it == cache.end()) it = cache.emplace(std::string(css), Selector(css)).first;
  return it->second;
}

}  // namespace

// --- Selector ---

struct Selector::Impl {
  std::string css;
  std::string xpath;
  xmlXPathCompExprPtr compiled = nullptr;
  ~Impl() {
    // The null test matters when the constructor throws after a failed compilation, because this
    // destructor then runs without an expression.
    if (compiled != nullptr) xml().xmlXPathFreeCompExpr(compiled);
  }
};

Selector::Selector(std::string_view css) {
  auto impl = std::make_shared<Impl>();
  impl->css = std::string(css);
  // Translation comes before the first use of xml(), so a selector with bad syntax is refused
  // without loading libxml2.
  impl->xpath = CssCompiler(css).compile();
  impl->compiled = xml().xmlXPathCompile(reinterpret_cast<const xmlChar*>(impl->xpath.c_str()));
  if (impl->compiled == nullptr) {
    throw std::invalid_argument("Ungültiger Selektor: \"" + std::string(css) + "\"");
  }
  // impl_ points to a const Impl, so all fields have to be filled in before this hand-over.
  impl_ = std::move(impl);
}
Selector::~Selector() = default;
// Copies share one compiled expression through impl_, which makes them cheap and frees the
// expression with the last copy.
Selector::Selector(const Selector&) = default;
Selector& Selector::operator=(const Selector&) = default;
// The source is left with a null impl_, which css(), xpath() and Node::select() dereference
// untested; it may then only be assigned to or destroyed.
Selector::Selector(Selector&&) noexcept = default;
Selector& Selector::operator=(Selector&&) noexcept = default;
const std::string& Selector::css() const { return impl_->css; }
const std::string& Selector::xpath() const { return impl_->xpath; }

// --- Node ---

std::string Node::tag() const {
  if (node_ == nullptr || as_node(node_)->type != XML_ELEMENT_NODE) return {};
  return std::string(node_name(as_node(node_)));
}

bool Node::is_element() const { return node_ != nullptr && as_node(node_)->type == XML_ELEMENT_NODE; }

// The name is matched as given, without lower-casing, so callers pass "href" and not "HREF". An
// attribute without a value yields an empty string, whereas a missing attribute or a non-element
// yields nullopt.
std::optional<std::string> Node::attr(std::string_view name) const {
  if (!is_element()) return std::nullopt;
  // libxml2 expects a terminated string, which a string_view does not promise, hence the copy.
  std::string key(name);
  xmlAttrPtr a = xml().xmlHasProp(as_node(node_), reinterpret_cast<const xmlChar*>(key.c_str()));
  if (a == nullptr) return std::nullopt;
  xmlChar* value = xml().xmlNodeListGetString(as_node(node_)->doc, a->children, 1);
  std::string out = value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
  xml().free(value);
  return out;
}

// The fallback stands in for a missing attribute only; one that is present but empty returns "".
std::string Node::attr_or(std::string_view name, std::string_view fallback) const {
  auto value = attr(name);
  return value ? *value : std::string(fallback);
}

bool Node::has_attr(std::string_view name) const {
  if (!is_element()) return false;
  std::string key(name);
  return xml().xmlHasProp(as_node(node_), reinterpret_cast<const xmlChar*>(key.c_str())) != nullptr;
}

std::vector<std::string> Node::classes() const {
  auto value = attr("class");
  if (!value) return {};
  std::vector<std::string> out;
  std::string token;
  for (char c : *value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      if (!token.empty()) out.push_back(std::move(token));
      // A moved-from string has an unspecified value, so it is cleared before the next token is
      // built.
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) out.push_back(std::move(token));
  return out;
}

// Compares whole tokens and respects case, as the ".class" selector does.
bool Node::has_class(std::string_view cls) const {
  for (const auto& c : classes()) {
    if (c == cls) return true;
  }
  return false;
}

std::string Node::text() const { return joined_text(as_node(node_)); }

std::vector<std::string> Node::strings() const {
  std::vector<std::string> out;
  if (node_ != nullptr) collect_pieces(as_node(node_), out);
  return out;
}

std::string Node::content() const {
  if (node_ == nullptr) return {};
  xmlChar* value = xml().xmlNodeGetContent(as_node(node_));
  std::string out = value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
  xml().free(value);
  return out;
}

std::string Node::outer_html() const {
  if (node_ == nullptr) return {};
  xmlBufferPtr buffer = xml().xmlBufferCreate();
  xml().htmlNodeDump(buffer, as_node(node_)->doc, as_node(node_));
  // The text is copied out by length before the buffer that owns it is freed.
  std::string out(reinterpret_cast<const char*>(xml().xmlBufferContent(buffer)), xml().xmlBufferLength(buffer));
  xml().xmlBufferFree(buffer);
  return out;
}

std::vector<Node> Node::select(const Selector& selector) const {
  std::vector<Node> out;
  if (node_ == nullptr) return out;
  xmlNodePtr n = as_node(node_);
  xmlXPathContextPtr ctx = thread_context(n->doc);
  // The compiled paths are relative, so this node decides where the search starts; left unset, the
  // query would run from the node of an earlier call.
  ctx->node = n;
  xmlXPathObjectPtr result = xml().xmlXPathCompiledEval(selector.impl_->compiled, ctx);
  // A failed evaluation is reported as no match, so callers cannot tell the two apart.
  if (result == nullptr) return out;
  if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    out.reserve(static_cast<std::size_t>(result->nodesetval->nodeNr));
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(Node(result->nodesetval->nodeTab[i]));
  }
  // Frees the result set but not the elements in it, which belong to the document, so the handles
  // in out remain usable.
  xml().xmlXPathFreeObject(result);
  return out;
}

std::vector<Node> Node::select(std::string_view css) const { return select(cached_selector(css)); }

Node Node::select_one(const Selector& selector) const {
  // Evaluates the complete query and keeps the first match, so it costs as much as select().
  auto found = select(selector);
  return found.empty() ? Node() : found.front();
}

Node Node::select_one(std::string_view css) const { return select_one(cached_selector(css)); }

Node Node::parent() const {
  if (node_ == nullptr) return {};
  xmlNodePtr p = as_node(node_)->parent;
  // The parent of the top element is the document node, which is not an element, so climbing ends
  // there with an empty handle.
  return p != nullptr && p->type == XML_ELEMENT_NODE ? Node(p) : Node();
}

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  if (node_ == nullptr) return out;
  for (xmlNodePtr c = as_node(node_)->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(Node(c));
  }
  return out;
}

Node Node::next_element() const {
  if (node_ == nullptr) return {};
  // Text and comments between elements are siblings in the tree too, so they are stepped over.
  for (xmlNodePtr c = as_node(node_)->next; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return Node(c);
  }
  return {};
}

Node Node::previous_element() const {
  if (node_ == nullptr) return {};
  for (xmlNodePtr c = as_node(node_)->prev; c != nullptr; c = c->prev) {
    if (c->type == XML_ELEMENT_NODE) return Node(c);
  }
  return {};
}

// --- Document ---

struct Document::Impl {
  // Owned by this Impl and freed with the last Document copy. Node handles hold no share in it and
  // dangle from then on.
  xmlDocPtr doc = nullptr;
  ~Impl() {
    if (doc != nullptr) xml().xmlFreeDoc(doc);
  }
};

Document::Document() : impl_(std::make_shared<Impl>()) {
  // Creating a real tree without content lets select() and text() work on an empty document
  // without a special case.
  impl_->doc = xml().htmlNewDocNoDtD(nullptr, nullptr);
}

Document Document::parse(std::string_view utf8_html) {
  // The bytes are repaired first because the parser is told below that they are UTF-8, whatever
  // the page contained.
  std::string clean = text::sanitize_utf8(utf8_html);
  Document document;
  if (clean.empty()) return document;
  constexpr int OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                          HTML_PARSE_IGNORE_ENC;
  htmlDocPtr parsed = xml().htmlReadMemory(clean.data(), static_cast<int>(clean.size()), nullptr, "UTF-8", OPTIONS);
  if (parsed != nullptr) {
    // The placeholder tree from the constructor has to go first, since Impl frees just the one
    // document it points to. If parsing returned null, the placeholder stays and the caller gets
    // an empty document.
    xml().xmlFreeDoc(document.impl_->doc);
    document.impl_->doc = parsed;
  }
  return document;
}

// An empty document has no top element, so the handle is then empty.
Node Document::root() const { return Node::from_raw(xml().xmlDocGetRootElement(impl_->doc)); }

std::vector<Node> Document::select(const Selector& selector) const {
  // libxml2 gives xmlDoc the same leading fields as xmlNode, which permits the cast. Starting at
  // the document node lets "html" match the top element; a search from root() looks below that
  // element and would miss it.
  return Node::from_raw(reinterpret_cast<xmlNodePtr>(impl_->doc)).select(selector);
}

std::vector<Node> Document::select(std::string_view css) const { return select(cached_selector(css)); }

Node Document::select_one(const Selector& selector) const {
  return Node::from_raw(reinterpret_cast<xmlNodePtr>(impl_->doc)).select_one(selector);
}

Node Document::select_one(std::string_view css) const { return select_one(cached_selector(css)); }

Node Document::title_element() const { return select_one("title"); }

// An existing but empty title gives an empty string, so callers can tell it from a page without
// one.
std::optional<std::string> Document::title() const {
  Node t = title_element();
  if (!t) return std::nullopt;
  return t.text();
}

// The argument is compiled as a full selector, so "h1, h2" also works and returns whichever comes
// first in the page; a malformed one throws std::invalid_argument.
Node Document::first_heading(std::string_view tag) const { return select_one(tag); }

std::string Document::text() const { return joined_text(reinterpret_cast<xmlNodePtr>(impl_->doc)); }

}  // namespace quorvia::portal::html
