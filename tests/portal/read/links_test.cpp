// The link lists and the domain classification: grouping of external targets, the
// result and category filters of both sources, the vendor's links left out, the
// orderings, and the classification rules in their order.
#include <gtest/gtest.h>

#include "portal/read/links.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

TEST(LinkDomains, RulesInOrder) {
  struct Case {
    const char* url;
    const char* domain;
    const char* type;
  };
  const Case cases[] = {
      {"mailto:a@b.de", "b.de", "Deutsche Website"},
      {"mailto:A@B.com", "b.com", "E-Mail-Adresse"},
      {"mailto:niemand", "", "E-Mail-Adresse"},
      {"https://www.youtube.com/watch?v=1", "youtube.com", "Video-Plattform"},
      {"https://m.youtube.com/x", "m.youtube.com", "Externe Domain"},
      {"HTTP://WWW.Somacos.DE/", "somacos.de", "Gemeindesoftware-Anbieter"},
      {"https://amt-ostrel-kelsand.de/", "amt-ostrel-kelsand.de", "Amt Ostrel-Kelsand"},
      {"https://ratsinfo.amt-ostrel-kelsand.de/sessionnet/bi/si0040.php", "ratsinfo.amt-ostrel-kelsand.de",
       "Deutsche Website"},
      {"https://www.openstreetmap.org/#map", "openstreetmap.org", "Kartenanbieter"},
      {"https://bund.gov.de/", "bund.gov.de", "Behörde"},
      {"https://www.usa.gov:8080/", "usa.gov", "Behörde"},
      {"file:///C:/Daten/plan.pdf", "", "Lokaler Dateipfad"},
      {"TEL:+49 1234", "", "Telefon-Link"},
      {"ftp://files.example.org/x", "files.example.org", "Externe Domain"},
  };
  for (const Case& c : cases) {
    DomainClass got = classify_external_domain(c.url);
    EXPECT_EQ(got.domain, c.domain) << c.url;
    EXPECT_EQ(got.domain_type, c.type) << c.url;
    // A hint is required even where the domain is empty, as for the tel: and file: rows.
    EXPECT_FALSE(got.domain_hint.empty()) << c.url;
  }
  EXPECT_EQ(classify_external_domain("mailto:a@b.com").domain_hint,
            "Mail-Link; die Domain stammt aus der E-Mail-Adresse.");
}

class Links : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so rows changed in one test never reach
  // another. The project has to be declared before the connection, because con is initialised from
  // it and members are destroyed in reverse order.
  TempProject project;
  Connection con = project.connect();
  void SetUp() override {
    // Eight link rows share five targets. For ziel.de the earliest and the latest date both lie on
    // p/b while p/c is deleted, so the grouped row can't be right by copying its first link.
    con.execute_script(R"SQL(
INSERT INTO external_links (source_url, target_url, link_text, status, first_seen_at, last_seen_at) VALUES
  ('https://p/a', 'https://ziel.de/x', 'Zielseite', 'active', '2024-01-03T10:00:00+01:00', '2024-02-01T10:00:00+01:00'),
  ('https://p/b', 'https://ziel.de/x', 'Zielseite', 'active', '2024-01-01T10:00:00+01:00', '2024-03-01T10:00:00+01:00'),
  ('https://p/c', 'https://ziel.de/x', 'Zielseite', 'deleted', '2024-01-02T10:00:00+01:00', '2024-01-05T10:00:00+01:00'),
  ('https://p/a', 'mailto:a@b.com', 'ab', 'active', '2024-01-01', '2024-01-01'),
  ('https://p/a', 'mailto:a@b.com', NULL, 'active', '2024-01-01', '2024-01-02'),
  ('https://p/a', 'https://www.SOMATOS.de/', 'Hersteller', 'active', '2024-01-01', '2024-05-01'),
  ('https://p/a', 'tel:+491234', 'Telefon', 'active', '2024-01-01', '2024-01-01'),
  ('https://p/a', 'javascript:void(0)', 'Drucken', 'active', '2024-01-01', '2024-01-01');
INSERT INTO url_checks (url, first_seen_at, last_seen_at, last_source_url, last_link_text, last_checked_at, status_code, result, missing_checks, last_error) VALUES
  ('https://p/ok', '2024-01-01T00:00:00+01:00', '2024-01-02T00:00:00+01:00', 'https://p/a', 'Gut', '2024-02-01', 200, 'ok', 0, NULL),
  ('https://p/once', '2024-01-01', '2024-01-02', 'https://p/a', 'Einmal', '2024-02-01', 404, 'missing_once', 1, '404 Not Found'),
  ('https://p/gone', '2024-01-01', '2024-01-02', 'https://p/b', 'Weg', '2024-01-01', 404, 'missing_confirmed', 2, 'x'),
  ('https://p/err', '2024-01-01', '2024-01-02', 'https://p/b', NULL, NULL, NULL, 'error', 0, 'Zeitüberschreitung'),
  ('https://p/somacos', '2024-01-01', '2024-01-02', 'https://p/b', NULL, NULL, 404, 'missing_confirmed', 3, NULL);
)SQL");
    con.commit();
  }
  // Row order is kept, so comparing the result checks the ordering as well as the selection.
  std::vector<std::string> urls(const PageRows& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(record_text(row, "url"));
    return out;
  }
};

