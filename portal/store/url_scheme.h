// The portal's URL scheme: one canonical form per portal page (volatile query keys
// dropped), link URLs, link texts and page titles, the classifiers of portal and
// outside URLs, link categories, page kinds, query values and the URLs of a person's
// pages. The scraper writes by these rules and the read layer reads by them.
// Every form of the portal address is derived from BASE_URL() at call time; no host
// is written anywhere else. All functions are pure except purge_ignored_external_links.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/common/url.h"

namespace quorvia::portal {

class Connection;

inline constexpr std::array<std::string_view, 5> PUBLIC_STABLE_QUERY_KEYS = {
    "__kgrnr", "__kpenr", "__ksinr", "__ktonr", "__kvonr"};
inline constexpr std::array<std::string_view, 18> PUBLIC_VOLATILE_QUERY_KEYS = {
    "__canz",   "__cfid",    "smcred",   "__cjahr",  "__cwpnr",   "smccont",  "__cmonat",  "__cwpall", "__opagel",
    "__osidat", "toselect",  "voselect", "__cselect", "__kgsgrnr", "__ogrname", "__omgadat", "__opusort", "__cmandant"};
inline constexpr std::array<std::string_view, 6> PUBLIC_ROOT_ONLY_SCRIPTS = {
    "kp0040.php", "kp0041.php", "kp0042.php", "kp0043.php", "gr0040.php", "recherche.php"};
inline constexpr std::array<std::string_view, 5> PUBLIC_GLOBAL_NAVIGATION_SCRIPTS = {
    "info.php", "gr0040.php", "kp0041.php", "kp0043.php", "recherche.php"};
inline constexpr std::array<std::string_view, 1> PUBLIC_EXCLUDED_SCRIPTS = {"getfile.php"};
inline constexpr std::array<std::string_view, 1> PUBLIC_CRAWL_EXCLUDED_SCRIPTS = {"si0046.php"};
// The portal vendor's name in its two spellings.
inline constexpr std::array<std::string_view, 2> IGNORED_EXTERNAL_TERMS = {"somatos", "somacos"};
// Matched case-insensitively.
inline constexpr std::string_view EMAIL_PATTERN = "\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-ZÄÖÜa-zäöüß]{2,}\\b";

// Page kinds (public_pages.page_kind, public_entities.entity_type).
inline constexpr std::array<std::string_view, 7> PAGE_KINDS = {
    "mandatstraeger", "gremium", "sitzung", "tagesordnung", "vorlage", "organisation", "seite"};
// Link categories.
inline constexpr std::array<std::string_view, 6> LINK_CATEGORIES = {
    "mailto", "local_file", "tel", "internal", "external_http", "other"};

// Last path segment (a trailing slash ignored), lower-cased; empty for an empty path.
std::string script_name(std::string_view path);
// Script name of a whole URL.
std::string url_script_name(std::string_view url);

// --- canonical queries and URLs ---
// The canonical (key, value) pairs for `script` from a query parsed keeping blanks.
text::QueryPairs canonical_public_query(std::string_view script, const text::QueryValues& query);
// Canonical form of a URL; a relative URL is resolved against BASE_URL().
std::string normalize_public_url(std::string_view url);
// Canonical form of a link `href` found on the page `source_url`; empty for an empty link.
std::string normalize_link_url(std::string_view source_url, std::string_view href);

// --- link texts and small text helpers ---
std::string clean_link_text(std::string_view value);
std::string display_link_hint(std::string_view value);
std::string display_date(std::string_view value);
std::string primary_category(std::string_view value);

// Title of a page without a usable title or name.
inline constexpr std::string_view FALLBACK_PAGE_TITLE = "SessionNet-Seite";
// Drops the product name from a page title ("SessionNet | Gremien" -> "Gremien");
// FALLBACK_PAGE_TITLE when nothing is left.
std::string clean_sessionnet_title(std::string_view title);

// --- classifiers ---
bool is_ignored_external_link(std::string_view url, std::string_view text);
bool is_empty_calendar_candidate(std::string_view url);
bool is_repeated_public_navigation_link(std::string_view url, std::string_view text);
bool is_quorvia_url(std::string_view url);
bool is_public_html_url(std::string_view url);
bool is_http_url(std::string_view url);

// --- link categories, hosts and e-mail addresses ---
std::string link_category(std::string_view url);
std::string target_host(std::string_view url);
std::string extract_email_from_mailto(std::string_view url);
std::vector<std::string> extract_plain_emails(std::string_view text);

// SQL condition "<column> LIKE '<https base>%' OR <column> LIKE '<http base>%'", not parenthesised.
std::string internal_public_link_where(std::string_view column = "target_url");
// SQL condition "<column> NOT LIKE '%somatos%' AND …" for every IGNORED_EXTERNAL_TERMS entry
// (LIKE ignores ASCII case), not parenthesised.
std::string not_ignored_link_where(std::string_view column);

std::string detect_page_kind(std::string_view url, std::string_view title, std::string_view text);

// --- query values ---
std::optional<std::int64_t> extract_id(std::string_view url, std::string_view key);
std::string query_string_value(std::string_view url, std::string_view key);
std::string person_key_from_url(std::string_view url);

// --- person page URLs (absolute, not canonical: the texts the membership crawl stores) ---
std::string person_all_mandants_url(std::string_view person_key);
std::string person_period_memberships_url(std::string_view person_key, std::string_view period_id);
std::string person_detail_url(std::string_view person_key);

// Deletes vendor links from external_links, public_links and url_checks (in this order);
// returns the deleted row count per table name in that order. Does not commit.
std::vector<std::pair<std::string, std::int64_t>> purge_ignored_external_links(Connection& con);

}  // namespace quorvia::portal
