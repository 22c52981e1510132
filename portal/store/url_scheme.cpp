// Canonical portal URLs, link URLs and texts, and the pure classifiers of portal
// and outside addresses. The portal's host and path always come from BASE_URL(),
// read at call time, so tests and programs that re-point the base URL see every
// derived form follow.
#include "portal/store/url_scheme.h"

#include <algorithm>
#include <set>

#include "portal/common/regex.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace {

template <std::size_t N>
bool member(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool non_empty_first(const text::QueryValues& query, std::string_view key, std::string& out) {
  const std::string* value = text::first_query_value(query, key);
  if (value == nullptr || value->empty()) return false;
  out = *value;
  return true;
}

bool is_phpsessid(std::string_view key) { return text::ascii_lower(key) == "phpsessid"; }

// Base URL with the given scheme: scheme "://" host and path, as database prefixes need it.
std::string base_prefix(std::string_view scheme) {
  return std::string(scheme) + "://" + BASE_NETLOC() + BASE_PATH();
}

std::string sql_quote_inner(std::string_view value) { return text::replace_all(value, "'", "''"); }

}  // namespace

std::string script_name(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return text::lower(last);
}

std::string url_script_name(std::string_view url) { return script_name(text::url_parse(url).path); }

text::QueryPairs canonical_public_query(std::string_view script, const text::QueryValues& query) {
  text::QueryPairs out;
  std::string value;
  if (member(PUBLIC_ROOT_ONLY_SCRIPTS, script)) return out;
  if (script == "si0040.php") {
    if (non_empty_first(query, "__cmandant", value)) out.emplace_back("__cmandant", value);
    return out;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SINGLE_KEY = {{
      {"si0057.php", "__ksinr"},
      {"to0050.php", "__ktonr"},
      {"vo0050.php", "__kvonr"},
      {"gr0054.php", "__kgrnr"},
  }};
  for (const auto& [name, key] : SINGLE_KEY) {
    if (script == name) {
      if (non_empty_first(query, key, value)) out.emplace_back(std::string(key), value);
      return out;
    }
  }
  // A file address is identified by its id (and the kind of file); dropping them
  // would fold every file link of the portal into one address.
  if (script == "getfile.php") {
    if (non_empty_first(query, "id", value)) out.emplace_back("id", value);
    if (non_empty_first(query, "type", value)) out.emplace_back("type", value);
    return out;
  }
  if (script == "kp0050.php" || script == "pe0051.php") {
    if (non_empty_first(query, "__kpenr", value)) {
      out.emplace_back("__kpenr", value);
      if (script == "kp0050.php" && non_empty_first(query, "__cwpnr", value)) out.emplace_back("__cwpnr", value);
    } else if (non_empty_first(query, "__cpanr", value)) {
      out.emplace_back("__cpanr", value);
    }
    return out;
  }
  // QueryValues is ordered by key, i.e. by code point for UTF-8 keys.
  for (const auto& [key, values] : query) {
    if (member(PUBLIC_VOLATILE_QUERY_KEYS, key) || is_phpsessid(key)) continue;
    if (!member(PUBLIC_STABLE_QUERY_KEYS, key)) continue;
    for (const auto& v : values) {
      if (!v.empty()) out.emplace_back(key, v);
    }
  }
  return out;
}

std::string normalize_public_url(std::string_view url) {
  text::UrlParts parts = text::url_parse(text::url_join(BASE_URL(), url));
  parts.params.clear();
  parts.fragment.clear();
  if (parts.scheme == "http" || parts.scheme == "https") {
    text::QueryValues query = text::parse_query(parts.query, true);
    parts.query = text::encode_query(canonical_public_query(script_name(parts.path), query));
  }
  return text::url_unparse(parts);
}

std::string normalize_link_url(std::string_view source_url, std::string_view href) {
  std::string link = text::strip(href);
  if (link.empty()) return {};
  std::string joined = text::url_join(source_url, link);
  text::UrlParts parts = text::url_parse(joined);
  if (parts.scheme == "tel" || parts.scheme == "file" || parts.scheme == "mailto") {
    parts.params.clear();
    parts.fragment.clear();
    return text::url_unparse(parts);
  }
  return normalize_public_url(joined);
}

std::string clean_link_text(std::string_view value) {
  static const text::Regex WIRD(R"(\s*\(?\s*Wird\s+in\s+(?:einem\s+)?neuem\s+Fenster[^)]*\)?\s*$)",
                                text::Regex::IGNORECASE);
  static const text::Regex OEFFNET(R"(\s*\(?\s*öffnet\s+in\s+(?:einem\s+)?neuem\s+Fenster[^)]*\)?\s*$)",
                                   text::Regex::IGNORECASE);
  std::string cleaned = text::normalize_space(value);
  cleaned = WIRD.sub_u8(cleaned, "");
  cleaned = OEFFNET.sub_u8(cleaned, "");
  return text::normalize_space(cleaned);
}

std::string display_link_hint(std::string_view value) {
  std::string cleaned = clean_link_text(value);
  std::u32string chars = text::to_u32(cleaned);
  if (chars.size() < 3) return {};
  bool has_alnum = std::any_of(chars.begin(), chars.end(), [](char32_t c) { return text::is_alnum(c); });
  return has_alnum ? cleaned : std::string();
}

std::string display_date(std::string_view value) {
  static const text::Regex ISO_DATE(R"(\d{4}-\d{2}-\d{2})");
  return ISO_DATE.search_u8(value).value_or(std::string());
}

std::string primary_category(std::string_view value) {
  std::string collapsed = text::normalize_space(value);
  std::size_t comma = collapsed.find(',');
  if (comma != std::string::npos) collapsed.erase(comma);
  return text::strip(collapsed);
}

std::string clean_sessionnet_title(std::string_view title) {
  std::string cleaned = text::replace_all(title, "SessionNet |", "");
  cleaned = text::replace_all(cleaned, "SessionNet", "");
  cleaned = text::strip_chars(text::normalize_space(cleaned), " -|");
  return cleaned.empty() ? std::string(FALLBACK_PAGE_TITLE) : cleaned;
}

bool is_ignored_external_link(std::string_view url, std::string_view link_text) {
  std::string haystack = text::lower(std::string(url) + " " + std::string(link_text));
  return std::any_of(IGNORED_EXTERNAL_TERMS.begin(), IGNORED_EXTERNAL_TERMS.end(),
                     [&](std::string_view term) { return haystack.find(term) != std::string::npos; });
}

bool is_empty_calendar_candidate(std::string_view url) {
  text::UrlParts parts = text::url_parse(url);
  if (script_name(parts.path) != "si0040.php") return false;
  text::QueryValues query = text::parse_query(parts.query, true);
  const std::string* cselect = text::first_query_value(query, "__cselect");
  if (cselect != nullptr && *cselect == "0") return true;
  const std::string* canz = text::first_query_value(query, "__canz");
  return canz != nullptr && *canz == "1" && query.count("__cmonat") > 0;
}

bool is_repeated_public_navigation_link(std::string_view url, std::string_view link_text) {
  text::UrlParts parts = text::url_parse(url);
  std::string script = script_name(parts.path);
  if (member(PUBLIC_GLOBAL_NAVIGATION_SCRIPTS, script) && parts.query.empty()) return true;
  if (script == "si0040.php") {
    text::QueryValues query = text::parse_query(parts.query, true);
    return std::all_of(query.begin(), query.end(), [](const auto& kv) { return kv.first == "__cmandant"; });
  }
  static constexpr std::array<std::string_view, 7> NAVIGATION_TEXTS = {
      "mandatsträger", "mandatstraeger", "info", "gremien", "recherche", "startseite", "sitzungskalender"};
  return member(NAVIGATION_TEXTS, text::lower(clean_link_text(link_text)));
}

bool is_quorvia_url(std::string_view url) {
  text::UrlParts parts = text::url_parse(url);
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  return parts.netloc == BASE_NETLOC() && text::starts_with(parts.path, BASE_PATH());
}

bool is_public_html_url(std::string_view url) {
  if (!is_quorvia_url(url) || is_empty_calendar_candidate(url)) return false;
  std::string script = url_script_name(url);
  return text::ends_with(script, ".php") && !member(PUBLIC_EXCLUDED_SCRIPTS, script) &&
         !member(PUBLIC_CRAWL_EXCLUDED_SCRIPTS, script);
}

bool is_http_url(std::string_view url) {
  std::string scheme = text::url_parse(url).scheme;
  return scheme == "http" || scheme == "https";
}

std::string link_category(std::string_view url) {
  std::string scheme = text::url_parse(url).scheme;
  if (scheme == "mailto") return "mailto";
  if (scheme == "file") return "local_file";
  if (scheme == "tel") return "tel";
  if (is_quorvia_url(url)) return "internal";
  if (scheme == "http" || scheme == "https") return "external_http";
  return "other";
}

std::string extract_email_from_mailto(std::string_view url) {
  text::UrlParts parts = text::url_parse(url);
  if (parts.scheme != "mailto") return {};
  std::string address = text::unquote(parts.path);
  if (std::size_t q = address.find('?'); q != std::string::npos) address.erase(q);
  return text::lower(text::strip(address));
}

std::string target_host(std::string_view url) {
  text::UrlParts parts = text::url_parse(url);
  if (parts.scheme == "mailto") {
    std::string address = extract_email_from_mailto(url);
    std::size_t at = address.find('@');
    return at == std::string::npos ? std::string() : text::lower(address.substr(at + 1));
  }
  return text::lower(parts.netloc);
}

std::vector<std::string> extract_plain_emails(std::string_view value) {
  static const text::Regex EMAIL(EMAIL_PATTERN, text::Regex::IGNORECASE);
  if (value.empty()) return {};
  std::set<std::string> found;
  for (const auto& match : EMAIL.find_all_u8(value)) found.insert(text::lower(match));
  return {found.begin(), found.end()};
}

std::string not_ignored_link_where(std::string_view column) {
  std::string out;
  for (auto term : IGNORED_EXTERNAL_TERMS) {
    if (!out.empty()) out += " AND ";
    out += std::string(column) + " NOT LIKE '%" + std::string(term) + "%'";
  }
  return out;
}

std::string internal_public_link_where(std::string_view column) {
  std::string col(column);
  return col + " LIKE '" + sql_quote_inner(base_prefix("https")) + "%' OR " + col + " LIKE '" +
         sql_quote_inner(base_prefix("http")) + "%'";
}

std::string detect_page_kind(std::string_view url, std::string_view title, std::string_view /*text*/) {
  std::string script = url_script_name(url);
  if (script == "kp0050.php" || script == "pe0051.php") return "mandatstraeger";
  if (text::starts_with(script, "gr")) return "gremium";
  if (text::starts_with(script, "si")) return "sitzung";
  if (text::starts_with(script, "to")) return "tagesordnung";
  if (text::starts_with(script, "vo")) return "vorlage";
  if (script == "info.php") return "organisation";
  std::string lowered = text::lower(title);
  if (lowered.find("mandatstr") != std::string::npos) return "mandatstraeger";
  if (lowered.find("gremium") != std::string::npos) return "gremium";
  return "seite";
}

std::optional<std::int64_t> extract_id(std::string_view url, std::string_view key) {
  text::QueryValues query = text::parse_query(text::url_parse(url).query, false);
  const std::string* value = text::first_query_value(query, key);
  if (value == nullptr) return std::nullopt;
  return text::parse_int(*value);
}

std::string query_string_value(std::string_view url, std::string_view key) {
  text::QueryValues query = text::parse_query(text::url_parse(url).query, false);
  const std::string* value = text::first_query_value(query, key);
  return value == nullptr ? std::string() : *value;
}

std::string person_key_from_url(std::string_view url) {
  std::optional<std::int64_t> id = extract_id(url, "__kpenr");
  return id ? std::to_string(*id) : std::string();
}

std::string person_all_mandants_url(std::string_view person_key) {
  return text::url_join(BASE_URL(), "kp0050.php?__cmandant=2&__kpenr=" + text::quote(person_key) + "&__cselect=0");
}

std::string person_period_memberships_url(std::string_view person_key, std::string_view period_id) {
  return text::url_join(BASE_URL(), "kp0050.php?__cmandant=2&__kpenr=" + text::quote(person_key) +
                                        "&__cselect=0&__cwpnr=" + text::quote(period_id));
}

std::string person_detail_url(std::string_view person_key) {
  return text::url_join(BASE_URL(), "pe0051.php?__kpenr=" + text::quote(person_key));
}

}  // namespace quorvia::portal
