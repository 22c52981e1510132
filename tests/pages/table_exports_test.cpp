/*
 * Checks the table export by writing small tables through write_table_export and comparing the
 * resulting bytes, XML fragments or parsed JSON with literal expectations. The fixture works in a
 * temporary directory; export_bytes writes one file there per mode and hands back its content, so
 * a test can later open the same file by path. ODS output goes on to zip_members, which unpacks it
 * through libzip. Some tests pass the files to xmllint, LibreOffice or a browser, and these
 * programs must be installed for them to succeed.
 */
#include "pages/table_exports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>

#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "support/browser.h"

namespace quorvia::pages {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A fixed stamp passed into the export keeps its output reproducible, which is what lets the tests
// compare whole files byte for byte. The formats checked here carry it through verbatim, including
// the zone offset.
constexpr const char* STAMP = "2026-03-14T09:05:27+01:00";
const std::vector<std::string> MODES = {"text", "csv", "json", "xml", "ods", "xls", "report", "html"};

// One unpacked archive entry. The two stamps are kept in packed DOS form: the date holds years
// since 1980 from bit 9, the month from bit 5 and the day below; the time holds hours from bit 11,
// minutes from bit 5 and seconds halved.
struct ZipMember {
  std::string name;
  std::uint16_t method = 0;
  std::string content;
  std::uint16_t dos_date = 0;
  std::uint16_t dos_time = 0;
};

// Unpacks an in-memory archive into its members in archive order, which the layout test relies on
// when it checks positions. Bytes that libzip cannot open as an archive raise a runtime_error,
// which fails the calling test.
std::vector<ZipMember> zip_members(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The zero leaves ownership of the buffer with the caller, so the bytes must stay alive until
  // zip_close. Passing the temporary result of export_bytes works because it lives to the end of
  // the calling expression.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("kein ZIP-Archiv");
  std::vector<ZipMember> members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    ZipMember member;
    member.name = stat.name;
    member.method = stat.comp_method;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    member.content.resize(stat.size);
    zip_fread(file, member.content.data(), stat.size);
    zip_fclose(file);
    // The DOS stamp sits in the central directory entry; read it back through libzip's time.
    const std::time_t mtime = stat.mtime;
    std::tm local{};
    localtime_r(&mtime, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the minus 80 and plus 1. For 1 January
    // 1980 this gives 0, 1 and 1, packed as 33. Going back through local time undoes the local
    // conversion libzip made when it read the entry.
    member.dos_date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    member.dos_time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    members.push_back(std::move(member));
  }
  zip_close(archive);
  return members;
}

// Gives a test a directory named after the process id and the test name, so test processes running
// side by side do not overwrite each other's files.
class TableExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("quorvia-export-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears leftovers but does not create the directory: the export is expected to create missing
    // parents itself, so the first write of a test also exercises that.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Exports in the given mode, checks that the reported count equals the number of rows and
  // returns the file's bytes. The file stays in place until TearDown, and a second call with the
  // same mode replaces it, so read it by path before exporting again.
  std::string export_bytes(const std::string& mode, std::string_view title, const Columns& columns, const Rows& rows) {
    const auto path = dir_ / ("export." + mode);
    EXPECT_EQ(write_table_export(path, title, columns, rows, mode, STAMP), rows.size());
    return files::read_file(path);
  }

  // Runs a command without a shell; true on exit code 0.
  static bool run(const std::vector<std::string>& args) {
    // The arguments reach the program as separate strings, so paths and filter options need no
    // quoting. The array must end with a null pointer for execvp.
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execvp(argv[0], argv.data());
      // Reached when execvp fails, for example because the tool is not installed; 127 then makes
      // run return false. _exit skips the exit handlers and buffered output the child inherited
      // from the test process, which would otherwise run or appear twice.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so WIFEXITED has to be checked first; such a run
    // counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path dir_;
};

const Columns COLUMNS = {{"a", "Spalte A"}, {"b", "Spalte B"}};

TEST_F(TableExportTest, ZeroRowsInEveryMode) {
  const Columns columns = COLUMNS;
  // The byte order mark is a literal of its own because a hex escape takes in all following hex
  // digits: joined to "Exportdatum", the E would become part of the last escape.
  EXPECT_EQ(export_bytes("text", "Leer", columns, {}),
            "\xEF\xBB\xBF" "Exportdatum: 2026-03-14T09:05:27+01:00\nTitel: Leer\nEinträge: 0\n\nSpalte A\tSpalte B\n");
  // Unlike the text form, CSV uses semicolons and CRLF line ends and has no line with the entry
  // count. Both start with the byte order mark and put a blank line before the headings.
  EXPECT_EQ(export_bytes("csv", "Leer", columns, {}),
            "\xEF\xBB\xBF" "Exportdatum;2026-03-14T09:05:27+01:00\r\nTitel;Leer\r\n\r\nSpalte A;Spalte B\r\n");
  const auto json = export_bytes("json", "Leer", columns, {});
  EXPECT_EQ(json,
            "{\n  \"title\": \"Leer\",\n  \"export_date\": \"2026-03-14T09:05:27+01:00\",\n  \"entries\": 0,\n"
            "  \"columns\": [\n    {\n      \"key\": \"a\",\n      \"label\": \"Spalte A\"\n    },\n    {\n"
            "      \"key\": \"b\",\n      \"label\": \"Spalte B\"\n    }\n  ],\n  \"rows\": []\n}\n");
  EXPECT_EQ(export_bytes("xml", "Leer", columns, {}),
            "<?xml version='1.0' encoding='utf-8'?>\n"
            "<table-export title=\"Leer\" export_date=\"2026-03-14T09:05:27+01:00\" entries=\"0\">\n"
            "  <columns>\n    <column key=\"a\" label=\"Spalte A\" />\n    <column key=\"b\" label=\"Spalte B\" />\n"
            "  </columns>\n  <rows />\n</table-export>");
  const auto members = zip_members(export_bytes("ods", "Leer", columns, {}));
  // Asserted rather than expected, because the next checks index into the list. Index 1 is the
  // content document.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_NE(members[1].content.find("<table:table-row><table:table-cell office:value-type=\"string\"><text:p>"
                                    "Exportdatum</text:p></table:table-cell><table:table-cell office:value-type="
                                    "\"string\"><text:p>2026-03-14T09:05:27+01:00</text:p></table:table-cell>"
                                    "</table:table-row><table:table-row><table:table-cell office:value-type=\"string\">"
                                    "<text:p>Titel</text:p></table:table-cell><table:table-cell office:value-type="
                                    "\"string\"><text:p>Leer</text:p></table:table-cell></table:table-row>"
                                    "<table:table-row /><table:table-row>"),
            std::string::npos);
  EXPECT_TRUE(text::ends_with(members[1].content, "</table:table-row></table:table></office:spreadsheet></office:body>"
                                                  "</office:document-content>"));
  const auto xls = export_bytes("xls", "Leer", columns, {});
  EXPECT_NE(xls.find("  <Worksheet ss:Name=\"Leer\"><Table>\n"
                     "      <Row><Cell><Data ss:Type=\"String\">Exportdatum</Data></Cell><Cell><Data ss:Type=\"String\">"
                     "2026-03-14T09:05:27+01:00</Data></Cell></Row>\n"
                     "      <Row><Cell><Data ss:Type=\"String\">Titel</Data></Cell><Cell><Data ss:Type=\"String\">Leer"
                     "</Data></Cell></Row>\n"
                     "      <Row></Row>\n"
                     "      <Row><Cell><Data ss:Type=\"String\">Spalte A</Data></Cell><Cell><Data ss:Type=\"String\">"
                     "Spalte B</Data></Cell></Row>\n"
                     "  </Table></Worksheet>\n</Workbook>\n"),
            std::string::npos);
  EXPECT_NE(export_bytes("report", "Leer", columns, {}).find("<p>Keine Einträge.</p>"), std::string::npos);
  EXPECT_NE(export_bytes("html", "Leer", columns, {}).find("Einträge: 0"), std::string::npos);
}

