// The document stock flows run as ratssonde-cli: the download's selection, its missing
// files and its first failure, a download killed between two files or in one of its
// analyses (or told to skip them) that the next run finishes as one uninterrupted run
// would, and the result lines of the OCR and classification runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/regex.h"
#include "portal/common/sha256.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/store/document_store.h"
#include "scan_manager/document_stock_flows.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/foreign_files.h"
#include "support/project_state.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia;
using quorvia::scan::testing::ChildResult;
using quorvia::scan::testing::run_ratssonde;
using quorvia::test_support::TempProject;

namespace {

constexpr const char* T1 = "2026-04-01T09:00:00+02:00";

// Sessions of mandants "Ostrel" and "Kelsand" with documents whose files the generated
// fixture portal serves (ids 200000 on).
class DocumentStockFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvia::testing::FixturePortal::Options options;
    options.set_base_url = false;
    options.generate = 3;
    portal_ = std::make_unique<quorvia::testing::FixturePortal>(options);
  }
  std::string root() const { return project.root().string(); }

  void add_session(portal::Connection& con, long long id, const std::string& mandant) {
    con.execute(
        "INSERT INTO sessions (id, url, mandant, session_date, first_seen_at, last_seen_at) VALUES (?, ?, ?, "
        "'2024-01-10', ?, ?)",
        {id, "https://example.org/si0057.php?__ksinr=" + std::to_string(id), mandant, T1, T1});
  }
  void add_document(portal::Connection& con, long long id, long long file, const std::vector<long long>& sessions,
                    const std::string& local_path = {}) {
    con.execute(
        "INSERT INTO documents (id, url, title, local_path, status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, 'active', ?, ?)",
        {id, portal_->url("getfile.php?id=" + std::to_string(file) + "&type=do"), "Dokument " + std::to_string(id),
         local_path, T1, T1});
    for (long long session : sessions)
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, ?, ?, ?)",
          {"a" + std::to_string(id) + "-" + std::to_string(session), id, session, "https://example.org/x", T1, T1});
  }
  ChildResult run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--project-root", root()});
    return run_ratssonde(args, {{"QUORVIA_BASE_URL", portal_->base_url()}});
  }
  std::string line_with(const ChildResult& r, const std::string& part) {
    for (const auto& line : r.lines())
      if (line.find(part) != std::string::npos) return line;
    return {};
  }

  TempProject project;
  std::unique_ptr<quorvia::testing::FixturePortal> portal_;
};

}  // namespace

