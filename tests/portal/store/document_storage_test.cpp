// Storage policy file, download scope and analysis availability.
#include "portal/store/document_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/setup/schema.h"
#include "portal/store/session_mandant.h"
#include "portal/store/settings.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;

namespace {

// Runs the storage code against a real project folder in the temp directory, made fresh for a test
// and deleted after it. Tests put a policy in place, through save_policy or as raw file text, and
// then check what load_policy, resolve_scan_download_scope or analysis_availability make of it.
// The two tests with a database also insert sessions, documents and appearances, commit them, and
// compare the counts per mandant with the files on disk. The policy and the rows are independent
// inputs, so one set of rows is judged under several policies in turn. The plain SessionMandant
// test needs no folder.
class StorageRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's folder.
    root = fs::temp_directory_path() / ("quorvia-storage-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a folder under the same name; remove_all accepts a path that does
    // not exist.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  // Goes around save_policy so that text it would not write, such as broken JSON, reaches
  // load_policy. The temporary stream closes at the end of its statement, so the content is on
  // disk before the next read.
  void write_policy(const std::string& content) {
    fs::create_directories(root / "config");
    std::ofstream(root / POLICY_RELATIVE_PATH) << content;
  }
  fs::path root;
};

}  // namespace

TEST_F(StorageRoot, DefaultDependsOnDatabaseFile) {
  EXPECT_EQ(load_policy(root).mode, "on_demand");
  EXPECT_EQ(default_policy(std::nullopt).mode, "on_demand");
  fs::create_directories(root / "data");
  // Zero bytes are enough: the file's presence alone turns the default from on_demand to complete.
  std::ofstream(root / "data" / "quorvia.sqlite") << "";
  EXPECT_EQ(load_policy(root).mode, "complete");
}

TEST_F(StorageRoot, LoadCleansValues) {
  // No database file exists here, so the default is on_demand. Readable JSON with an unknown or
  // absent mode still loads as complete, while text that does not parse falls back to that
  // default. In the third case the names are trimmed, the two blank ones dropped and the second
  // "alt" merged; "Alt" stays because case counts, and it follows "alt", which plain byte order
  // would not give.
  struct Case {
    std::string file;
    std::string mode;
    std::vector<std::string> selected;
  } cases[] = {
      {R"({"mode": "weird", "selected_mandants": []})", "complete", {}},
      {R"({"selected_mandants": ["b"]})", "complete", {"b"}},
      {R"({"mode": "selected", "selected_mandants": [" Zell ", "", "  ", "alt", "Alt", "alt"]})", "selected",
       {"alt", "Alt", "Zell"}},
      {"not json", "on_demand", {}},
  };
  for (const auto& c : cases) {
    write_policy(c.file);
    StoragePolicy policy = load_policy(root);
    EXPECT_EQ(policy.mode, c.mode) << c.file;
    EXPECT_EQ(policy.selected_mandants, c.selected) << c.file;
  }
}

TEST_F(StorageRoot, SaveWritesExactFile) {
  StoragePolicy saved = save_policy(root, "selected", {"Ämter", " Bad Kelsand ", "Ämter"});
  // Compared byte for byte: two-space indent, the umlaut written as itself and not escaped, a
  // final newline. Of three names given two remain, trimmed and sorted, with "Ämter" behind "Bad
  // Kelsand".
  EXPECT_EQ(quorvia::files::read_file(policy_path(root)),
            "{\n  \"mode\": \"selected\",\n  \"selected_mandants\": [\n    \"Bad Kelsand\",\n    \"Ämter\"\n  ]\n}\n");
  // The returned policy is already the cleaned one, so a caller may use it without loading the
  // file again.
  EXPECT_EQ(load_policy(root), saved);
  save_policy(root, "complete", {});
  EXPECT_EQ(quorvia::files::read_file(policy_path(root)), "{\n  \"mode\": \"complete\",\n  \"selected_mandants\": []\n}\n");
  // Saving is stricter than loading: an unknown mode is refused here, whereas load_policy turns it
  // into complete.
  EXPECT_THROW(save_policy(root, "alles", {}), quorvia::UserError);
}