// One table run through the formats shows a shared text form: the number 7 becomes "7", the run of
// spaces and the newline in "x  y\nz" shrink to single spaces, and the missing "b" of the second
// row becomes an empty cell. Only quoting and escaping differ by format.
TEST_F(TableExportTest, CellTextsAreTheSameInEveryFormat) {
  const Rows rows = {{{"a", "a;b\"c"}, {"b", 7}}, {{"a", "x  y\nz"}}};
  const auto csv = export_bytes("csv", "T", COLUMNS, rows);
  // The separator and quote in the first cell force quoting with the inner quote doubled, while
  // plain cells stay bare. The text form below is split by tabs and leaves the same cell
  // untouched.
  EXPECT_TRUE(text::ends_with(csv, "Spalte A;Spalte B\r\n\"a;b\"\"c\";7\r\nx y z;\r\n"));
  EXPECT_NE(export_bytes("text", "T", COLUMNS, rows).find("a;b\"c\t7\nx y z\t\n"), std::string::npos);

  const auto json = Json::parse(export_bytes("json", "T", COLUMNS, rows));
  EXPECT_EQ(json["entries"], 2);
  // Json keeps insertion order and compares objects in that order, so this also pins the keys to
  // the column order.
  EXPECT_EQ(json["rows"][0], Json({{"a", "a;b\"c"}, {"b", "7"}}));
  EXPECT_EQ(json["rows"][1], Json({{"a", "x y z"}, {"b", ""}}));

  const auto xml = export_bytes("xml", "T", COLUMNS, rows);
  EXPECT_NE(xml.find("      <cell key=\"a\">a;b\"c</cell>\n      <cell key=\"b\">7</cell>\n"), std::string::npos);
  EXPECT_NE(xml.find("      <cell key=\"b\" />\n"), std::string::npos);

  const auto ods = zip_members(export_bytes("ods", "T", COLUMNS, rows))[1].content;
  EXPECT_NE(ods.find("<table:table-cell office:value-type=\"string\"><text:p>7</text:p></table:table-cell>"),
            std::string::npos);
  EXPECT_NE(ods.find("<text:p>a;b\"c</text:p>"), std::string::npos);
  EXPECT_NE(ods.find("<table:table-cell office:value-type=\"string\"><text:p /></table:table-cell>"), std::string::npos);

  const auto xls = export_bytes("xls", "T", COLUMNS, rows);
  EXPECT_NE(xls.find("<Cell><Data ss:Type=\"String\">7</Data></Cell>"), std::string::npos);
  // Here the quote is escaped even inside element text, whereas the XML and ODS checks above
  // expect it raw.
  EXPECT_NE(xls.find("<Data ss:Type=\"String\">a;b&quot;c</Data>"), std::string::npos);
  EXPECT_NE(xls.find("<Cell><Data ss:Type=\"String\"></Data></Cell>"), std::string::npos);

  EXPECT_NE(export_bytes("report", "T", COLUMNS, rows)
                .find("<p><strong>Spalte A:</strong> a;b&quot;c; <strong>Spalte B:</strong> 7</p>"),
            std::string::npos);
}

