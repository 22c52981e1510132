// Contact details on public portal pages. The portal hides e-mail addresses from
// plain reading by splitting them between an element's text and the generated
// content of CSS pseudo-elements (sometimes backwards), so the style sheets of the
// page are read alongside its text. Everything here is pure text work.
#include "portal/scraper/contacts.h"

#include <algorithm>
#include <set>

#include "portal/common/html.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

std::string join_sorted(const std::set<std::string>& values, std::string_view sep) {
  return text::join(std::vector<std::string>(values.begin(), values.end()), sep);
}

bool is_hex_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

// One ::before/::after rule of a style sheet.
struct PseudoRule {
  // An element must carry every class in this set for the rule to apply.
  std::set<std::string> classes;
  bool before = false;
  std::string content;
};

std::vector<PseudoRule> pseudo_rules(const html::Document& tree) {
  static const text::Regex RULE(
      R"(([^{}]+)::(before|after)\s*\{[^{}]*content\s*:\s*(['"])(.*?)\3)", text::Regex::DOTALL);
  static const text::Regex CLASS_NAME(R"(\.([A-Za-z0-9_-]+))");

  std::vector<std::string> sheets;
  for (const html::Node& style : tree.select("style")) sheets.push_back(style.content());
  const std::u32string css = text::to_u32(text::join(sheets, "\n"));

  std::vector<PseudoRule> rules;
  for (const text::Match& m : RULE.find_all(css)) {
    PseudoRule rule;
    for (const text::Match& c : CLASS_NAME.find_all(m.group32(1))) rule.classes.insert(c.group(1));
    // An empty class set is a subset of any other, so a rule kept without classes would add its
    // text to every address.
    if (rule.classes.empty()) continue;
    rule.before = m.group32(2) == U"before";
    rule.content = css_string_unescape(m.group(4));
    rules.push_back(std::move(rule));
  }
  return rules;
}

}  // namespace

std::vector<std::string> extract_emails(std::string_view value) {
  static const text::Regex EMAIL(R"([\w.+-]+@[\w.-]+\.[A-Za-zÄÖÜäöüß]{2,})");
  std::set<std::string> found;
  for (std::string& address : EMAIL.find_all_u8(value)) found.insert(std::move(address));
  return {found.begin(), found.end()};
}

// HTML entities are resolved first, then CSS escapes. One whitespace character after a hex escape
// belongs to it: "\40 a" becomes "@a", whereas "\40a" would be read as the single code 0x40A.
std::string css_string_unescape(std::string_view value) {
  static const text::Regex ESCAPE(R"(\\([0-9A-Fa-f]{1,6}\s?|.))");
  const std::u32string unescaped = text::to_u32(text::html_unescape(value));
  std::u32string out = ESCAPE.sub(unescaped, [](const text::Match& m) -> std::u32string {
    std::u32string_view body = m.group32(1);
    // An escaped character that is not a hex digit stands for itself, such as a quote after a
    // backslash.
    if (!is_hex_digit(body.front())) return std::u32string(body);
    char32_t code = 0;
    std::size_t digits = 0;
    for (char32_t c : body) {
      if (!is_hex_digit(c) || digits == 6) break;
      // Setting bit 0x20 folds A-F onto a-f, so "4A" gives 4 * 16 + 10 = 74.
      code = code * 16 + static_cast<char32_t>(c <= U'9' ? c - U'0' : (c | 0x20) - U'a' + 10);
      ++digits;
    }
    // Code points that UTF-8 cannot carry (beyond the Unicode range, lone surrogates) read as U+FFFD.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    return std::u32string(1, code);
  });
  return text::to_u8(out);
}