TEST_F(StorageRoot, DownloadScopeRules) {
  using Names = std::optional<std::vector<std::string>>;
  // A selection of nobody means that nothing is downloaded, not that everything is.
  save_policy(root, "selected", {});
  auto scope = resolve_scan_download_scope(root);
  EXPECT_FALSE(scope.download_documents);

  // A name passed by the caller does not widen the empty stored selection when the second argument
  // is true. The result is a set that is present but empty, which differs from no set at all.
  scope = resolve_scan_download_scope(root, true, Names{{"X"}});
  EXPECT_FALSE(scope.download_documents);
  // ASSERT ends the test here if the optional is empty, since the next line dereferences it.
  ASSERT_TRUE(scope.mandants);
  EXPECT_TRUE(scope.mandants->empty());

  save_policy(root, "on_demand", {});
  // Under on_demand the names passed in decide: " X " is trimmed, the empty one is dropped, and
  // {"X"} remains.
  scope = resolve_scan_download_scope(root, false, Names{{" X ", ""}});
  EXPECT_TRUE(scope.download_documents);
  EXPECT_EQ(*scope.mandants, std::set<std::string>{"X"});

  // Once the blank name is dropped no name is left, so nothing is downloaded.
  scope = resolve_scan_download_scope(root, false, Names{{"  "}});
  EXPECT_FALSE(scope.download_documents);

  save_policy(root, "complete", {});
  scope = resolve_scan_download_scope(root);
  EXPECT_TRUE(scope.download_documents);
  // No set means no limit by mandant.
  EXPECT_FALSE(scope.mandants.has_value());

  save_policy(root, "selected", {"B", "A"});
  scope = resolve_scan_download_scope(root);
  EXPECT_TRUE(scope.download_documents);
  EXPECT_EQ(*scope.mandants, (std::set<std::string>{"A", "B"}));
}