TEST_F(TableExportTest, TitlesAndSheetNames) {
  struct Case {
    std::string title;
    std::string sheet;
  };
  const std::vector<Case> cases = {
      {"Ein Titel mit genau vierzig Zeichen Länge", "Ein Titel mit genau vierzig Zei"},
      {"Fristen 2026/27", "Fristen 2026_27"},
      {"Update / Scan: [a]*?\\b", "Update _ Scan_ _a____b"},
      {"", "Export"},
      {"\x02", "Export"},
      {"A & B <C> \"D\"", "A &amp; B &lt;C&gt; &quot;D&quot;"},
  };
  for (const auto& c : cases) {
    const auto xls = spreadsheetml_text(c.title, COLUMNS, {}, STAMP);
    EXPECT_NE(xls.find("<Worksheet ss:Name=\"" + c.sheet + "\"><Table>"), std::string::npos) << c.title;
  }
  // The limit applies to the sheet name alone: the title row inside the sheet still carries the
  // whole text.
  const std::string title = "Ein Titel mit genau vierzig Zeichen Länge";
  EXPECT_NE(export_bytes("xls", title, COLUMNS, {}).find("<Data ss:Type=\"String\">" + title + "</Data>"),
            std::string::npos);
  EXPECT_NE(export_bytes("xml", "A & B <C> \"D\"", COLUMNS, {}).find("title=\"A &amp; B &lt;C&gt; &quot;D&quot;\""),
            std::string::npos);
  EXPECT_NE(export_bytes("report", "A & B <C> \"D\"", COLUMNS, {}).find("<title>A &amp; B &lt;C&gt; &quot;D&quot; - Bericht</title>"),
            std::string::npos);
}

// The mode is judged by the argument, not by the path's extension. A refusal raises UserError
// naming the mode, yet the parent directory has been created by then.
TEST_F(TableExportTest, UnknownModeWritesNothingAndKeepsOlderFile) {
  const auto path = dir_ / "sub" / "tabelle.pdf";
  try {
    write_table_export(path, "T", COLUMNS, {}, "pdf", STAMP);
    FAIL() << "keine Ablehnung";
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "Unbekanntes Tabellenexportformat: pdf");
  }
  EXPECT_TRUE(fs::is_directory(path.parent_path()));
  EXPECT_FALSE(fs::exists(path));

  files::atomic_write(path, "alt");
  EXPECT_THROW(write_table_export(path, "T", COLUMNS, {}, "PDF", STAMP), UserError);
  EXPECT_EQ(files::read_file(path), "alt");
  // Exactly one entry means the refused write left no temporary file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(TableExportTest, OdsArchiveLayout) {
  const auto members = zip_members(export_bytes("ods", "T", COLUMNS, {{{"a", "ä"}}}));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "mimetype");
  EXPECT_EQ(members[0].method, ZIP_CM_STORE);
  EXPECT_EQ(members[0].content, "application/vnd.oasis.opendocument.spreadsheet");
  // A fixed stamp of midnight on the first DOS day, instead of the current time, keeps the archive
  // independent of when it is written.
  EXPECT_EQ(members[0].dos_date, (1 << 5) | 1);  // 1980-01-01
  EXPECT_EQ(members[0].dos_time, 0);
  EXPECT_EQ(members[1].name, "content.xml");
  EXPECT_EQ(members[1].method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(text::starts_with(members[1].content,
                                "<?xml version='1.0' encoding='utf-8'?>\n<office:document-content xmlns:office="
                                "\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:table=\"urn:oasis:names:"
                                "tc:opendocument:xmlns:table:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:"
                                "xmlns:text:1.0\" office:version=\"1.2\"><office:body><office:spreadsheet>"
                                "<table:table table:name=\"Export\">"));
  EXPECT_EQ(members[2].name, "META-INF/manifest.xml");
  EXPECT_EQ(members[2].method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(text::ends_with(members[2].content, "</manifest:manifest>\n"));
  // The mimetype member must be the first local header, uncompressed and without extra field.
  const auto bytes = files::read_file(dir_ / "export.ods");
  // A local file header has 30 fixed bytes before the name, and its bytes 28 and 29 hold the extra
  // field length. With both at zero, the member's content follows the name directly, so a reader
  // finds the type at a fixed offset.
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes[28], 0);  // extra field length
  EXPECT_EQ(bytes[29], 0);
}

