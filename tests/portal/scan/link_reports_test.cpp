// External-link maintenance: the backfill from the older format (repeatable, NULL
// texts, portal and vendor links left out), the thirteen report files with and
// without links, and the e-mail addresses found in page and entity texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scan/link_reports.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
namespace fs = std::filesystem;

// Returns the header and the rows of a CSV report. Each line ends with CRLF, so the split leaves
// one empty piece at the end; dropping it makes size() equal the header plus the row count.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines = text::split(files::read_file(path), "\r\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(LinkBackfill, TakesOverOldLinksOnce) {
  TempProject project;
  Connection con = project.connect();
  const std::string portal = BASE_URL();
  // Four old links, one for each case: already taken over, without a text, pointing into the
  // portal, and pointing to the vendor in mixed case.
  con.execute(
      "INSERT INTO public_links (source_url, target_url, link_text, first_seen_at, last_seen_at) VALUES "
      "(?, 'https://extern.de/a', 'Extern', 'x', 'x'), (?, 'https://extern.de/b', NULL, 'x', 'x'), "
      "(?, ?, 'Intern', 'x', 'x'), (?, 'https://SOMATOS.de/', 'Hersteller', 'x', 'x')",
      {portal + "si0040.php", portal + "si0040.php", portal + "si0040.php", portal + "kp0041.php",
       portal + "si0040.php"});
  // Already present in the new format under the same source, target and text.
  con.execute(
      "INSERT INTO external_links (source_url, target_url, link_text, first_seen_at, last_seen_at) "
      "VALUES (?, 'https://extern.de/a', 'Extern', 'x', 'x')",
      {portal + "si0040.php"});
  con.execute("INSERT INTO url_checks (url, first_seen_at, last_seen_at) VALUES ('https://www.somatos.de/x', 'x', 'x')");
  con.commit();

  // Only the link to /b is new. /a exists already, the portal link is left out and the vendor link
  // is dropped.
  EXPECT_EQ(backfill_external_links(con), 1);
  EXPECT_FALSE(con.in_transaction());
  // Two, although one row was added: the existing row for /a is marked as a legacy link as well.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM external_links WHERE legacy_public_link = 1"), 2);
  // Vendor links are not merely skipped but deleted from the old table, and their entries in
  // url_checks go with them.
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM public_links WHERE target_url LIKE '%somatos%'"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM url_checks"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM external_links WHERE target_url LIKE '%kp0041%'"), 0);
  // Repeatable, also for the link without a text.
  EXPECT_EQ(backfill_external_links(con), 0);
}

TEST(LinkReports, WithoutLinksEveryFileHoldsItsHeaderOnly) {
  TempProject project;
  Connection con = project.connect();
  ReportPaths paths = export_external_link_sets(con);
  std::vector<std::string> keys;
  for (const auto& [key, path] : paths) keys.push_back(key);
  // The order is part of the contract, not just the set of keys: the check on paths[0] below
  // relies on "all" coming first.
  EXPECT_EQ(keys, (std::vector<std::string>{"all", "unique_targets", "external_http", "mailto", "emails",
                                            "local_file", "tel", "other", "ignored_somatos", "calendar_candidates",
                                            "cleanup_candidates", "text_email_csv", "text_email_txt"}));
  for (const auto& [key, path] : paths) {
    ASSERT_TRUE(fs::exists(path)) << key;
    EXPECT_EQ(path.parent_path(), EXTERNAL_LINK_REPORT_DIR());
    // The text file has no header and is therefore empty. It must skip the checks below, since
    // substr(size() - 2) on an empty string wraps around and throws.
    if (key == "text_email_txt") {
      EXPECT_EQ(fs::file_size(path), 0u);
      continue;
    }
    std::string content = files::read_file(path);
    // rfind with position 0 is a starts-with test, here for the UTF-8 byte order mark.
    EXPECT_EQ(content.rfind("\xEF\xBB\xBF", 0), 0u) << key;
    EXPECT_EQ(lines_of(path).size(), 1u) << key;
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n") << key;
  }
  // The literal is split after the byte order mark because a hex escape takes in all hex digits
  // that follow, and the "c" of "category" is one.
  EXPECT_EQ(lines_of(paths[0].second)[0],
            "\xEF\xBB\xBF" "category;target_host;email;source_url;target_url;link_text;status;first_seen_at;"
            "last_seen_at;deleted_at;legacy_public_link;last_seen_run_id");
}

