// The portal URL scheme: canonical queries and URLs, link URLs and texts, the
// classifiers and query values. Expected portal addresses are built from the base
// URL setting, never from a host written here, so the tests follow any base URL.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"

namespace qp = quorvia::portal;
namespace qt = quorvia::text;

namespace {

std::string base() { return qp::BASE_URL(); }
std::string other_host_base() {
  return qp::BASE_SCHEME() + "://other-" + qp::BASE_NETLOC() + qp::BASE_PATH();
}

// --- generic URL helpers ---

TEST(UrlJoin, ResolvesLikeBrowsers) {
  struct Case {
    const char* base;
    const char* ref;
    const char* expected;
  };
  const Case cases[] = {
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "mailto:x@y.de", "mailto:x@y.de"},
      {"http://a/b/c/d;p?q", "HTTPS://X/Y", "HTTPS://X/Y"},
      {"http://a/b/c/d;p?q", "  \tg", "http://a/b/c/g"},
      {"https://h/sessionnet/bi/", "si0057.php?__ksinr=1", "https://h/sessionnet/bi/si0057.php?__ksinr=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(qt::url_join(c.base, c.ref), c.expected) << c.base << " + " << c.ref;
}

TEST(UrlQuery, ParsingKeepsOrDropsBlanks) {
  auto keep = qt::parse_query_pairs("a=1&b=&c&&d=x+y%C3%BC&=v&a=2", true);
  qt::QueryPairs expected_keep = {{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x yü"}, {"", "v"}, {"a", "2"}};
  EXPECT_EQ(keep, expected_keep);
  auto drop = qt::parse_query_pairs("a=1&b=&c&&d=x+y%C3%BC&=v&a=2", false);
  qt::QueryPairs expected_drop = {{"a", "1"}, {"d", "x yü"}, {"", "v"}, {"a", "2"}};
  EXPECT_EQ(drop, expected_drop);
  EXPECT_EQ(qt::parse_query("a=1&a=&a=3", true).at("a"), (std::vector<std::string>{"1", "", "3"}));
  EXPECT_EQ(qt::unquote("%zz%4"), "%zz%4");
  EXPECT_EQ(qt::unquote("a%FFb"), "a\uFFFD" "b");
}

TEST(UrlQuery, FormEncoding) {
  EXPECT_EQ(qt::encode_query({{"q", "Müller & Söhne"}, {"k~", "a/b.c-d_e"}}),
            "q=M%C3%BCller+%26+S%C3%B6hne&k~=a%2Fb.c-d_e");
  EXPECT_EQ(qt::quote("a b/ü"), "a%20b/%C3%BC");
  EXPECT_EQ(qt::quote("a/b", ""), "a%2Fb");
}

TEST(UrlParse, ParamsOnlyForSchemesThatUseThem) {
  auto http = qt::url_parse("https://h/x/y;jsessionid=1?q=1#f");
  EXPECT_EQ(http.path, "/x/y");
  EXPECT_EQ(http.params, "jsessionid=1");
  EXPECT_EQ(http.query, "q=1");
  EXPECT_EQ(http.fragment, "f");
  auto mail = qt::url_parse("mailto:a@x.de;b@y.de");
  EXPECT_EQ(mail.path, "a@x.de;b@y.de");
  EXPECT_EQ(qt::url_unparse(qt::url_parse("file:///tmp/a.pdf")), "file:///tmp/a.pdf");
  EXPECT_EQ(qt::url_hostname("user@Host.Example:8080"), "host.example");
}

// --- canonical URLs: the edge-case list ---

TEST(CanonicalUrl, EdgeCases) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"kp0041.php?__cmandant=2&__cselect=0", base() + "kp0041.php"},
      {"si0040.php?__cjahr=2024&__cmandant=2", base() + "si0040.php?__cmandant=2"},
      {"si0057.php?__cselect=0&__ksinr=812", base() + "si0057.php?__ksinr=812"},
      {"si0057.php?__ksinr=812#top", base() + "si0057.php?__ksinr=812"},
      {"kp0050.php?__cwpnr=4&__kpenr=77&__cmandant=2", base() + "kp0050.php?__kpenr=77&__cwpnr=4"},
      {"pe0051.php?__kpenr=77&__cwpnr=4", base() + "pe0051.php?__kpenr=77"},
      {"kp0050.php?__cpanr=3", base() + "kp0050.php?__cpanr=3"},
      {"xy0010.php?__kgrnr=5&__kgrnr=&__kgrnr=6&x=1", base() + "xy0010.php?__kgrnr=5&__kgrnr=6"},
      {"https://www.example.com/a/b.html?utm_source=x&id=4#frag", "https://www.example.com/a/b.html"},
      // Rules of the remaining scripts and details of the canonical form.
      {"to0050.php?__ktonr=9&toselect=1", base() + "to0050.php?__ktonr=9"},
      {"vo0050.php?__kvonr=3&voselect=2", base() + "vo0050.php?__kvonr=3"},
      {"gr0054.php?__kgrnr=&__kgrnr=8", base() + "gr0054.php"},
      {"si0057.php?__ksinr=", base() + "si0057.php"},
      {"kp0050.php?__kpenr=&__cpanr=3", base() + "kp0050.php?__cpanr=3"},
      {"pe0051.php?__kpenr=5&__cpanr=3", base() + "pe0051.php?__kpenr=5"},
      {"xy0010.php?__ktonr=2&PHPSESSID=abc&__kgrnr=1&__cjahr=2020", base() + "xy0010.php?__kgrnr=1&__ktonr=2"},
      {"info.php;jsessionid=4?smccont=1", base() + "info.php"},
      {"SI0057.PHP?__ksinr=1&__cselect=0", base() + "SI0057.PHP?__ksinr=1"},
      {"si0057.php?__ksinr=M%C3%BC+x", base() + "si0057.php?__ksinr=M%C3%BC+x"},
      {"ftp://files.example.org/x;type=a?q=1#f", "ftp://files.example.org/x?q=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(qp::normalize_public_url(c.input), c.expected) << c.input;
}

TEST(CanonicalUrl, QueryByScript) {
  auto q = qt::parse_query("__ksinr=1&__ksinr=2&__cselect=0", true);
  EXPECT_EQ(qp::canonical_public_query("si0057.php", q), (qt::QueryPairs{{"__ksinr", "1"}}));
  EXPECT_TRUE(qp::canonical_public_query("gr0040.php", qt::parse_query("__kgrnr=1", true)).empty());
  EXPECT_EQ(qp::canonical_public_query("other.php", q), (qt::QueryPairs{{"__ksinr", "1"}, {"__ksinr", "2"}}));
}

TEST(LinkUrl, EdgeCases) {
  std::string source = base() + "si0057.php?__ksinr=812";
  EXPECT_EQ(qp::normalize_link_url(source, "   "), "");
  EXPECT_EQ(qp::normalize_link_url(source, ""), "");
  EXPECT_EQ(qp::normalize_link_url(source, "mailto:Info@Stadt-Beispiel.DE?subject=Anfrage%20Sitzung#x"),
            "mailto:Info@Stadt-Beispiel.DE?subject=Anfrage%20Sitzung");
  EXPECT_EQ(qp::normalize_link_url(source, "tel:+49 1234;ext=5#x"), "tel:+49 1234");
  EXPECT_EQ(qp::normalize_link_url(source, "file:///C:/Daten/a.pdf#s"), "file:///C:/Daten/a.pdf");
  EXPECT_EQ(qp::normalize_link_url(source, " to0050.php?__ktonr=5&toselect=1 "), base() + "to0050.php?__ktonr=5");
  EXPECT_EQ(qp::normalize_link_url(source, "#top"), base() + "si0057.php?__ksinr=812");
  EXPECT_EQ(qp::normalize_link_url(source, "javascript:void(0)"), "javascript:void(0)");
  std::string mail = "mailto:Info@Stadt-Beispiel.DE?subject=Anfrage";
  EXPECT_EQ(qp::extract_email_from_mailto(mail), "info@stadt-beispiel.de");
  EXPECT_EQ(qp::target_host(mail), "stadt-beispiel.de");
  EXPECT_EQ(qp::target_host("mailto:niemand"), "");
  EXPECT_EQ(qp::extract_email_from_mailto("mailto:%20Ab%40Cd.de%3Fx"), "ab@cd.de");
  EXPECT_EQ(qp::extract_email_from_mailto("https://x.de/a@b.de"), "");
  EXPECT_EQ(qp::target_host("https://WWW.Example.COM:8443/x"), "www.example.com:8443");
}

// --- link texts ---

TEST(LinkText, CleaningAndHints) {
  struct Case {
    const char* input;
    const char* cleaned;
    const char* hint;
  };
  const Case cases[] = {
      {"Niederschrift (Wird in neuem Fenster geöffnet)", "Niederschrift", "Niederschrift"},
      {"  Vorlage\u00a0 2024/117  (wird in einem neuem Fenster geöffnet) ", "Vorlage 2024/117", "Vorlage 2024/117"},
      {"Satzung öffnet in neuem Fenster", "Satzung", "Satzung"},
      {"Bericht (Öffnet in einem neuem Fenster)", "Bericht", "Bericht"},
      {"--", "--", ""},
      {"ab", "ab", ""},
      {"...", "...", ""},
      {"TOP", "TOP", "TOP"},
      {"Ö 1", "Ö 1", "Ö 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qp::clean_link_text(c.input), c.cleaned) << c.input;
    EXPECT_EQ(qp::display_link_hint(c.input), c.hint) << c.input;
  }
}

TEST(SmallText, DisplayDateAndPrimaryCategory) {
  EXPECT_EQ(qp::display_date("Stand 2024-03-05T10:00"), "2024-03-05");
  EXPECT_EQ(qp::display_date("05.03.2024"), "");
  EXPECT_EQ(qp::primary_category("  Fraktion\u00a0 SPD ,  Vorsitz"), "Fraktion SPD");
  EXPECT_EQ(qp::primary_category("Mitglied"), "Mitglied");
  EXPECT_EQ(qp::primary_category(""), "");
}

// --- classifiers ---

TEST(Classifiers, PortalAndCrawlableUrls) {
  std::string b = base();
  EXPECT_TRUE(qp::is_quorvia_url(b + "si0057.php?__ksinr=1"));
  EXPECT_TRUE(qp::is_quorvia_url(qp::BASE_SCHEME() == "https" ? "http" + b.substr(5) : b));
  EXPECT_FALSE(qp::is_quorvia_url(other_host_base() + "info.php"));
  EXPECT_FALSE(qp::is_quorvia_url("ftp://" + qp::BASE_NETLOC() + qp::BASE_PATH() + "info.php"));
  EXPECT_FALSE(qp::is_quorvia_url(qp::BASE_SCHEME() + "://" + qp::BASE_NETLOC() + "/other/info.php"));

  EXPECT_TRUE(qp::is_public_html_url(b + "si0057.php?__ksinr=1"));
  EXPECT_TRUE(qp::is_public_html_url(b + "si0040.php?__cmandant=2"));
  EXPECT_FALSE(qp::is_public_html_url(b + "getfile.php?id=4"));
  EXPECT_FALSE(qp::is_public_html_url(b + "si0046.php?__kgrnr=1"));
  EXPECT_FALSE(qp::is_public_html_url(b + "si0040.php?__cjahr=2024&__cmonat=3&__canz=1&__cmandant=2&__cselect=0"));
  EXPECT_FALSE(qp::is_public_html_url(b + "si0040.php?__cselect=0"));
  EXPECT_FALSE(qp::is_public_html_url(b + "doc/plan.pdf"));
  EXPECT_FALSE(qp::is_public_html_url(b));
  EXPECT_FALSE(qp::is_public_html_url(other_host_base() + "si0057.php?__ksinr=1"));

  EXPECT_TRUE(qp::is_http_url("HTTP://x.de"));
  EXPECT_FALSE(qp::is_http_url("mailto:a@b.de"));
}

TEST(Classifiers, EmptyCalendarViews) {
  std::string b = base();
  EXPECT_TRUE(qp::is_empty_calendar_candidate(b + "si0040.php?__cselect=0"));
  EXPECT_TRUE(qp::is_empty_calendar_candidate(b + "si0040.php?__canz=1&__cmonat="));
  EXPECT_FALSE(qp::is_empty_calendar_candidate(b + "si0040.php?__canz=1"));
  EXPECT_FALSE(qp::is_empty_calendar_candidate(b + "si0040.php?__canz=2&__cmonat=3"));
  EXPECT_FALSE(qp::is_empty_calendar_candidate(b + "si0040.php?__cselect=1&__cselect=0"));
  EXPECT_FALSE(qp::is_empty_calendar_candidate(b + "si0057.php?__cselect=0"));
}

TEST(Classifiers, RepeatedNavigationLinks) {
  std::string b = base();
  EXPECT_TRUE(qp::is_repeated_public_navigation_link(b + "info.php", "Impressum"));
  EXPECT_TRUE(qp::is_repeated_public_navigation_link(b + "gr0040.php", ""));
  EXPECT_FALSE(qp::is_repeated_public_navigation_link(b + "kp0041.php?__kpenr=1", "Müller"));
  EXPECT_TRUE(qp::is_repeated_public_navigation_link(b + "si0040.php?__cmandant=2", "Oktober"));
  EXPECT_TRUE(qp::is_repeated_public_navigation_link(b + "si0040.php", "x"));
  EXPECT_FALSE(qp::is_repeated_public_navigation_link(b + "si0040.php?__cjahr=2024", "Sitzungskalender"));
  EXPECT_TRUE(qp::is_repeated_public_navigation_link(b + "pe0051.php?__kpenr=1", " MANDATSTRÄGER "));
  EXPECT_TRUE(qp::is_repeated_public_navigation_link(b + "x.php?a=1", "Startseite (Wird in neuem Fenster geöffnet)"));
  EXPECT_FALSE(qp::is_repeated_public_navigation_link(b + "x.php?a=1", "Gremium"));
}

TEST(Classifiers, IgnoredVendorLinks) {
  EXPECT_TRUE(qp::is_ignored_external_link("https://www.SOMACOS.de/", ""));
  EXPECT_TRUE(qp::is_ignored_external_link("https://x.de/", "Software von Somatos"));
  EXPECT_FALSE(qp::is_ignored_external_link("https://x.de/", "Stadt"));
}

TEST(Classifiers, LinkCategoryFirstMatchWins) {
  std::string b = base();
  EXPECT_EQ(qp::link_category("MAILTO:a@b.de"), "mailto");
  EXPECT_EQ(qp::link_category("file:///x.pdf"), "local_file");
  EXPECT_EQ(qp::link_category("tel:+4912"), "tel");
  EXPECT_EQ(qp::link_category(b + "getfile.php?id=1"), "internal");
  EXPECT_EQ(qp::link_category(other_host_base() + "info.php"), "external_http");
  EXPECT_EQ(qp::link_category("javascript:void(0)"), "other");
  EXPECT_EQ(qp::link_category("ftp://x.de/a"), "other");
}

TEST(Classifiers, PlainEmails) {
  EXPECT_EQ(qp::extract_plain_emails("Kontakt: Rat@Stadt.de, rat@stadt.de; buero.rat@gemeinde-xy.bayern und a@b.c"),
            (std::vector<std::string>{"buero.rat@gemeinde-xy.bayern", "rat@stadt.de"}));
  EXPECT_TRUE(qp::extract_plain_emails("").empty());
  EXPECT_EQ(qp::extract_plain_emails("info@münster.de"), std::vector<std::string>{});
  EXPECT_EQ(qp::extract_plain_emails("x poststelle@rat.köln y"), std::vector<std::string>{"poststelle@rat.köln"});
}

TEST(Classifiers, PageKinds) {
  std::string b = base();
  struct Case {
    std::string url;
    const char* title;
    const char* kind;
  };
  const Case cases[] = {
      {b + "kp0050.php?__kpenr=1", "", "mandatstraeger"},
      {b + "pe0051.php?__kpenr=1", "Gremium", "mandatstraeger"},
      {b + "gr0040.php", "", "gremium"},
      {b + "si0057.php?__ksinr=1", "", "sitzung"},
      {b + "to0050.php?__ktonr=1", "", "tagesordnung"},
      {b + "vo0050.php?__kvonr=1", "", "vorlage"},
      {b + "info.php", "", "organisation"},
      {b + "kp0041.php", "SessionNet | Mandatsträger", "mandatstraeger"},
      {b + "recherche.php", "Gremium suchen", "gremium"},
      {b + "recherche.php", "Recherche", "seite"},
  };
  for (const auto& c : cases) EXPECT_EQ(qp::detect_page_kind(c.url, c.title, "mandatsträger gremium"), c.kind) << c.url;
}

// --- query values and person URLs ---

TEST(QueryValues, IdsAndKeys) {
  std::string b = base();
  // File addresses keep what identifies the file.
  EXPECT_EQ(qp::normalize_public_url("getfile.php?type=do&id=7010&__cselect=0#x"), b + "getfile.php?id=7010&type=do");
  EXPECT_EQ(qp::normalize_public_url("getfile.php?id=&id=12"), b + "getfile.php");  // first value only, as for every key
  EXPECT_EQ(qp::extract_id(b + "getfile.php?id=&id=12", "id"), 12);
  EXPECT_EQ(qp::extract_id(b + "getfile.php?id=abc", "id"), std::nullopt);
  EXPECT_EQ(qp::extract_id(b + "getfile.php?type=do", "id"), std::nullopt);
  EXPECT_EQ(qp::extract_id(b + "getfile.php?id=+-3", "id"), -3);
  EXPECT_EQ(qp::extract_id(b + "getfile.php?id=%2B7", "id"), 7);
  EXPECT_EQ(qp::person_key_from_url(b + "kp0050.php?__kpenr=007"), "7");
  EXPECT_EQ(qp::person_key_from_url(b + "kp0050.php?__cpanr=3"), "");
  EXPECT_EQ(qp::query_string_value(b + "x.php?a=&a=M%C3%BCller+B", "a"), "Müller B");
  EXPECT_EQ(qp::query_string_value(b + "x.php?a=", "a"), "");
}

TEST(PersonUrls, ExactTexts) {
  std::string b = base();
  EXPECT_EQ(qp::person_all_mandants_url("77"), b + "kp0050.php?__cmandant=2&__kpenr=77&__cselect=0");
  EXPECT_EQ(qp::person_period_memberships_url("77", "4"), b + "kp0050.php?__cmandant=2&__kpenr=77&__cselect=0&__cwpnr=4");
  EXPECT_EQ(qp::person_detail_url("7 7&x"), b + "pe0051.php?__kpenr=7%207%26x");
}

TEST(SqlCondition, InternalPrefixesFromBaseUrl) {
  std::string hostpath = qp::BASE_NETLOC() + qp::BASE_PATH();
  EXPECT_EQ(qp::internal_public_link_where(),
            "target_url LIKE 'https://" + hostpath + "%' OR target_url LIKE 'http://" + hostpath + "%'");
  EXPECT_EQ(qp::internal_public_link_where("c.url"),
            "c.url LIKE 'https://" + hostpath + "%' OR c.url LIKE 'http://" + hostpath + "%'");
}

TEST(Purge, DeletesVendorRowsPerTable) {
  auto path = std::filesystem::temp_directory_path() / ("quorvia_purge_" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  qp::Connection con(path, 5);
  for (const auto& table : qp::core_tables()) {
    std::string name = table.name;
    if (name == "external_links" || name == "public_links" || name == "url_checks") con.execute(table.create_sql);
  }
  auto columns = [&](const std::string& table) { return qp::table_columns(con, table); };
  ASSERT_FALSE(columns("external_links").empty());
  // Fill only the required columns the tests care about; the others take defaults.
  auto insert = [&](const std::string& table, const std::string& column, const std::string& value) {
    std::string cols = column;
    std::string vals = "?";
    qp::Params params{value};
    for (const auto& row : con.query("PRAGMA table_info(" + table + ")")) {
      std::string name = row.str("name");
      if (name == column || row.int_or("notnull") == 0 || !row.is_null("dflt_value") || row.int_or("pk") == 1) continue;
      cols += ", " + name;
      vals += ", ?";
      params.emplace_back(name + "-" + value);
    }
    con.execute("INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")", params);
  };
  insert("external_links", "target_url", "https://www.SOMACOS.de/");
  insert("external_links", "target_url", "https://stadt.example/");
  insert("public_links", "target_url", "https://somatos.example/x");
  insert("url_checks", "url", "https://stadt.example/a");
  auto counts = qp::purge_ignored_external_links(con);
  using Counts = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(counts, (Counts{{"external_links", 1}, {"public_links", 1}, {"url_checks", 0}}));
  EXPECT_TRUE(con.in_transaction());  // the caller commits
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM external_links"), 1);
  con.close();
  std::filesystem::remove(path);
}

}  // namespace