// XML 1.0 does not allow these control characters even as references, so they must be dropped
// before writing. Nothing takes their place: "mit \x1f Zeichen" keeps both surrounding spaces.
TEST_F(TableExportTest, XmlFormatsParseEvenWithControlCharacters) {
  const Rows rows = {{{"a", "Steuer\x02zeichen"}, {"b", "<&>"}}};
  const std::string title = "Titel\x01 mit \x1f Zeichen";
  for (const std::string mode : {"xml", "xls"}) {
    export_bytes(mode, title, COLUMNS, rows);
    EXPECT_TRUE(run({"xmllint", "--noout", (dir_ / ("export." + mode)).string()})) << mode;
  }
  EXPECT_NE(files::read_file(dir_ / "export.xml").find(">Steuerzeichen</cell>"), std::string::npos);
  const auto content = zip_members(export_bytes("ods", title, COLUMNS, rows))[1].content;
  // xmllint cannot look into the archive, so the content document is written out as a file first.
  files::atomic_write(dir_ / "content.xml", content);
  EXPECT_TRUE(run({"xmllint", "--noout", (dir_ / "content.xml").string()}));
  EXPECT_NE(content.find("<text:p>Titel mit  Zeichen</text:p>"), std::string::npos);
}

TEST_F(TableExportTest, LibreOfficeReadsOdsAndXlsBack) {
  const Rows rows = {{{"a", "a;b\"c"}, {"b", 7}}, {{"a", "Änderung"}, {"b", nullptr}}};
  export_bytes("ods", "Fristen 2026/27", COLUMNS, rows);
  export_bytes("xls", "Fristen 2026/27", COLUMNS, rows);
  // Output names come from the input's base name, so export.ods and export.xls would both become
  // export.csv and one result would replace the other.
  fs::rename(dir_ / "export.xls", dir_ / "export-2003.xls");
  // One start of LibreOffice converts both; it recognises the 2003 XML workbook by its content.
  const auto profile = "-env:UserInstallation=file://" + (dir_ / "lo-profile").string();
  // The private profile keeps the run apart from a user's settings or an already running instance.
  // 59 and 34 are the character codes of the semicolon and the double quote, matching the expected
  // text below.
  ASSERT_TRUE(run({"libreoffice", profile, "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):59,34,76",
                   "--outdir", (dir_ / "out").string(), (dir_ / "export.ods").string(),
                   (dir_ / "export-2003.xls").string()}));
  // LibreOffice writes the empty head row as one separator across the used width.
  const std::string expected =
      "Exportdatum;2026-03-14T09:05:27+01:00\nTitel;Fristen 2026/27\n;\nSpalte A;Spalte B\n\"a;b\"\"c\";7\nÄnderung;\n";
  for (const char* name : {"export.csv", "export-2003.csv"}) {
    EXPECT_EQ(text::replace_all(files::read_file(dir_ / "out" / name), "\r\n", "\n"), expected) << name;
  }
}

// A cell containing a closing script tag would cut off an inline script if it reached the page
// unescaped, so the text is read back from the rendered cell in a real browser.
TEST_F(TableExportTest, HtmlModeIsTheTablePage) {
  const Rows rows = {{{"a", "x</script>y"}, {"b", 1000000}}};
  export_bytes("html", "Seite", COLUMNS, rows);
  auto& browser = testing::Browser::shared();
  browser.open(testing::Browser::file_url(dir_ / "export.html"));
  EXPECT_EQ(browser.text("#data-table tbody tr td:nth-child(1)"), "x</script>y");
  EXPECT_NE(browser.text(".page-header .meta").find("Erzeugt: 2026-03-14T09:05:27+01:00 · Einträge: 1"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvia::pages
