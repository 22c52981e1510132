// Contact details on public portal pages: e-mail addresses (also those the portal
// splits between an element's text and style-sheet pseudo-element content), phone
// numbers, postal addresses and a page's display name (its cleaned title comes from
// the URL scheme's title rule, which the read layer shares).
// Pure functions of text and parsed pages; nothing here touches the database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal {

namespace html {
class Document;
}

// Distinct e-mail addresses as written, sorted by code point.
std::vector<std::string> extract_emails(std::string_view text);

// HTML character references, then CSS escapes ("\40 " -> "@", "\-" -> "-") resolved.
std::string css_string_unescape(std::string_view value);

// Distinct lower-case addresses assembled from "smcademail" elements and the
// ::before/::after content of the page's style sheets (reversed for "smce-d-r"), sorted.
std::vector<std::string> extract_css_obfuscated_emails(const html::Document& tree);

// First phone or fax number after "Tel", "Telefon" or "Fax"; nothing when none.
std::optional<std::string> extract_phone(std::string_view text);

// The page's "tel:" links (their texts where present), distinct, sorted, joined by "; ".
std::optional<std::string> extract_phone_links(const html::Document& tree);

// Postal addresses (street, number, five-digit postcode, town), distinct, sorted, joined by "; ".
std::optional<std::string> extract_addresses(std::string_view text);

// Display name of a page: first h1 text, else the cleaned title, else the start of the text.
std::string public_entity_name(const html::Document& tree, std::string_view raw_title, std::string_view text);

}  // namespace quorvia::portal
