// Link lists over the two link registers of the public crawl. Both sources answer in
// one row shape; filters bind the user's text as parameters and orderings come from
// fixed whitelists, so nothing a user types reaches the SQL text. The vendor's links
// never show: the crawl keeps them only until the next maintenance purges them.
#include "portal/read/links.h"

#include <array>

#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"
#include "portal/store/db.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

struct KnownDomain {
  std::string_view domain;
  std::string_view type;
  std::string_view hint;
};

// The domains named by the first classification rule, compared with the whole domain.
constexpr std::array<KnownDomain, 6> KNOWN_DOMAINS = {{
    {"somacos.de", "Gemeindesoftware-Anbieter",
     "SOMACOS ist der Anbieter der SessionNet-/Sitzungsdienst-Software, auf der dieses Bürgerinformationssystem "
     "läuft."},
    {"amt-ostrel-kelsand.de", "Amt Ostrel-Kelsand",
     "Domain des Amtes Ostrel-Kelsand beziehungsweise der öffentlichen Amts-Webseiten."},
    {"ostrel-kelsand.de", "Region/Kommunal",
     "Regionale beziehungsweise kommunale Domain mit Bezug zu Ostrel-Kelsand."},
    {"openstreetmap.org", "Kartenanbieter",
     "OpenStreetMap stellt Kartendaten beziehungsweise Kartenansichten bereit."},
    {"youtube.com", "Video-Plattform", "YouTube; Links führen meist zu Video- oder Stream-Inhalten."},
    {"facebook.com", "Soziales Netzwerk",
     "Facebook; Links führen zu öffentlichen Profilen, Seiten oder Beiträgen."},
}};

Record text_field(const std::string& value) { return value; }

// Splits links by the same prefixes as external_link_category_where, so a change to one must be
// made in the other. As a sort key it orders by the category names themselves: external_http,
// local_file, mailto, other, tel.
const char* CATEGORY_SQL =
    "(CASE WHEN target_url LIKE 'mailto:%' THEN 'mailto' WHEN target_url LIKE 'file:%' THEN 'local_file' "
    "WHEN target_url LIKE 'tel:%' THEN 'tel' WHEN target_url LIKE 'http://%' OR target_url LIKE 'https://%' "
    "THEN 'external_http' ELSE 'other' END)";

void add_domain(Record& row, const std::string& url) {
  DomainClass domain = classify_external_domain(url);
  row["domain"] = domain.domain;
  row["domain_type"] = domain.domain_type;
  row["domain_hint"] = domain.domain_hint;
}

}  // namespace

DomainClass classify_external_domain(std::string_view url) {
  const text::UrlParts parts = text::url_parse(text::strip(url));
  DomainClass out;
  if (parts.scheme == "mailto") {
    const std::string address = extract_email_from_mailto(url);
    const std::size_t at = address.find('@');
    // An address without "@" leaves the domain empty; it then matches no table entry and no
    // suffix, and the mailto rule below gives the type.
    if (at != std::string::npos) out.domain = text::lower(address.substr(at + 1));
  } else {
    out.domain = text::url_hostname(parts.netloc);
  }
  if (text::starts_with(out.domain, "www.")) out.domain.erase(0, 4);

  for (const KnownDomain& known : KNOWN_DOMAINS) {
    if (out.domain == known.domain) {
      out.domain_type = known.type;
      out.domain_hint = known.hint;
      return out;
    }
  }
  // Fills the type and hint of the captured result and returns a copy, so each rule below is a
  // single return and the domain found above is kept.
  auto set = [&out](const char* type, const char* hint) {
    out.domain_type = type;
    out.domain_hint = hint;
    return out;
  };
  // Must stand before the ".de" rule, because a domain ending in ".gov.de" also ends in ".de" and
  // would be typed as an ordinary German website.
  if (text::ends_with(out.domain, ".gov") || text::ends_with(out.domain, ".gov.de"))
    return set("Behörde", "Behördliche oder verwaltungsnahe Domain.");
  // The suffix outranks the scheme: a mailto link to a ".de" address is typed "Deutsche Website",
  // while one to a ".org" address outside the table reaches the mailto rule.
  if (text::ends_with(out.domain, ".de"))
    return set("Deutsche Website", "Externe deutsche Domain; Bedeutung wurde nur aus der Domain abgeleitet.");
  if (parts.scheme == "mailto") return set("E-Mail-Adresse", "Mail-Link; die Domain stammt aus der E-Mail-Adresse.");
  if (parts.scheme == "file")
    return set("Lokaler Dateipfad", "Lokaler file://-Verweis, vermutlich nicht öffentlich im Web abrufbar.");
  if (parts.scheme == "tel") return set("Telefon-Link", "Telefon-Link, keine Webseite.");
  return set("Externe Domain", "Externer Link; Bedeutung wurde nur grob aus Schema und Domain abgeleitet.");
}