// Rebuilds each address in display order: ::before content, the element's own text, then ::after
// content.
std::vector<std::string> extract_css_obfuscated_emails(const html::Document& tree) {
  const std::vector<PseudoRule> rules = pseudo_rules(tree);
  std::set<std::string> found;
  for (const html::Node& element : tree.select("[class]")) {
    if (element.attr_or("class").find("smcademail") == std::string::npos) continue;
    std::vector<std::string> tokens = element.classes();
    // std::includes needs both ranges sorted, which the sets guarantee; the raw class tokens are
    // in page order.
    std::set<std::string> classes(tokens.begin(), tokens.end());
    auto applies = [&](const PseudoRule& rule) {
      return std::includes(classes.begin(), classes.end(), rule.classes.begin(), rule.classes.end());
    };
    std::string assembled;
    for (const PseudoRule& rule : rules) {
      if (rule.before && applies(rule)) assembled += rule.content;
    }
    for (const std::string& piece : element.strings()) assembled += piece;
    for (const PseudoRule& rule : rules) {
      if (!rule.before && applies(rule)) assembled += rule.content;
    }
    if (classes.count("smce-d-r") > 0) {
      std::u32string chars = text::to_u32(assembled);
      std::reverse(chars.begin(), chars.end());
      assembled = text::to_u8(chars);
    }
    for (const std::string& address : extract_emails(assembled)) found.insert(text::lower(address));
  }
  return {found.begin(), found.end()};
}

// Returns only the first labelled number, whether telephone or fax; digits without such a label
// give nothing. The number must span at least six characters, separators included.
std::optional<std::string> extract_phone(std::string_view value) {
  static const text::Regex PHONE(R"((?:Tel(?:efon)?\.?|Fax)\s*:?\s*([+0-9][0-9 /\-().]{5,}))",
                                 text::Regex::IGNORECASE);
  std::optional<std::string> number = PHONE.search_u8(value, 1);
  if (!number) return std::nullopt;
  return text::normalize_space(*number);
}

std::optional<std::string> extract_phone_links(const html::Document& tree) {
  std::set<std::string> values;
  for (const html::Node& link : tree.select("a[href]")) {
    std::string href = text::strip(link.attr_or("href"));
    if (text::ascii_lower(href.substr(0, std::min<std::size_t>(href.size(), 4))) != "tel:") continue;
    std::string value = text::strip(text::unquote(href.substr(4)));
    std::string label = text::normalize_space(link.text());
    // The visible label wins over the link target; the decoded target is used only when the link
    // has no text.
    if (!label.empty()) value = label;
    values.insert(value);
  }
  if (values.empty()) return std::nullopt;
  return join_sorted(values, "; ");
}

// Expects street, house number, five-digit postcode and town, as in "Musterweg 12a, 12345
// Musterstadt". Spacing is normalized before insertion, so copies that differ only in whitespace
// count once.
std::optional<std::string> extract_addresses(std::string_view value) {
  static const text::Regex ADDRESS(
      R"(([A-ZÄÖÜ][\wÄÖÜäöüß .'-]{2,60}\s+\d+[a-zA-Z]?\s*,?\s*\d{5}\s+[A-ZÄÖÜ][\wÄÖÜäöüß .'-]{2,50}))");
  std::set<std::string> found;
  for (const std::string& address : ADDRESS.find_all_u8(value, 1)) found.insert(text::normalize_space(address));
  if (found.empty()) return std::nullopt;
  return join_sorted(found, "; ");
}

// Tries the first h1, then the cleaned page title, then the first 120 characters of the page text.
// A title equal to FALLBACK_PAGE_TITLE counts as missing, and that constant is returned only when
// the text is empty too.
std::string public_entity_name(const html::Document& tree, std::string_view raw_title, std::string_view page_text) {
  if (html::Node heading = tree.first_heading("h1")) {
    std::string name = text::normalize_space(heading.text());
    if (!name.empty()) return name;
  }
  std::string title = clean_sessionnet_title(raw_title);
  if (title != FALLBACK_PAGE_TITLE) return title;
  std::string start = text::char_prefix(page_text, 120);
  return start.empty() ? std::string(FALLBACK_PAGE_TITLE) : start;
}

}  // namespace quorvia::portal