TEST(LinkReports, FilesFromLinks) {
  TempProject project;
  Connection con = project.connect();
  const std::string portal = BASE_URL();
  // Two sources share one web target, two mailto links differ only in case, and the last link has
  // a harmless host but a vendor name in its text.
  con.execute_script(R"SQL(
INSERT INTO external_links (source_url, target_url, link_text, status, first_seen_at, last_seen_at, legacy_public_link) VALUES
  ('https://p/b', 'https://ziel.de/x', 'Ziel (Wird in neuem Fenster geöffnet)', 'active', '2024-01-01', '2024-03-01', 0),
  ('https://p/a', 'https://ziel.de/x', 'Ziel a', 'active', '2024-02-01', '2024-02-01', 1),
  ('https://p/a', 'mailto:Info@Amt.de', 'Schreiben Sie uns', 'active', '2024-01-01', '2024-01-01', 0),
  ('https://p/c', 'mailto:info@amt.de', NULL, 'active', '2024-01-05', '2024-04-01', 0),
  ('https://p/a', 'file:///C:/plan.pdf', 'Plan', 'active', '2024-01-01', '2024-01-01', 0),
  ('https://p/a', 'https://x.de/', 'Somatos Login', 'active', '2024-01-01', '2024-01-01', 0);
)SQL");
  // Two pages point to the same calendar address, to show how the old table's links are grouped by
  // target.
  con.execute(
      "INSERT INTO public_links (source_url, target_url, link_text, first_seen_at, last_seen_at) VALUES "
      "('https://p/z', ?, 'Kalender', '2024-01-01', '2024-01-09'), ('https://p/y', ?, 'Leer', '2024-01-02', '2024-01-03')",
      {portal + "si0040.php?__cselect=0", portal + "si0040.php?__cselect=0"});
  con.commit();
  ReportPaths paths = export_external_link_sets(con);
  // An unknown key gives an empty list, so the ASSERT on the size stops the test before a line is
  // indexed.
  auto file = [&](const std::string& key) {
    for (const auto& [k, p] : paths)
      if (k == key) return lines_of(p);
    return std::vector<std::string>{};
  };
  // One row per link, ordered by target then source; texts cleaned; the vendor text ignored.
  std::vector<std::string> all = file("all");
  // The header and five links; the sixth link is in ignored_somatos instead.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[1], "local_file;;;https://p/a;file:///C:/plan.pdf;Plan;active;2024-01-01;2024-01-01;;0;");
  EXPECT_EQ(all[2], "external_http;ziel.de;;https://p/a;https://ziel.de/x;Ziel a;active;2024-02-01;2024-02-01;;1;");
  EXPECT_EQ(all[3], "external_http;ziel.de;;https://p/b;https://ziel.de/x;Ziel;active;2024-01-01;2024-03-01;;0;");
  EXPECT_EQ(file("ignored_somatos").size(), 2u);
  // The first row of a target (smallest source) fixes first_seen_at; last_seen_at is the largest.
  std::vector<std::string> targets = file("unique_targets");
  // The header and four targets. The two spellings of the mailto address remain separate targets
  // here.
  ASSERT_EQ(targets.size(), 5u);
  // Two links are counted. First seen is 2024-02-01 from p/a, although p/b had the target on
  // 2024-01-01; last seen comes from p/b.
  EXPECT_EQ(targets[1], "external_http;ziel.de;https://ziel.de/x;2;2024-02-01;2024-03-01;https://p/a;Ziel a;active");
  std::vector<std::string> emails = file("emails");
  // Unlike the targets, addresses are folded to lower case, so both mailto links become one row
  // with a count of 2.
  ASSERT_EQ(emails.size(), 2u);
  EXPECT_EQ(emails[1], "info@amt.de;amt.de;2;2024-01-01;2024-04-01;https://p/a;Schreiben Sie uns");
  std::vector<std::string> calendar = file("calendar_candidates");
  ASSERT_EQ(calendar.size(), 2u);
  // The values come from different links: p/y is the smaller source, while the earliest date and
  // the text "Kalender" belong to p/z.
  EXPECT_EQ(calendar[1], portal + "si0040.php?__cselect=0;2;2024-01-01;2024-01-09;https://p/y;Kalender");
  std::vector<std::string> cleanup = file("cleanup_candidates");
  // The header, two mailto links, one local file and one calendar address. The two calendar links
  // give a single row because they share a target.
  ASSERT_EQ(cleanup.size(), 5u);
  EXPECT_EQ(cleanup[1].substr(0, 7), "mailto;");
  EXPECT_EQ(cleanup[3].substr(0, 11), "local_file;");
  EXPECT_EQ(cleanup[4].rfind("empty_calendar_candidate;Kalender-URL mit __cselect=0 oder __canz=1; oft", 0),
            std::string::npos);  // the reason holds ";" and is quoted
  EXPECT_NE(cleanup[4].find(";internal_calendar_candidate;" + text::lower(BASE_NETLOC()) + ";;https://p/y;"),
            std::string::npos)
      << cleanup[4];
}

