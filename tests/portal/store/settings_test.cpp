// Project paths, portal settings, the clock and the shared helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

// The project must be created before the paths are read, because p is a copy and would not follow
// a later change of root.
TEST(SettingsPaths, RepointingDerivesAllNinePaths) {
  TempProject project;
  PathSettings p = paths();
  const auto& root = project.root();
  EXPECT_EQ(p.ROOT, root);
  EXPECT_EQ(p.DATA_DIR, root / "data");
  EXPECT_EQ(p.DOCUMENT_DIR, root / "data" / "documents");
  EXPECT_EQ(p.LOG_DIR, root / "logs");
  EXPECT_EQ(p.WEB_DIR, root / "website");
  EXPECT_EQ(p.REPORT_DIR, root / "reports");
  EXPECT_EQ(p.EXTERNAL_LINK_REPORT_DIR, root / "reports" / "external_links");
  EXPECT_EQ(p.SCAN_STATUS_DIR, root / "reports" / "scan_status");
  EXPECT_EQ(p.DB_PATH, root / "data" / "quorvia.sqlite");
  EXPECT_EQ(DB_PATH(), p.DB_PATH);
}

TEST(SettingsPaths, HomeMarkerAndRelativeRootsBecomeAbsolute) {
  TempProject project;  // restores the root afterwards
  const char* home = std::getenv("HOME");
  // Building a path from a null pointer would be undefined behaviour, so the test stops here
  // without HOME.
  ASSERT_NE(home, nullptr);
  set_project_root("~/quorvia-projekt");
  EXPECT_EQ(ROOT(), std::filesystem::path(home) / "quorvia-projekt");
  set_project_root("relativ/ordner");
  EXPECT_TRUE(ROOT().is_absolute());
  EXPECT_EQ(ROOT(), std::filesystem::current_path() / "relativ" / "ordner");
}

// connect() looks up the database path on each call. Every block closes its connection before the
// root moves on, and the first project stays alive so that its database can be opened again at the
// end.
TEST(SettingsPaths, NextCallUsesTheNewRootsDatabase) {
  TempProject first;
  {
    Connection con = connect();
    init_db(con);
    con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('2026-01-01T00:00:00+01:00', 'erster')");
    // The row is read back through a later connection, so it must be committed before this one
    // closes.
    con.commit();
  }
  const auto first_root = first.root();
  TempProject second;
  {
    Connection con = connect();
    init_db(con);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs"), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(second.path("data/quorvia.sqlite")));
  set_project_root(first_root);
  Connection con = connect();
  EXPECT_EQ(con.scalar_text("SELECT mode FROM scrape_runs"), "erster");
}

TEST(SettingsPortal, BaseUrlPartsAndUserAgent) {
  // The base URL is shared by the whole process; it is kept here and put back below so that other
  // tests see the usual one.
  const std::string saved = BASE_URL();
  EXPECT_EQ(BASE_PATH(), "/sessionnet/bi/");
  set_base_url("http://localhost:8123/sessionnet/bi/");
  EXPECT_EQ(BASE_URL(), "http://localhost:8123/sessionnet/bi/");
  EXPECT_EQ(BASE_SCHEME(), "http");
  EXPECT_EQ(BASE_NETLOC(), "localhost:8123");
  EXPECT_EQ(BASE_PATH(), "/sessionnet/bi/");
  set_base_url(saved);
  EXPECT_EQ(BASE_URL(), saved);

  const std::string agent = USER_AGENT();
  EXPECT_EQ(agent.rfind("Ratsleser/2026.06 (+", 0), 0u) << agent;
  EXPECT_EQ(agent.back(), ')');
  EXPECT_STREQ(APP_NAME,
               "Sichtwerk der Bürgerinformationen des Amtes Ostrel-Kelsand (keine Zusammenarbeit mit dem Amt)");
}

// Fixes the clock and the local time zone for one test.
class SettingsClock : public ::testing::Test {
 protected:
  // Remembers whether TZ was set at all, since an unset variable and an empty one mean different
  // things. tzset makes the C library take over the new value.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_tz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  // Removes the fixed clock and restores TZ, then calls tzset again so that later tests do not go
  // on with Berlin time.
  void TearDown() override {
    set_clock(nullptr);
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // The added 987 milliseconds show that seconds are cut off and not rounded: 12:05:09.987 must
  // still print as 09.
  static void fix_clock(std::int64_t unix_seconds) {
    set_clock([unix_seconds] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)) +
             std::chrono::milliseconds(987);
    });
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

// The default range ends with the year after the current local one. At the second instant it is
// still 2025 in UTC but 2026 in Berlin, so the end is 2027 and not 2026.
TEST_F(SettingsClock, LocalTimeWithOffsetInWholeSeconds) {
  fix_clock(1780315509);  // 2026-06-01T12:05:09Z
  EXPECT_EQ(now_iso(), "2026-06-01T14:05:09+02:00");
  EXPECT_EQ(today(), "2026-06-01");
  EXPECT_EQ(default_scrape_years(), "2003:2027");

  fix_clock(1767225599);  // 2025-12-31T23:59:59Z, already New Year in Berlin
  EXPECT_EQ(now_iso(), "2026-01-01T00:59:59+01:00");
  EXPECT_EQ(today(), "2026-01-01");
  EXPECT_EQ(default_scrape_years(), "2003:2027");
}

// The year needs four digits, so "1.2.24" is passed over and the next date is taken. Days that do
// not exist give nothing, with leap years observed.
TEST(SettingsHelpers, ParseDate) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Sitzung am 3.2.2024, 18:00 Uhr", "2024-02-03"},
      {"Sitzung ohne Datum", std::nullopt},
      {"", std::nullopt},
      {"am 31.02.2024", std::nullopt},
      {"13.13.2024", std::nullopt},
      {"29.02.2024", "2024-02-29"},
      {"29.02.2023", std::nullopt},
      {"Nr. 123.4.2024", "2024-04-23"},       // the search may start inside a run of digits
      {"01.12.20245", "2024-12-01"},         // no word boundary after the year either
      {"1.2.24 und 05.06.2025", "2025-06-05"},
      {"\u0661\u0662.\u0660\u0663.\u0662\u0660\u0662\u0664", "2024-03-12"},  // Arabic-Indic digits
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parse_date(input), expected) << input;
}