TEST_F(Links, ExternalTargetsGrouped) {
  // The vendor's link has the latest date, 2024-05-01, and would lead the list if it were not left
  // out. The javascript and tel targets tie on 2024-01-01 and follow in address order.
  PageRows rows = query_external_links(con, {});
  // Latest last_seen_at first; the vendor's target never shows.
  EXPECT_EQ(urls(rows), (std::vector<std::string>{"https://ziel.de/x", "mailto:a@b.com", "javascript:void(0)",
                                                  "tel:+491234"}));
  EXPECT_EQ(rows.total_count, 4);
  const Record& target = rows[0];
  // The deleted link on p/c counts too.
  EXPECT_EQ(target["occurrences"], 3);
  // For link targets this field carries the number of distinct source pages: p/a, p/b and p/c give
  // 3, while the mail target's two links on p/a give 1.
  EXPECT_EQ(target["missing_checks"], 3);
  EXPECT_EQ(target["source_url"], "https://p/a");
  EXPECT_EQ(target["last_source_url"], "https://p/a");
  EXPECT_EQ(target["first_seen_date"], "2024-01-01");
  EXPECT_EQ(target["last_seen_date"], "2024-03-01");
  EXPECT_EQ(target["status"], "active");
  EXPECT_EQ(target["result"], "external_http");
  EXPECT_EQ(target["domain_type"], "Deutsche Website");
  EXPECT_EQ(target["status_code"], "");
  // Two texts on one page: two links, one source; a two-letter text is no hint.
  const Record& mail = rows[1];
  EXPECT_EQ(mail["occurrences"], 2);
  EXPECT_EQ(mail["missing_checks"], 1);
  EXPECT_EQ(mail["link_text"], "");
  EXPECT_EQ(mail["last_error"], "");
  EXPECT_EQ(mail["domain_type"], "E-Mail-Adresse");

  struct Filter {
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> expected;
  };
  // When both are given, result decides over category: tel with mailto yields the phone link. An
  // unknown sort key falls back to the default order, latest first, and ignores the requested
  // direction.
  const std::vector<Filter> filters = {
      {{{"category", "mailto"}}, {"mailto:a@b.com"}},
      {{{"result", "tel"}, {"category", "mailto"}}, {"tel:+491234"}},
      {{{"category", "other"}}, {"javascript:void(0)"}},
      {{{"result", "problematic"}}, {"https://ziel.de/x", "mailto:a@b.com", "javascript:void(0)", "tel:+491234"}},
      {{{"q", "somatos"}}, {}},
      {{{"q", "zielSEITE"}}, {"https://ziel.de/x"}},
      {{{"sort", "url"}, {"dir", "asc"}}, {"https://ziel.de/x", "javascript:void(0)", "mailto:a@b.com", "tel:+491234"}},
      {{{"sort", "missing_checks"}, {"dir", "desc"}, {"limit", "1"}}, {"https://ziel.de/x"}},
      {{{"sort", "url; DROP TABLE external_links"}, {"dir", "asc"}},
       {"https://ziel.de/x", "mailto:a@b.com", "javascript:void(0)", "tel:+491234"}},
  };
  for (const auto& f : filters) {
    // Without a source parameter query_links reads the link targets; the checked addresses need
    // source=checks.
    PageRows got = query_links(con, make_params(f.params));
    std::vector<std::string> shown = urls(got);
    if (shown.size() > f.expected.size()) shown.resize(f.expected.size());  // the look-ahead row
    EXPECT_EQ(shown, f.expected) << f.params.front().first << "=" << f.params.front().second;
  }
}

TEST_F(Links, CheckedUrls) {
  PageRows rows = query_links(con, make_params({{"source", "checks"}}));
  // Problematic only, missing_confirmed before missing_once before error; vendor left out.
  EXPECT_EQ(urls(rows), (std::vector<std::string>{"https://p/gone", "https://p/once", "https://p/err"}));
  // Five stored checks, less the successful one and the vendor's address.
  EXPECT_EQ(rows.total_count, 3);
  EXPECT_EQ(rows[1]["last_error"], "404 Not Found");
  // A checked address has a numeric status code, where a link target has an empty text.
  EXPECT_EQ(rows[1]["status_code"], 404);
  EXPECT_EQ(rows[1]["last_link_text"], "Einmal");
  EXPECT_EQ(rows[0]["last_error"], "");  // one character is no hint
  EXPECT_EQ(rows[1]["domain"], "p");

  // external_http is a result of link targets, so no checked address matches it.
  EXPECT_TRUE(query_links(con, make_params({{"source", "checks"}, {"result", "external_http"}})).empty());
  EXPECT_EQ(urls(query_links(con, make_params({{"source", "checks"}, {"result", "ok"}}))),
            (std::vector<std::string>{"https://p/ok"}));
  // "all" brings back the successful check, but the vendor's address stays out: 4 of 5.
  PageRows all = query_links(con, make_params({{"source", "checks"}, {"result", "all"}}));
  EXPECT_EQ(all.total_count, 4);
  // The search reaches the stored error text; no other field of p/err holds this word.
  EXPECT_EQ(urls(query_links(con, make_params({{"source", "checks"}, {"q", "zeitüber"}}))),
            (std::vector<std::string>{"https://p/err"}));
  // The counts are 0, 1 and 2. The default restriction to problematic results still holds, or p/ok
  // with its 0 would show as well.
  EXPECT_EQ(urls(query_links(con, make_params({{"source", "checks"}, {"sort", "missing_checks"}, {"dir", "asc"}}))),
            (std::vector<std::string>{"https://p/err", "https://p/once", "https://p/gone"}));
}

}  // namespace
}  // namespace quorvia::portal