TEST(LinkReports, AddressesInTexts) {
  TempProject project;
  Connection con = project.connect();
  // Covers an address held in both the email column and the text of one entity, an upper-case
  // spelling, and missing values for entity_type and page_kind.
  con.execute_script(R"SQL(
INSERT INTO public_entities (unique_key, source_url, entity_type, name, email, raw_text, first_seen_at, last_seen_at) VALUES
  ('k1', 'https://p/e1', 'person', 'Zander, Ute', 'ute@amt.de', 'Mail ute@amt.de', 'x', 'x'),
  ('k2', 'https://p/e2', NULL, 'Anna Berg', NULL, 'Kontakt: UTE@amt.de oder post@amt.de', 'x', 'x');
INSERT INTO public_pages (url, fetched_at, title, page_kind, text, first_seen_at, last_seen_at) VALUES
  ('https://p/s', 'x', 'SessionNet | Verwaltung', NULL, 'Schreiben an post@amt.de', 'x', 'x'),
  ('https://p/t', 'x', 'Ohne', 'seite', 'keine Adresse', 'x', 'x');
)SQL");
  con.commit();
  ReportPaths paths = export_text_email_addresses(con);
  ASSERT_EQ(paths.size(), 2u);
  std::vector<std::string> csv = lines_of(paths[0].second);
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[0], "\xEF\xBB\xBF" "email;domain;owner_names;source_count;example_source_url;example_source_title;source_kinds");
  // Found in k2 and on the first page, hence 2 sources. The missing types become "entity" and
  // "page", and the page title loses its "SessionNet | " prefix before it serves as an owner name.
  EXPECT_EQ(csv[1], "post@amt.de;amt.de;Anna Berg | Verwaltung;2;https://p/e2;Anna Berg;entity | page");
  // Owners ordered by surname: Berg before Zander.
  EXPECT_EQ(csv[2], "ute@amt.de;amt.de;Anna Berg | Zander, Ute;2;https://p/e1;Zander, Ute;entity | person");
  // The text file has no header or byte order mark and ends its lines with a bare LF, so it is
  // compared whole instead of through lines_of.
  EXPECT_EQ(files::read_file(paths[1].second),
            "post@amt.de ; Anna Berg | Verwaltung ; https://p/e2\nute@amt.de ; Anna Berg | Zander, Ute ; https://p/e1\n");
}

}  // namespace
}  // namespace quorvia::portal