// Returns the first two times in the text as start and end, written as they were found, and
// ignores further ones. Minutes need two digits, so "9:5" is no time.
TEST(SettingsHelpers, ParseTime) {
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const std::vector<std::pair<std::string, Pair>> cases = {
      {"18:00 - 20:15 Uhr", {"18:00", "20:15"}},
      {"ab 9:30", {"9:30", std::nullopt}},
      {"ohne Uhrzeit", {std::nullopt, std::nullopt}},
      {"", {std::nullopt, std::nullopt}},
      {"25:99 bis 7:05 und 8:00", {"25:99", "7:05"}},  // values are not range-checked
      {"123:45", {"23:45", std::nullopt}},
      {"9:5 Uhr", {std::nullopt, std::nullopt}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parse_time(input), expected) << input;
}

// A run of forbidden characters becomes one underscore and so does a run of whitespace, but the
// two are replaced separately: ": " gives two. Other control characters are dropped, then dots and
// underscores are trimmed from both ends. If nothing is left, "datei" is used.
TEST(SettingsHelpers, SafeName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Bericht: 2024/25 .pdf  ", "Bericht__2024_25_.pdf"},
      {"...", "datei"},
      {"a<>b", "a_b"},
      {"", "datei"},
      {"../../etc/passwd", "etc_passwd"},
      {"Haushalt\t2024\n\u00a0Entwurf", "Haushalt_2024_Entwurf"},
      {std::string("a\0b\x01" "c\x7f" "d", 8), "abcd"},
      {"Anlage%00.pdf", "Anlage%00.pdf"},
      {"_Vorlage_.", "Vorlage"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(safe_name(input), expected) << input;
  // The second argument takes the place of "datei" when no usable character remains.
  EXPECT_EQ(safe_name("///", "ersatz"), "ersatz");

  // a cut keeps the extension and whole characters, at most 180 characters
  // and 200 bytes, so "<id>_<name>" and its archived versions fit 255 bytes.
  std::string ascii_name(195, 'a');
  ascii_name += ".pdf";
  // Here the character limit applies: 176 letters and the four characters of ".pdf" make 180.
  EXPECT_EQ(safe_name(ascii_name), std::string(176, 'a') + ".pdf");
  std::string long_name;
  for (int i = 0; i < 179; ++i) long_name += "ä";
  long_name += ".pdf";
  std::string cut = safe_name(long_name);
  // Here the byte limit applies: "ä" takes two bytes in UTF-8, so 98 of them and ".pdf" make 196 +
  // 4 = 200.
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(text::ends_with(cut, "ä.pdf"));
  std::string no_extension(300, 'b');
  EXPECT_EQ(safe_name(no_extension), std::string(180, 'b'));
}

// The non-breaking space counts as whitespace too, both inside the text and at its ends.
TEST(SettingsHelpers, NormalizeSpace) {
  EXPECT_EQ(text::normalize_space("\t Haupt\n\u00a0 \r\nausschuss \u00a0"), "Haupt ausschuss");
  EXPECT_EQ(text::normalize_space(""), "");
}

TEST(SettingsHelpers, Sha256OfBytesAndFiles) {
  EXPECT_EQ(sha256_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  TempProject project;
  std::string content;
  // More than two mebibytes, so that hashing the file in blocks would have to join several of them
  // correctly.
  for (int i = 0; content.size() < 1048576 * 2 + 17; ++i) content += "Zeile " + std::to_string(i) + "\n";
  auto file = project.path("gross.bin");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is hashed.
  std::ofstream(file, std::ios::binary) << content;
  EXPECT_EQ(sha256_file(file), sha256_bytes(content));
  // A missing file must raise an error and not pass for an empty one, which has a valid hash of
  // its own.
  EXPECT_THROW(sha256_file(project.path("fehlt.pdf")), std::runtime_error);
}

}  // namespace
}  // namespace quorvia::portal