TEST_F(StorageRoot, CompletionAndAvailability) {
  // Must come before connect(), which is given no path and so relies on the project root set here.
  set_project_root(root);
  Connection con = connect();
  init_db(con);
  const std::string now = "2026-01-01T00:00:00+01:00";
  auto add_session = [&](int id, const std::string& mandant) {
    con.execute("INSERT INTO sessions (id, url, mandant, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                {id, "si" + std::to_string(id), mandant, now, now});
  };
  // A repeated id leaves the documents row as it is and only adds an appearance, which is how one
  // document comes to lie in two sessions. An empty local path is bound as NULL.
  auto add_document = [&](int id, int session, const std::string& local, int size) {
    con.execute(
        "INSERT OR IGNORE INTO documents (id, url, local_path, size_bytes, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, "getfile.php?id=" + std::to_string(id), local.empty() ? Param() : Param(local), size, now, now});
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {std::to_string(id) + ":" + std::to_string(session), id, session, "u", now, now});
  };
  const char* mandants[] = {"Fünf", "Eins", "Drei", "Zwei", "Vier", "Sechs"};
  // The leading space is stored on purpose; the results below are looked up under the trimmed
  // names.
  for (int i = 0; i < 6; ++i) add_session(i + 1, std::string(" ") + mandants[i]);
  fs::create_directories(root / "data" / "documents");
  // One byte on disk against a recorded size of 7: the totals below show that the recorded size is
  // summed.
  std::ofstream(root / "data" / "documents" / "a.pdf") << "x";
  add_document(10, 1, "data/documents/a.pdf", 7);
  add_document(11, 1, "", 0);
  add_document(10, 2, "data/documents/a.pdf", 7);
  // Sessions 3 to 6 each get a document, ids 23 to 26, whose path is recorded but whose file does
  // not exist.
  for (int i = 3; i <= 6; ++i) add_document(20 + i, i, "data/documents/missing.pdf", 3);
  con.commit();

  auto completion = completion_by_mandant(con, root);
  // Checked before the lookups, because operator[] on a map would add a missing name.
  ASSERT_EQ(completion.size(), 6u);
  // Documents, present, missing, bytes: document 10 is there with 7 bytes, document 11 has no
  // path. Document 10 counts again in full for "Eins".
  EXPECT_EQ(completion["Fünf"], (MandantCompletion{2, 1, 1, 7}));
  EXPECT_EQ(completion["Eins"], (MandantCompletion{1, 1, 0, 7}));

  save_policy(root, "on_demand", {});
  EXPECT_FALSE(analysis_availability(con, root, "Alle").first);
  save_policy(root, "complete", {});
  auto [ok, reason] = analysis_availability(con, root, "Alle");
  EXPECT_FALSE(ok);
  // Five mandants lack files: Drei, Fünf, Sechs, Vier, Zwei. The sentence names the first four in
  // sorted order and covers the fifth with "weitere".
  EXPECT_EQ(reason,
            "Die Auswertung wartet auf den vollständigen lokalen Dokumentbestand für Drei, Fünf, Sechs, Vier und "
            "weitere.");
  EXPECT_TRUE(analysis_availability(con, root, "Eins").first);
  save_policy(root, "selected", {"Zwei"});
  // The files of "Eins" are all present, yet it stays closed because the selection names only
  // "Zwei".
  EXPECT_EQ(analysis_availability(con, root, "Eins").second,
            "Für die aktuelle Mandantenauswahl ist kein vollständiger Dokumentbestand aktiviert. Wählen Sie im Feld "
            "'Mandant' eines Tabellen-Tabs einen vollständig gespeicherten Mandanten, oder ändern Sie die Auswahl im "
            "Tab Update / Scan unter 'Lokaler Dokumentbestand'.");
}

TEST(SessionMandant, SessionsWithoutAMandantFormOneOfTheirOwn) {
  for (const auto& [stored, name] : std::vector<std::pair<std::string, std::string>>{{"Amt Kelsand", "Amt Kelsand"},
                                                                                      {"  Amt Kelsand ", "Amt Kelsand"},
                                                                                      {"", "Ohne Mandant"},
                                                                                      {"   ", "Ohne Mandant"}})
    EXPECT_EQ(session_mandant(stored), name) << "'" << stored << "'";
}

// A portal whose sessions name no mandant: their files are one mandant's stock, "Ohne Mandant",
// as the committee list names them, beside the sessions that do name one; the SQL form of the
// rule names every session as the C++ form does.
TEST_F(StorageRoot, SessionsWithoutAMandantCountAsOhneMandant) {
  set_project_root(root);
  Connection con = connect();
  init_db(con);
  const std::string now = "2026-01-01T00:00:00+01:00";
  // Takes a Param and not a string, so that NULL can be stored as well as empty text.
  auto add_session = [&](int id, const Param& mandant) {
    con.execute("INSERT INTO sessions (id, url, mandant, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                {id, "si" + std::to_string(id), mandant, now, now});
  };
  auto add_document = [&](int id, int session, bool stored) {
    const std::string local = "data/documents/d" + std::to_string(id) + ".pdf";
    // The row records a path either way; only the file on disk tells a stored document from a
    // missing one.
    if (stored) quorvia::files::atomic_write(root / local, "%PDF");
    con.execute(
        "INSERT OR IGNORE INTO documents (id, url, local_path, size_bytes, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, 4, ?, ?)",
        {id, "getfile.php?id=" + std::to_string(id), local, now, now});
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, 'u', ?, ?)",
        {std::to_string(id) + ":" + std::to_string(session), id, session, now, now});
  };
  add_session(1, Param(nullptr));
  add_session(2, Param(""));
  add_session(3, Param("  "));
  add_document(10, 1, true);
  add_document(11, 2, true);
  add_document(12, 3, true);
  add_document(10, 3, true);  // counted once
  con.commit();

  // Only sessions without a mandant: "Alle jetzt laden" stored every file, so the stock is
  // complete and the analyses open.
  auto completion = completion_by_mandant(con, root);
  ASSERT_EQ(completion.size(), 1u);
  // NULL, empty and blank fall into one group. Its four appearances cover three documents, so the
  // bytes are 3 × 4 = 12, not 16.
  EXPECT_EQ(completion["Ohne Mandant"], (MandantCompletion{3, 3, 0, 12}));
  save_policy(root, "complete", {});
  EXPECT_EQ(analysis_availability(con, root, "Alle"),
            std::make_pair(true,
                           std::string("Der für diese Auswertung benötigte Dokumentbestand ist lokal vollständig.")));
  // A mark on "Ohne Mandant" is a selection that covers them.
  save_policy(root, "selected", {"Ohne Mandant"});
  EXPECT_TRUE(analysis_availability(con, root, "Alle").first);

  // Beside a named mandant with a missing file.
  add_session(4, Param("Amt Kelsand"));
  add_document(13, 4, false);
  con.commit();
  completion = completion_by_mandant(con, root);
  ASSERT_EQ(completion.size(), 2u);
  // The missing file's recorded 4 bytes are not counted.
  EXPECT_EQ(completion["Amt Kelsand"], (MandantCompletion{1, 0, 1, 0}));
  // The selection of "Ohne Mandant" still applies, and "Alle" now includes a mandant outside it,
  // so the reason given is the selection and not the missing file.
  EXPECT_EQ(analysis_availability(con, root, "Alle").second,
            "Für die aktuelle Mandantenauswahl ist kein vollständiger Dokumentbestand aktiviert. Wählen Sie im Feld "
            "'Mandant' eines Tabellen-Tabs einen vollständig gespeicherten Mandanten, oder ändern Sie die Auswahl im "
            "Tab Update / Scan unter 'Lokaler Dokumentbestand'.");
  save_policy(root, "complete", {});
  // With everyone covered by the policy, the missing file becomes the reason.
  EXPECT_EQ(analysis_availability(con, root, "Alle").second,
            "Die Auswertung wartet auf den vollständigen lokalen Dokumentbestand für Amt Kelsand.");

  for (const Row& row : con.query("SELECT mandant, " + session_mandant_sql("mandant") + " AS name FROM sessions"))
    EXPECT_EQ(row.str("name"), session_mandant(row.str("mandant"))) << "'" << row.str("mandant") << "'";
}