TEST(MandantSelection, TrimmedUniqueAndSortedWithCaseIgnored) {
  EXPECT_EQ(scan::mandant_selection({" A", "A", "b", "", "  "}), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(scan::mandant_selection({"ostrel", "Kelsand", "Amt"}),
            (std::vector<std::string>{"Amt", "Kelsand", "ostrel"}));
}

TEST_F(DocumentStockFlows, NothingMissingPrintsZeroAndBuildsNoPages) {
  ChildResult r = run({"download-documents", "--mandant", " A", "--mandant", "A", "--mandant", "b"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Dokumentabruf: 0 fehlende von 0 bekannten PDFs für A, b.")) << r.out;
  EXPECT_TRUE(r.has_line("Dokumentabruf abgeschlossen: 0 PDF(s) neu lokal gespeichert.")) << r.out;
  EXPECT_FALSE(fs::exists(project.path("cache/unlinked_tables")));

  // With the policy "on_demand" and no option every mandant counts.
  fs::create_directories(project.path("config"));
  files::atomic_write(project.path("config/document_storage_policy.json"),
                      R"({"mode": "on_demand", "selected_mandants": ["Ostrel"]})");
  r = run({"download-documents"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Dokumentabruf: 0 fehlende von 0 bekannten PDFs für alle Mandanten.")) << r.out;
}

TEST_F(DocumentStockFlows, MissingFilesOfTheSelectionAreStoredAndThePagesRebuilt) {
  {
    portal::Connection con = project.connect();
    add_session(con, 1, " Ostrel ");
    add_session(con, 2, "Kelsand");
    add_session(con, 3, "Anderes Amt");
    add_document(con, 10, 200000, {1, 2});                                // both selected: fetched once
    add_document(con, 11, 200001, {1}, "data/documents/000/000/gone.pdf");  // its file was deleted
    add_document(con, 12, 200020, {3});                                   // not selected
    con.commit();
  }
  ChildResult r = run({"download-documents", "--mandant", "Ostrel", "--mandant", "Kelsand", "--delay", "0"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Dokumentabruf: 2 fehlende von 2 bekannten PDFs für Kelsand, Ostrel.")) << r.out;
  EXPECT_NE(line_with(r, "PDF 2 von 2 gespeichert."), "");
  EXPECT_TRUE(text::Regex(R"(^Fortschritt: 2/2 \(100\.0 %\) ETA=.+; Ende=.+ \| Dokumentenbestand: )")
                  .contains(line_with(r, "PDF 2 von 2 gespeichert.")))
      << r.out;
  EXPECT_NE(line_with(r, "| Logikprüfung: "), "") << r.out;
  // The phase counts files, the bytes of a file under way included: never more than the two.
  for (const auto& line : r.lines()) {
    if (line.find("| Dokumentenbestand: ") != std::string::npos) {
      EXPECT_TRUE(text::Regex(R"(^Fortschritt: [0-2]/2 )").contains(line)) << line;
    }
  }
  EXPECT_TRUE(r.has_line("Dokumentabruf abgeschlossen: 2 PDF(s) neu lokal gespeichert.")) << r.out;
  EXPECT_EQ(files::read_file(project.path("cache/unlinked_tables/.report-version")), "6");
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  for (long long id : {10, 11}) {
    const std::string local = con.scalar_text("SELECT local_path FROM documents WHERE id = ?", {id}).value_or("");
    EXPECT_TRUE(fs::is_regular_file(project.path(local))) << id << " " << local;
  }
  EXPECT_EQ(con.scalar_text("SELECT COALESCE(local_path, '') FROM documents WHERE id = 12"), "");

  // The mandant left out before is fetched with all mandants, and the pages follow.
  fs::remove_all(project.path("cache/unlinked_tables"));
  r = run({"download-documents", "--all-mandants"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Dokumentabruf: 1 fehlende von 3 bekannten PDFs für alle Mandanten.")) << r.out;
  EXPECT_NE(line_with(r, "| Dokumentenbestand: PDF 1 von 1 gespeichert."), "") << r.out;
  EXPECT_TRUE(fs::is_regular_file(project.path("cache/unlinked_tables/index.html")));
}

// The stock lists the sessions that name no mandant as "Ohne Mandant"; a mark on it (passed as
// --mandant, or saved in the policy) downloads their files and no others.
TEST_F(DocumentStockFlows, OhneMandantSelectsTheSessionsThatNameNone) {
  {
    portal::Connection con = project.connect();
    add_session(con, 1, "");
    add_session(con, 2, "Kelsand");
    con.execute("INSERT INTO sessions (id, url, mandant, first_seen_at, last_seen_at) VALUES (3, 'u3', NULL, ?, ?)",
                {T1, T1});
    add_document(con, 10, 200000, {1});
    add_document(con, 11, 200001, {2});
    add_document(con, 12, 200002, {3});
    con.commit();
  }
  ChildResult r = run({"download-documents", "--mandant", "Ohne Mandant", "--delay", "0", "--skip-analysis"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Dokumentabruf: 2 fehlende von 2 bekannten PDFs für Ohne Mandant.")) << r.out;
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  auto stored = [&con](long long id) {
    return !con.scalar_text("SELECT COALESCE(local_path, '') FROM documents WHERE id = ?", {id}).value_or("").empty();
  };
  EXPECT_TRUE(stored(10));
  EXPECT_TRUE(stored(12));
  EXPECT_FALSE(stored(11));

  // The same mark saved in the policy, without options: nothing is missing of it any more.
  files::atomic_write(project.path("config/document_storage_policy.json"),
                      R"({"mode": "selected", "selected_mandants": ["Ohne Mandant"]})");
  r = run({"download-documents", "--delay", "0", "--skip-analysis"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line("Dokumentabruf: 0 fehlende von 2 bekannten PDFs für Ohne Mandant.")) << r.out;
}

TEST_F(DocumentStockFlows, FirstFailureEndsTheRunWithEarlierFilesKept) {
  {
    portal::Connection con = project.connect();
    add_session(con, 1, "Ostrel");
    add_document(con, 10, 200000, {1});
    add_document(con, 11, 999999, {1});  // the portal answers 404
    add_document(con, 12, 200001, {1});
    con.commit();
  }
  ChildResult r = run({"download-documents", "--delay", "0"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(line_with(r, "PDF 1 von 3 gespeichert."), "");
  EXPECT_EQ(line_with(r, "Dokumentabruf abgeschlossen"), "");
  EXPECT_FALSE(fs::exists(project.path("cache/unlinked_tables")));
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_NE(con.scalar_text("SELECT COALESCE(local_path, '') FROM documents WHERE id = 10"), "");
  EXPECT_TRUE(text::starts_with(con.scalar_text("SELECT text_status FROM documents WHERE id = 11").value_or(""),
                                "Downloadfehler: "));
  EXPECT_EQ(con.scalar_text("SELECT COALESCE(local_path, '') FROM documents WHERE id = 12"), "");
}

// A stored file that is a link out of the project is not served, so it counts as missing, as a
// dangling link does, and is fetched anew in its place (issue 97: it counted as there and was
// never fetched again). The file it led to stays as it was.
TEST_F(DocumentStockFlows, AStoredFileThatLeadsOutIsFetchedAnew) {
  {
    portal::Connection con = project.connect();
    add_session(con, 1, "Ostrel");
    add_document(con, 10, 200000, {1});
    add_document(con, 11, 200001, {1});
    con.commit();
  }
  ASSERT_EQ(run({"download-documents", "--delay", "0", "--skip-analysis"}).code, 0);
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  const auto stored = [&con, this](long long id) {
    return project.path(con.scalar_text("SELECT local_path FROM documents WHERE id = ?", {id}).value_or(""));
  };
  const fs::path outside = project.path("../quorvia-draussen-" + std::to_string(::getpid()) + ".pdf");
  // The same bytes outside, and a link where the file was; a link to nothing for the other.
  fs::rename(stored(10), outside);
  fs::create_symlink(outside, stored(10));
  const std::string outside_bytes = files::read_file(outside);
  fs::remove(stored(11));
  fs::create_symlink(project.path("nichts.pdf"), stored(11));

  ChildResult again = run({"download-documents", "--delay", "0", "--skip-analysis"});
  ASSERT_EQ(again.code, 0) << again.err << again.out;
  EXPECT_TRUE(again.has_line("Dokumentabruf: 2 fehlende von 2 bekannten PDFs für alle Mandanten.")) << again.out;
  for (long long id : {10, 11}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stored(id)))) << id;
    EXPECT_TRUE(portal::present_stored_file(fs::relative(stored(id), project.root()).string(), project.root())) << id;
  }
  EXPECT_EQ(files::read_file(stored(10)), outside_bytes);
  EXPECT_EQ(files::read_file(outside), outside_bytes);
  EXPECT_FALSE(fs::exists(fs::symlink_status(project.path("nichts.pdf"))));
  fs::remove(outside);
}

// The stock's count ("Lokaler Dokumentbestand": local of known, missing) holds a document as
// stored exactly where the download does, shape by shape of what stands at its stored name
// (issue 100: a link out of the project, a folder or a pipe there counted as stored while the
// download fetched the document anew). The project's data folder may lead to another disk on
// purpose; what lies beside it there is not the project's.
TEST(DocumentStockCount, AStoredFileCountsWhereTheDownloadFindsItPresent) {
  for (const bool data_elsewhere : {false, true}) {
    SCOPED_TRACE(data_elsewhere ? "data/ auf einer anderen Platte" : "data/ im Projekt");
    const TempProject other_disk;  // a folder outside the project, removed with it
    TempProject project;
    const fs::path& disk = other_disk.root();
    const fs::path outside = disk / "fremd.pdf";
    files::atomic_write(outside, "fremde Bytes");

    // One document per shape, each at a session of a mandant named after the shape.
    struct Shape {
      std::string what;
      bool present;
      std::function<void(const fs::path& at)> put;
    };
    std::vector<Shape> shapes = {
        {"Datei", true, [](const fs::path& at) { files::atomic_write(at, "%PDF-1.4\n"); }},
        {"Verknuepfung im Projekt", true,
         [&project](const fs::path& at) {
           const fs::path target = project.path("data/documents/000/000/ziel.pdf");
           files::atomic_write(target, "%PDF-1.4\n");
           fs::create_symlink(target, at);
         }},
        {"nie gespeichert", false, nullptr},
    };
    for (const test_support::ForeignThing& thing : test_support::foreign_things())
      shapes.push_back({thing.what, thing.what == "harte Verknuepfung",
                        [&thing, outside](const fs::path& at) { thing.put(at, outside); }});
    if (data_elsewhere)
      shapes.push_back({"Verknuepfung neben data", false, [&disk](const fs::path& at) {
                          files::atomic_write(disk / "daneben.pdf", "%PDF-1.4\n");
                          fs::create_symlink(disk / "daneben.pdf", at);
                        }});

    portal::Connection con = project.connect();
    if (data_elsewhere) {
      con.close();
      fs::rename(project.path("data"), disk / "data");
      fs::create_symlink(disk / "data", project.path("data"));
      con = project.connect();
    }
    fs::create_directories(project.path("data/documents/000/000"));
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const auto id = static_cast<long long>(i + 1);
      const std::string stored = shapes[i].put ? "data/documents/000/000/" + std::to_string(id) + "_datei.pdf" : "";
      if (shapes[i].put) shapes[i].put(project.root() / stored);
      con.execute("INSERT INTO sessions (id, url, mandant, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                  {id, "si" + std::to_string(id), shapes[i].what, T1, T1});
      con.execute(
          "INSERT INTO documents (id, url, local_path, size_bytes, status, first_seen_at, last_seen_at) "
          "VALUES (?, ?, ?, 9, 'active', ?, ?)",
          {id, "https://example.org/getfile.php?id=" + std::to_string(id),
           stored.empty() ? portal::Param() : portal::Param(stored), T1, T1});
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, 'u', ?, ?)",
          {"a" + std::to_string(id), id, id, T1, T1});
    }
    con.commit();

    const auto completion = portal::completion_by_mandant(con, project.root());
    const std::vector<scan::DownloadCandidate> known = scan::download_candidates(con, {});
    ASSERT_EQ(known.size(), shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      SCOPED_TRACE(shapes[i].what);
      const Shape& shape = shapes[i];
      const auto found = completion.find(shape.what);
      ASSERT_NE(found, completion.end());
      const portal::MandantCompletion& figures = found->second;
      // known / local / missing / local bytes
      EXPECT_EQ(std::vector<std::int64_t>(
                    {figures.known_documents, figures.local_documents, figures.missing_documents, figures.local_bytes}),
                std::vector<std::int64_t>({1, shape.present ? 1 : 0, shape.present ? 0 : 1, shape.present ? 9 : 0}));
      const auto candidate = std::find_if(known.begin(), known.end(), [&](const scan::DownloadCandidate& c) {
        return c.document_id == static_cast<std::int64_t>(i + 1);
      });
      ASSERT_NE(candidate, known.end());
      EXPECT_EQ(scan::candidate_missing(*candidate), !shape.present);
    }
  }
}

TEST_F(DocumentStockFlows, DownloadKilledBetweenFilesIsFinishedByTheNextRun) {
  const auto fill = [&](TempProject& target) {
    portal::Connection con = target.connect();
    add_session(con, 1, "Ostrel");
    long long id = 10;
    for (long long file : {200000, 200001, 200002, 200003, 200020, 200021}) add_document(con, id++, file, {1});
    con.commit();
  };
  fill(project);
  {
    scan::testing::Child child(scan::testing::ratssonde_cli(),
                               {"download-documents", "--project-root", root(), "--delay", "0", "--skip-analysis"},
                               {{"QUORVIA_BASE_URL", portal_->base_url()}});
    ASSERT_TRUE(child.read_until([](const std::string& out) { return out.find("PDF 2 von 6") != std::string::npos; }));
    child.kill_group();
    child.wait();
  }
  ChildResult resumed = run({"download-documents", "--delay", "0", "--skip-analysis"});
  ASSERT_EQ(resumed.code, 0) << resumed.err << resumed.out;
  EXPECT_NE(line_with(resumed, "Dokumentabruf: "), "Dokumentabruf: 6 fehlende von 6 bekannten PDFs für alle Mandanten.");

  // The same stock as one uninterrupted run stores.
  const auto stock = [](const fs::path& root) {
    std::map<long long, std::string> rows;
    portal::Connection con(root / "data/quorvia.sqlite", 5.0);
    for (const auto& row : con.query("SELECT id, local_path, sha256, text_status, filename FROM documents ORDER BY id"))
      rows[row.int_at(0)] = row.str_at(1) + "|" + row.str_at(2) + "|" + row.str_at(3) + "|" + row.str_at(4) + "|" +
                            (fs::is_regular_file(root / row.str_at(1)) ? "Datei" : "fehlt");
    std::size_t stored = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "data/documents"))
      stored += entry.is_regular_file() ? 1 : 0;
    rows[-1] = std::to_string(stored);
    return rows;
  };
  const auto interrupted = stock(project.root());
  TempProject reference;
  fill(reference);
  ChildResult whole = run_ratssonde({"download-documents", "--project-root", reference.root().string(), "--delay", "0",
                                     "--skip-analysis"},
                                    {{"QUORVIA_BASE_URL", portal_->base_url()}});
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_EQ(interrupted, stock(reference.root()));
}

TEST_F(DocumentStockFlows, OcrAndClassificationRunsPrintTheirLines) {
  ChildResult ocr = run({"normalize-ocr", "--skip-analysis", "--limit", "-5"});
  ASSERT_EQ(ocr.code, 0) << ocr.err << ocr.out;
  EXPECT_TRUE(ocr.has_line("Quorvia Tiefenscan-Manager: OCR-Bestandsprüfung startet in " + root())) << ocr.out;
  const auto lines = ocr.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(text::ends_with(lines.back(), "Abstimmungen=0, neue Logikbefunde=0, interne Tabellen=" + root() +
                                                "/cache/unlinked_tables/index.html."))
      << lines.back();
  EXPECT_TRUE(text::starts_with(lines.back(), "OCR-Bestandsprüfung abgeschlossen: PDFs geprüft=0, ")) << lines.back();
  EXPECT_EQ(files::read_file(project.path("cache/unlinked_tables/.report-version")), "6");

  ChildResult groups = run({"classify-documents", "--force"});
  ASSERT_EQ(groups.code, 0) << groups.err << groups.out;
  std::string first_progress;
  for (const auto& line : groups.lines())
    if (first_progress.empty() && text::starts_with(line, "Fortschritt:")) first_progress = line;
  EXPECT_TRUE(text::Regex(R"(^Fortschritt: \d+/100 \(\d+\.\d %\) ETA=.+; Ende=.+ \| Dokumentgruppen: )")
                  .contains(first_progress))
      << groups.out;
  EXPECT_TRUE(text::starts_with(groups.lines().back(), "Dokumentgruppen abgeschlossen: PDFs=0, neu geprüft=0, "))
      << groups.out;
}

namespace {

// What the download's analyses leave, as lines to compare: the scraped and document-derived
// rows, the votes, the logical checks' cache and findings (without times, row numbers and the
// cache's digests, whose inputs take in the times texts were stored), and the review pages
// with their stamps masked.
std::vector<std::string> analysed_state(const fs::path& root) {
  std::vector<std::string> lines = quorvia::testing::project_state(root);
  portal::Connection con(root / "data/quorvia.sqlite", 30, portal::Connection::Mode::ReadOnly);
  for (const char* table : {"vote_results", "logical_scan_cache", "logical_contradictions"}) {
    std::vector<std::string> columns;
    for (const std::string& column : portal::table_columns(con, table))
      if (column != "id" && column != "content_hash" && !text::ends_with(column, "_at")) columns.push_back(column);
    std::string order;
    for (std::size_t i = 1; i <= columns.size(); ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
    for (const auto& row : con.query("SELECT " + text::join(columns, ", ") + " FROM " + table + " ORDER BY " + order)) {
      std::string line = table;
      for (std::size_t i = 0; i < row.size(); ++i) line += " | " + row.str_at(i, "NULL");
      lines.push_back(std::move(line));
    }
  }
  // Each page as the digest of its text with the times masked, so that a difference names the page.
  const text::Regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?([+-]\d{2}:\d{2}|Z)?)");
  std::vector<std::string> pages;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "cache/unlinked_tables", ec)) {
    const std::string masked = stamp.sub_u8(files::read_file(entry.path()), "<Zeit>");
    text::Sha256 digest;
    digest.update(masked.data(), masked.size());
    pages.push_back("page " + entry.path().filename().string() + " " + digest.hexdigest());
  }
  std::sort(pages.begin(), pages.end());
  lines.insert(lines.end(), pages.begin(), pages.end());
  return lines;
}

// How the first download of a case ends before the next one runs: killed (SIGKILL) at the n-th
// progress line of a phase, or told to skip its analyses.
struct FirstRun {
  const char* kill_at;    // "<phase>[@<n>]", empty for a run to its end
  const char* option;     // an extra option of the first run, or empty
  const char* last_line;  // a part of the first run's last line
};

}  // namespace

// Every file is committed before the analyses start, so the run after the first has nothing
// left to fetch; it still finishes the analyses the stored files owe, and then owes nothing.
// The cases stop the first run at the first line of each analysis after the downloads (the
// credit figures are the last step of the classification pass, whose eighth line is their
// first here) or let it skip them.
TEST(KilledDownloadAnalyses, NextRunEndsAsAnUninterruptedOne) {
  const FirstRun cases[] = {
      {"Dokumentgruppen und Fachbewertungen", "", "| Dokumentgruppen und Fachbewertungen: "},
      {"Dokumentgruppen und Fachbewertungen@8", "", "| Dokumentgruppen und Fachbewertungen: Kreditdaten 1 von "},
      {"Abstimmungen", "", "| Abstimmungen: "},
      {"Logikprüfung", "", "| Logikprüfung: "},
      {"", "--skip-analysis", "Dokumentabruf abgeschlossen: 140 PDF(s) neu lokal gespeichert."},
  };
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.generate = 20;
  quorvia::testing::FixturePortal portal(options);
  const scan::testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  const auto download = [](const TempProject& project) {
    return std::vector<std::string>{"download-documents", "--project-root", project.root().string(), "--all-mandants",
                                    "--delay", "0"};
  };

  // One project scraped without its documents, and what one uninterrupted download of it leaves.
  TempProject scraped;
  const ChildResult load = run_ratssonde({"bootstrap", "--project-root", scraped.root().string(), "--years", "2024",
                                          "--delay", "0", "--status-every", "0", "--quiet", "--no-download-docs"},
                                         env);
  ASSERT_EQ(load.code, 0) << load.err << load.out;
  std::vector<std::string> uninterrupted;
  {
    TempProject whole;
    quorvia::testing::copy_project(scraped.root(), whole.root());
    const ChildResult run = run_ratssonde(download(whole), env);
    ASSERT_EQ(run.code, 0) << run.err << run.out;
    uninterrupted = analysed_state(whole.root());
  }

  for (const FirstRun& first : cases) {
    SCOPED_TRACE(std::string(first.kill_at) + first.option);
    TempProject project;
    quorvia::testing::copy_project(scraped.root(), project.root());
    std::vector<std::string> args = download(project);
    if (*first.option) args.emplace_back(first.option);
    scan::testing::EnvChanges first_env = env;
    if (*first.kill_at) first_env["QUORVIA_TEST_KILL_AT"] = first.kill_at;
    const ChildResult stopped = run_ratssonde(args, first_env);
    EXPECT_EQ(stopped.code, *first.kill_at ? -SIGKILL : 0) << stopped.err;
    ASSERT_FALSE(stopped.lines().empty());
    EXPECT_NE(stopped.lines().back().find(first.last_line), std::string::npos) << stopped.out;

    const ChildResult next = run_ratssonde(download(project), env);
    ASSERT_EQ(next.code, 0) << next.err << next.out;
    EXPECT_TRUE(next.has_line("Dokumentabruf: 0 fehlende von 140 bekannten PDFs für alle Mandanten.")) << next.out;
    EXPECT_TRUE(next.has_line("Dokumentabruf abgeschlossen: 0 PDF(s) neu lokal gespeichert.")) << next.out;
    EXPECT_EQ(quorvia::testing::joined(analysed_state(project.root())), quorvia::testing::joined(uninterrupted));

    const ChildResult third = run_ratssonde(download(project), env);
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_EQ(third.out.find("Fortschritt:"), std::string::npos) << third.out;
  }
}