// The conditions are fixed texts without placeholders, so a caller can append one without touching
// its bound arguments. A name outside the five gives no condition, which leaves the list
// unrestricted.
std::optional<std::string> external_link_category_where(std::string_view category) {
  // The brackets are needed because the caller joins this with AND, which binds tighter than OR.
  // Without them the https half would bypass the ignored-link condition and the text search.
  if (category == "external_http") return "(target_url LIKE 'http://%' OR target_url LIKE 'https://%')";
  if (category == "mailto") return "target_url LIKE 'mailto:%'";
  if (category == "local_file") return "target_url LIKE 'file:%'";
  if (category == "tel") return "target_url LIKE 'tel:%'";
  if (category == "other") {
    return "NOT (target_url LIKE 'http://%' OR target_url LIKE 'https://%' OR target_url LIKE 'mailto:%' "
           "OR target_url LIKE 'file:%' OR target_url LIKE 'tel:%')";
  }
  return std::nullopt;
}

namespace {

// The link-check list's parameters. Without a `result` the list shows the problems; an
// empty one or "all" shows every checked link.
struct CheckedLinkFilters {
  std::string query;
  std::string result = "problematic";
  SortRequest sort;
  PageBounds page;
};

CheckedLinkFilters read_checked_link_filters(const QueryParams& params) {
  CheckedLinkFilters filters;
  filters.query = param_text(params, "q");
  // The member's initial value serves as the fallback, so the default is set only in the struct.
  filters.result = param_text(params, "result", filters.result);
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

// The external link list's parameters. Its category comes as `category`, or as `result`
// when the two link lists share one filter field; a `result` that is sent wins.
struct ExternalLinkFilters {
  std::string query;
  std::string category = std::string(ALL_VALUES);
  SortRequest sort;
  PageBounds page;
};

ExternalLinkFilters read_external_link_filters(const QueryParams& params) {
  ExternalLinkFilters filters;
  filters.query = param_text(params, "q");
  // A `result` value meant for the link checks, such as "missing_once", names no category here, so
  // the external list is then not narrowed by category.
  filters.category = param_first(params, "result") ? param_text(params, "result")
                                                   : param_text(params, "category", filters.category);
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

}  // namespace

PageRows query_links(Connection& con, const QueryParams& params) {
  // Which register the list reads: "checks" for the link checks, anything else the external links.
  if (param_text(params, "source") == "checks") return query_checked_links(con, params);
  return query_external_links(con, params);
}

// Builds one WHERE text with its arguments and uses both twice, for the page and for the total, so
// the two agree on what is listed. Arguments must be added in the order of their placeholders:
// search text, result, then limit and offset.
PageRows query_checked_links(Connection& con, const QueryParams& params) {
  const CheckedLinkFilters filters = read_checked_link_filters(params);
  std::string where = " WHERE " + not_ignored_link_where("url");
  Params args;
  if (!filters.query.empty()) {
    where += " AND (url LIKE ? OR last_source_url LIKE ? OR last_link_text LIKE ? OR last_error LIKE ?)";
    // One copy of the search text for each of the four placeholders above. "%" and "_" typed by
    // the user still act as LIKE wildcards.
    for (int i = 0; i < 4; ++i) args.emplace_back("%" + filters.query + "%");
  }
  // "problematic" stands for three stored results and is not a stored value itself; "unverified"
  // is not among them. Other values are compared with the column as they are.
  if (filters.result == "problematic") {
    where += " AND result IN ('missing_once', 'missing_confirmed', 'error')";
  } else if (!is_all_values(filters.result)) {
    where += " AND result = ?";
    args.emplace_back(filters.result);
  }

  // The keys are the names a caller may sort by, the values SQL that goes into the statement text,
  // so the values must stay fixed strings. Keys shared with the external list map here to the
  // columns of url_checks.
  static const SortWhitelist SORTS = {
      {"page_kind", "result COLLATE NOCASE"},
      {"result", "result COLLATE NOCASE"},
      {"title", "last_link_text COLLATE NOCASE"},
      {"text_preview", "last_source_url COLLATE NOCASE"},
      {"url", "url COLLATE NOCASE"},
      {"status_code", "status_code"},
      {"first_seen_date", "first_seen_at"},
      {"last_seen_date", "last_seen_at"},
      {"missing_checks", "missing_checks"},
      {"last_source_url", "last_source_url COLLATE NOCASE"},
      {"last_error", "last_error COLLATE NOCASE"},
  };
  // The default order puts confirmed missing links first and, within a result, the latest check
  // first; "IS NULL" yields 0 or 1, so links without a check time come last. The url is appended
  // to whichever order applies, so ties do not move between pages.
  const std::string order =
      query_sort(filters.sort, SORTS,
                 " ORDER BY CASE result WHEN 'missing_confirmed' THEN 0 WHEN 'missing_once' THEN 1 "
                 "WHEN 'error' THEN 2 WHEN 'unverified' THEN 3 ELSE 4 END, "
                 "last_checked_at IS NULL, last_checked_at DESC") +
      ", url";
  // A copy, because the count below runs with the same conditions but has no placeholders for
  // limit and offset.
  Params page_args = args;
  page_args.emplace_back(static_cast<long long>(filters.page.fetch_limit));
  page_args.emplace_back(static_cast<long long>(filters.page.offset));

  std::vector<Record> rows;
  for (const Row& row : con.query("SELECT * FROM url_checks" + where + order + " LIMIT ? OFFSET ?", page_args)) {
    // The row is const, so looking up a key cannot add it: result, missing_checks, last_source_url
    // and status_code must exist as columns of url_checks.
    const Record stored = record_from_row(row);
    const std::string url = row.str("url");
    Record item = Record::object();
    item["url"] = url;
    item["result"] = stored["result"];
    add_domain(item, url);
    item["first_seen_date"] = display_date(row.str("first_seen_at"));
    item["last_seen_date"] = display_date(row.str("last_seen_at"));
    item["missing_checks"] = stored["missing_checks"];
    item["last_error"] = display_link_hint(row.str("last_error"));
    item["last_source_url"] = stored["last_source_url"];
    item["status_code"] = stored["status_code"];
    // Runs last and adds only keys not yet set, so the remaining columns come along unchanged
    // while the prepared values stay. last_error, for instance, keeps its display text, and
    // first_seen_at arrives raw beside first_seen_date.
    for (const auto& [key, value] : stored.items())
      if (!item.contains(key)) item[key] = value;
    rows.push_back(std::move(item));
  }
  const std::int64_t total = con.scalar_int("SELECT COUNT(*) FROM url_checks" + where, args).value_or(0);
  return PageRows(std::move(rows), total);
}

// Shows one row per target, grouped from the places where it was found. The filters apply before
// grouping: if a target is linked from five pages and the search matches only two of the source
// addresses, occurrences and source_count cover just those two.
PageRows query_external_links(Connection& con, const QueryParams& params) {
  const ExternalLinkFilters filters = read_external_link_filters(params);
  std::string where = " WHERE " + not_ignored_link_where("target_url");
  Params args;
  if (!filters.query.empty()) {
    where += " AND (target_url LIKE ? OR source_url LIKE ? OR link_text LIKE ?)";
    for (int i = 0; i < 3; ++i) args.emplace_back("%" + filters.query + "%");
  }
  if (auto condition = external_link_category_where(filters.category)) where += " AND " + *condition;

  // The keys follow the check list, but they sort by what this list puts in those fields:
  // last_error holds the link text and missing_checks the number of source pages. status_code is
  // empty here, so it sorts by target.
  static const SortWhitelist SORTS = {
      {"page_kind", CATEGORY_SQL},
      {"result", CATEGORY_SQL},
      {"title", "link_text COLLATE NOCASE"},
      {"last_error", "link_text COLLATE NOCASE"},
      {"text_preview", "source_url COLLATE NOCASE"},
      {"url", "target_url COLLATE NOCASE"},
      {"status_code", "target_url COLLATE NOCASE"},
      {"first_seen_date", "first_seen_at"},
      {"last_seen_date", "last_seen_at"},
      {"last_source_url", "last_seen_at"},
      {"missing_checks", "source_count"},
  };
  // After grouping, target_url occurs once per row, so as the last key it makes the order complete
  // and the paging stable.
  const std::string order = query_sort(filters.sort, SORTS, " ORDER BY last_seen_at DESC") + ", target_url";
  Params page_args = args;
  page_args.emplace_back(static_cast<long long>(filters.page.fetch_limit));
  page_args.emplace_back(static_cast<long long>(filters.page.offset));

  // MIN picks the alphabetically first source page, not the latest. Link texts under three
  // characters become NULL, which MAX skips: from "Hi", "Amt" and " Plan " it takes "Plan", and
  // with no usable text COALESCE gives an empty one. The outer SELECT lets the sort names refer to
  // the grouped values.
  const std::string sql =
      "SELECT target_url, source_url, link_text, occurrences, source_count, first_seen_at, last_seen_at, status "
      "FROM (SELECT target_url, MIN(source_url) AS source_url, "
      "COALESCE(MAX(CASE WHEN length(trim(link_text)) >= 3 THEN trim(link_text) END), '') AS link_text, "
      "COUNT(*) AS occurrences, COUNT(DISTINCT source_url) AS source_count, "
      "MIN(first_seen_at) AS first_seen_at, MAX(last_seen_at) AS last_seen_at, MIN(status) AS status "
      "FROM external_links" +
      where + " GROUP BY target_url)" + order + " LIMIT ? OFFSET ?";
  std::vector<Record> rows;
  for (const Row& row : con.query(sql, page_args)) {
    const std::string target = row.str("target_url");
    Record item = Record::object();
    item["url"] = target;
    item["result"] = link_category(target);
    add_domain(item, target);
    item["first_seen_date"] = display_date(row.str("first_seen_at"));
    item["last_seen_date"] = display_date(row.str("last_seen_at"));
    // The fields up to status_code give the row the shape of the check list, with the source count
    // and link text in borrowed fields; the same values follow under their own names.
    item["missing_checks"] = row.int_or("source_count");
    item["last_error"] = display_link_hint(row.str("link_text"));
    item["last_source_url"] = row.str("source_url");
    item["status_code"] = text_field("");
    item["source_url"] = row.str("source_url");
    item["link_text"] = row.str("link_text");
    item["occurrences"] = row.int_or("occurrences");
    item["source_count"] = row.int_or("source_count");
    item["first_seen_at"] = row.str("first_seen_at");
    item["last_seen_at"] = row.str("last_seen_at");
    item["status"] = row.str("status");
    rows.push_back(std::move(item));
  }
  // Counts distinct targets to match the grouped rows: three finds of two targets give a total of
  // 2, where COUNT(*) would give 3.
  const std::int64_t total =
      con.scalar_int("SELECT COUNT(DISTINCT target_url) FROM external_links" + where, args).value_or(0);
  return PageRows(std::move(rows), total);
}

}  // namespace quorvia::portal
