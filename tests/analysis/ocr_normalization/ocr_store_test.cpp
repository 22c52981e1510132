// Normalisation store: the OCR tables and the shipped seed, one stored document
// (skips, stored original, occurrence keys, full-text row), damaged and odd input,
// staleness by versions, the bulk pass with its limit, progress, rule advancement,
// a failure half-way and its rows against those of one document at a time.
#include <gtest/gtest.h>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia::analysis;
using quorvia::portal::Connection;
using quorvia::portal::Row;
using quorvia::test_support::TempProject;
namespace qt = quorvia::text;

namespace {

// Two different stamps, so that a row's processed_at shows which call wrote it: a skipped document
// still carries STAMP after a call made with LATER.
constexpr const char* STAMP = "2026-03-01T10:00:00+01:00";
constexpr const char* LATER = "2026-03-02T10:00:00+01:00";
constexpr const char* HAUSHALT_TEXT = "Der Verwaltungs-\nausschuss berät den Haus-\nhalt.\n";

// The buffer is a fixed 1 MiB (1 << 20 bytes). uncompress overwrites size with the real length,
// which the resize then cuts to. A longer text does not fit and ends in the exception, as does a
// broken stream.
std::string inflate_all(const std::string& bytes) {
  uLongf size = 1 << 20;
  std::string out(size, '\0');
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uLong>(bytes.size())) != Z_OK) {
    throw std::runtime_error("uncompress");
  }
  out.resize(size);
  return out;
}

class OcrStore : public ::testing::Test {
 protected:
  TempProject project;
  // Members are built in declaration order and destroyed in reverse, so the project exists before
  // connect() runs and the connection closes before the project goes away. Keep this order.
  Connection con = project.connect();

  void write_profiles(const std::string& json) const {
    fs::create_directories(project.path("config"));
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A pass
    // started right after reads the whole new file, and an existing file is replaced.
    std::ofstream(project.path("config/ocr_profiles.json")) << json;
  }

  // The defaults give a document that the bulk pass takes. Mind the names: status fills the column
  // text_status, while active fills the column status. A nullopt text or sha is stored as NULL.
  void add_document(long long id, const std::optional<std::string>& text, const std::string& status = "pdftotext",
                    const std::string& active = "active", const std::optional<std::string>& sha = std::string("sha")) {
    con.execute(
        "INSERT INTO documents (id, url, title, filename, sha256, text, text_status, status, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, "https://ratsinfo.example.org/bi/getfile.php?id=" + std::to_string(id), "Vorlage " + std::to_string(id),
         "vorlage_" + std::to_string(id) + ".pdf", sha, text, status, active, STAMP, STAMP});
    con.commit();
  }

  Row normalization(long long id) {
    auto row = con.query_one("SELECT * FROM document_text_normalizations WHERE document_id = ?", {id});
    // Throwing with the id makes a missing row a readable test failure; dereferencing the empty
    // optional would be undefined behaviour.
    if (!row) throw std::runtime_error("no normalisation row for " + std::to_string(id));
    return *row;
  }
  // The marker keeps a missing value apart from a stored empty text.
  std::string text_of(long long id) { return con.scalar_text("SELECT text FROM documents WHERE id = ?", {id}).value_or("<NULL>"); }
  // COUNT(*) cannot be negative, so -1 cannot be mistaken for an expected 0 when the query yields
  // no value.
  std::int64_t count(const std::string& sql) { return con.scalar_int(sql).value_or(-1); }
};

}  // namespace

// The test starts with no schema or import call of its own: the tables and the seed rows must
// already be there through the fixture's connection.
TEST_F(OcrStore, SchemaStepCreatesTablesAndImportsTheShippedSeedWithoutAWriteLock) {
  for (const char* name : {"document_text_normalizations", "ocr_hyphenation_occurrences", "ocr_profile_decisions",
                           "ocr_decision_reprocess_queue", "ocr_decision_history", "idx_ocr_occurrence_document",
                           "idx_ocr_occurrence_decision", "idx_ocr_occurrence_word", "idx_ocr_reprocess_status",
                           "idx_ocr_decision_history_word"}) {
    // sqlite_master lists tables and indexes alike, so one query by name covers both kinds.
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {name}).value_or(0), 1) << name;
  }

  // The shipped seed parses and every entry in it is one the import takes.
  const fs::path seed_path = quorvia::portal::source_resource_dir() / OCR_DECISION_SEED_PATH;
  const auto raw = nlohmann::json::parse(quorvia::files::read_file(seed_path));
  ASSERT_TRUE(raw.at("generated_at").is_string());
  const std::vector<OcrSeedDecision> seeds = read_ocr_seed_decisions(seed_path);
  ASSERT_FALSE(seeds.empty());
  // The reader drops unusable entries silently, so only equal counts show that none of the shipped
  // entries was lost.
  EXPECT_EQ(seeds.size(), raw.at("decisions").size());
  for (const auto& seed : seeds) {
    EXPECT_EQ(con.scalar_text("SELECT decision FROM ocr_profile_decisions WHERE profile_key = ? AND "
                              "left_fragment = ? AND right_fragment = ?",
                              {seed.profile_key, seed.left_fragment, seed.right_fragment})
                  .value_or(""),
              seed.decision);
  }

  // A writer holds the database: the schema step on a current file still passes.
  Connection writer(quorvia::portal::DB_PATH(), 5.0);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, before any write. Other connections can
  // still read, but an attempt to write would fail as long as the lock is held.
  writer.execute_script("BEGIN IMMEDIATE");
  Connection other(quorvia::portal::DB_PATH(), 0.2);
  EXPECT_NO_THROW(ensure_ocr_schema(other));
  // 0 means that no row had to be added. The seed is complete at this point, so the import gets by
  // without the lock that writer holds.
  EXPECT_EQ(import_ocr_seed_decisions(other), 0);
  writer.rollback();

  // A deleted seed pair comes back at the next schema step.
  con.execute("DELETE FROM ocr_profile_decisions WHERE profile_key = ? AND left_fragment = ? AND right_fragment = ?",
              {seeds[0].profile_key, seeds[0].left_fragment, seeds[0].right_fragment});
  con.commit();
  // The import returns the number of rows it added, and just the one deleted pair is missing here.
  EXPECT_EQ(import_ocr_seed_decisions(con), 1);
}

// Of the nine entries three survive: the first, the second and the last. An empty or blank key or
// fragment, an unknown or absent decision, and an element that is no object each drop that entry
// alone, without an error for the file.
TEST_F(OcrStore, SeedEntriesTakenDroppedAndNeverOverAReviewerRow) {
  const fs::path path = project.path("seed.json");
  std::ofstream(path) << R"({"generated_at": "2026-01-05", "decisions": [
      {"profile_key": " p1 ", "left_fragment": " HAUS ", "right_fragment": "Halt", "decision": " keep ", "note": "  "},
      {"profile_key": "p1", "left_fragment": "kita", "right_fragment": "gebühren", "decision": "join",
       "note": " Ortsüblich ", "updated_at": "2026-02-01"},
      {"profile_key": "", "left_fragment": "a1", "right_fragment": "b1", "decision": "join"},
      {"profile_key": "p1", "left_fragment": "  ", "right_fragment": "b2", "decision": "join"},
      {"profile_key": "p1", "left_fragment": "a3", "right_fragment": "", "decision": "join"},
      {"profile_key": "p1", "left_fragment": "a4", "right_fragment": "b4", "decision": "maybe"},
      {"profile_key": "p1", "left_fragment": "a5", "right_fragment": "b5"},
      "kein Objekt",
      {"profile_key": "p2", "left_fragment": "ab", "right_fragment": "cd", "decision": "join"}]})";
  std::vector<OcrSeedDecision> seeds = read_ocr_seed_decisions(path);
  ASSERT_EQ(seeds.size(), 3u);
  // Traces the first entry: " HAUS " is trimmed and lower-cased to "haus", "Halt" becomes "halt",
  // " keep " becomes "keep". The blank note gives way to the default note, and the absent
  // updated_at is filled from the file's generated_at.
  EXPECT_EQ(std::tie(seeds[0].profile_key, seeds[0].left_fragment, seeds[0].right_fragment, seeds[0].decision,
                     seeds[0].note, seeds[0].updated_at),
            std::make_tuple(std::string("p1"), std::string("haus"), std::string("halt"), std::string("keep"),
                            std::string("Mitgelieferter OCR-Startbestand"), std::string("2026-01-05")));
  EXPECT_EQ(seeds[1].note, "Ortsüblich");
  EXPECT_EQ(seeds[1].updated_at, "2026-02-01");

  std::ofstream(path) << R"({"decisions": [{"profile_key": "p", "left_fragment": "ab", "right_fragment": "cd",
                             "decision": "join"}]})";
  // The last step of the fallback for updated_at: the entry's own value, then the file's
  // generated_at, then this fixed word.
  EXPECT_EQ(read_ocr_seed_decisions(path).at(0).updated_at, "Startbestand");
  // An absent file counts as an empty seed, whereas a file that is present but cannot be parsed
  // raises an error.
  EXPECT_TRUE(read_ocr_seed_decisions(project.path("fehlt.json")).empty());
  std::ofstream(path) << "{kein json";
  EXPECT_THROW(read_ocr_seed_decisions(path), std::runtime_error);

  // A reviewer's row wins over the seed; the other entries are added once.
  con.execute(
      "INSERT INTO ocr_profile_decisions (profile_key, left_fragment, right_fragment, decision, note, updated_at) "
      "VALUES ('p1', 'haus', 'halt', 'join', 'Prüfer', ?)",
      {STAMP});
  // Three seeds go in, but p1 haus/halt is already held by the reviewer's row, so two are added.
  // The repeat finds all three pairs and adds none.
  EXPECT_EQ(import_ocr_seed_decisions(con, seeds), 2);
  EXPECT_EQ(import_ocr_seed_decisions(con, seeds), 0);
  auto row = con.query_one("SELECT decision, note FROM ocr_profile_decisions WHERE profile_key = 'p1' AND "
                           "left_fragment = 'haus' AND right_fragment = 'halt'");
  EXPECT_EQ(row->str("decision"), "join");
  EXPECT_EQ(row->str("note"), "Prüfer");
}

TEST_F(OcrStore, OneDocumentStoredWithOriginalKeysAndFullTextRow) {
  add_document(1, std::string(HAUSHALT_TEXT));
  auto result = normalize_document_by_id(con, 1, project.root(), STAMP);
  ASSERT_TRUE(result);
  con.commit();
  // Joining removes the hyphen and the line break, so three lines become one. The trailing newline
  // stays.
  EXPECT_EQ(result->text, "Der Verwaltungsausschuss berät den Haushalt.\n");
  EXPECT_EQ(text_of(1), result->text);
  EXPECT_EQ(con.scalar_text("SELECT text_extracted_at FROM documents WHERE id = 1").value_or(""), STAMP);

  Row row = normalization(1);
  // The column holds a zlib stream of the text as it was before joining. std::get throws if the
  // value is of any type other than Blob.
  EXPECT_EQ(inflate_all(std::get<quorvia::portal::Blob>(row["original_text_zlib"]).bytes), HAUSHALT_TEXT);
  // The hash covers the uncompressed original, not the stored blob, so it does not depend on how
  // zlib packs the bytes.
  EXPECT_EQ(row.str("original_text_hash"), qt::sha256_hex(HAUSHALT_TEXT));
  EXPECT_EQ(row.str("normalized_text_hash"), qt::sha256_hex(result->text));
  EXPECT_EQ(row.str("document_sha256"), "sha");
  EXPECT_EQ(row.str("dictionary_version"), DICTIONARY_VERSION);
  EXPECT_EQ(row.str("profile_key"), "pdf-standard");
  // Two versions in one string: the profiles version before the colon, 1 here where no profiles
  // file was written, and the rule version after it. A profiles file with version 2 gives "2:6".
  EXPECT_EQ(row.str("profile_version"), "1:6");
  EXPECT_EQ(row.int_or("joined_count"), 2);
  EXPECT_EQ(row.int_or("unresolved_count"), 0);
  EXPECT_EQ(original_document_text(con, 1), HAUSHALT_TEXT);

  const auto occurrences = con.query(
      "SELECT occurrence_key, line_no, original_fragment, joined_word, decision, reason, processed_at "
      "FROM ocr_hyphenation_occurrences WHERE document_id = 1 ORDER BY id");
  ASSERT_EQ(occurrences.size(), 2u);
  EXPECT_EQ(occurrences[1].str("occurrence_key"), qt::sha256_hex("1|2|2|Haus-\nhalt"));
  EXPECT_EQ(occurrences[1].int_or("line_no"), 2);
  EXPECT_EQ(occurrences[0].str("joined_word"), "Verwaltungsausschuss");
  EXPECT_EQ(occurrences[0].str("decision"), "joined");
  EXPECT_EQ(occurrences[0].str("processed_at"), STAMP);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_fts WHERE document_fts MATCH 'Verwaltungsausschuss'"), 1);
  // MATCH looks for whole tokens. The first half of the broken word would be a token of its own if
  // the unjoined text had been indexed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_fts WHERE document_fts MATCH 'Verwaltungs'"), 0);

  // Unchanged: nothing to do and nothing written.
  EXPECT_FALSE(normalize_document_by_id(con, 1, project.root(), LATER));
  EXPECT_EQ(normalization(1).str("processed_at"), STAMP);
  // Forced: again from the stored original, not from the already normalised text.
  auto forced = normalize_document_by_id(con, 1, project.root(), LATER, true);
  ASSERT_TRUE(forced);
  // Two places are found again only because the stored original is read: the current text has no
  // broken words left and would give none.
  EXPECT_EQ(forced->occurrences.size(), 2u);
  EXPECT_EQ(normalization(1).str("processed_at"), LATER);
  EXPECT_EQ(normalization(1).str("original_text_hash"), qt::sha256_hex(HAUSHALT_TEXT));

  // A new file: the fresh text replaces the original and every occurrence row.
  con.execute("UPDATE documents SET sha256 = 'neu', text = 'Die Sport-\nhalle.' WHERE id = 1");
  // The last argument hands over the newly extracted text. It becomes the new stored original, and
  // the two earlier occurrence rows make way for the single one of this text.
  auto fresh = normalize_document_by_id(con, 1, project.root(), LATER, true, std::string("Die Sport-\nhalle."));
  ASSERT_TRUE(fresh);
  con.commit();
  EXPECT_EQ(text_of(1), "Die Sporthalle.");
  EXPECT_EQ(original_document_text(con, 1), "Die Sport-\nhalle.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_hyphenation_occurrences WHERE document_id = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_fts WHERE document_fts MATCH 'Verwaltungsausschuss'"), 0);
}

TEST_F(OcrStore, OddDocumentsAndADamagedOriginal) {
  add_document(1, std::string("Die Sport-\nhalle."), "HTML/TOP");
  add_document(2, std::nullopt);
  add_document(3, std::string("Die Sport-\nhalle."), "builtin", "active", std::nullopt);
  // A document with this text_status and an id that does not exist end alike: an empty result, no
  // normalisation row and an untouched text.
  EXPECT_FALSE(normalize_document_by_id(con, 1, project.root(), STAMP));
  EXPECT_FALSE(normalize_document_by_id(con, 99, project.root(), STAMP));
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_text_normalizations WHERE document_id IN (1, 99)"), 0);
  EXPECT_EQ(text_of(1), "Die Sport-\nhalle.");
  // Without a normalisation row the document's current text serves as the original, and an unknown
  // id yields an empty string.
  EXPECT_EQ(original_document_text(con, 1), "Die Sport-\nhalle.");
  EXPECT_EQ(original_document_text(con, 99), "");

  // Called for one document, a NULL text is handled as empty text and still gets a row. The bulk
  // pass, by contrast, leaves out documents whose text is NULL or empty.
  auto empty = normalize_document_by_id(con, 2, project.root(), STAMP);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(normalization(2).str("original_text_hash"), qt::sha256_hex(""));

  // Missing sha256 on both sides counts as equal: the second call skips.
  ASSERT_TRUE(normalize_document_by_id(con, 3, project.root(), STAMP));
  EXPECT_FALSE(normalize_document_by_id(con, 3, project.root(), LATER));

  // A damaged original gives way to the current text; reading it fails.
  con.execute("UPDATE document_text_normalizations SET original_text_zlib = X'00112233' WHERE document_id = 3");
  con.execute("UPDATE documents SET text = 'Die Schwimm-\nhalle.' WHERE id = 3");
  con.commit();
  auto redone = normalize_document_by_id(con, 3, project.root(), LATER, true);
  ASSERT_TRUE(redone);
  EXPECT_EQ(redone->text, "Die Schwimmhalle.");
  EXPECT_EQ(original_document_text(con, 3), "Die Schwimm-\nhalle.");
  con.execute("UPDATE document_text_normalizations SET original_text_zlib = X'00112233' WHERE document_id = 3");
  con.commit();
  // Reading does not fall back to the current text as the forced run does; otherwise a caller
  // could take normalised text for the original.
  EXPECT_THROW(original_document_text(con, 3), std::runtime_error);
}

TEST_F(OcrStore, NewProfilesVersionMakesEveryRowStale) {
  for (long long id = 1; id <= 3; ++id) add_document(id, std::string(HAUSHALT_TEXT));
  auto first = refresh_document_normalizations(con, project.root(), STAMP);
  EXPECT_EQ(first.processed, 3);
  write_profiles(R"({"version": 2, "profiles": []})");
  auto second = refresh_document_normalizations(con, project.root(), LATER);
  EXPECT_EQ(second.processed, 3);
  // Checks version and stamp together: a row that was merely relabelled would keep its old
  // processed_at and not be counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_text_normalizations WHERE profile_version = '2:6' AND "
                  "processed_at = '" + std::string(LATER) + "'"),
            3);
  // Word lists changed without a new version: nothing is stale.
  write_profiles(R"({"version": 2, "profiles": [{"key": "pdf-standard", "hosts": ["*"],
                     "rejected_words": ["haushalt"]}]})");
  // Staleness rests on the version string, not on the content of the file. The new list rejects a
  // word that all three documents contain, yet "2:6" still matches and the rows stay as they are.
  EXPECT_EQ(refresh_document_normalizations(con, project.root(), STAMP).processed, 0);
}

TEST_F(OcrStore, BulkPassLimitProgressSkipsAndForce) {
  // Twelve eligible documents between ineligible ones.
  for (long long id = 1; id <= 12; ++id) add_document(id * 10, std::string(HAUSHALT_TEXT));
  add_document(5, std::string(HAUSHALT_TEXT), "pdftotext", "deleted");
  add_document(15, std::string(HAUSHALT_TEXT), "text");
  add_document(25, std::string(""));
  add_document(35, std::nullopt);

  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> calls;
  auto progress = [&calls](std::int64_t current, std::int64_t total, const std::string& message) {
    calls.emplace_back(current, total, message);
  };
  // The limit counts eligible documents only. Had the ineligible ones used it up, the pass would
  // have ended before id 100.
  auto counts = refresh_document_normalizations(con, project.root(), STAMP, false, 10, progress);
  EXPECT_EQ(counts.documents, 10);
  EXPECT_EQ(counts.processed, 10);
  EXPECT_EQ(counts.skipped, 0);
  EXPECT_EQ(counts.joined, 20);
  EXPECT_EQ(counts.unresolved, 0);
  using Call = std::tuple<std::int64_t, std::int64_t, std::string>;
  // The total is already 10 and not 12 in the first call, so the limit is applied before loading
  // is reported. After that the first and the last document are reported, not those between them.
  EXPECT_EQ(calls, (std::vector<Call>{{0, 10, "OCR-Wörterbuch und Quellenprofile werden geladen."},
                                      {1, 10, "PDF-Texte: 1 von 10; verbunden 2; ungeklärt 0."},
                                      {10, 10, "PDF-Texte: 10 von 10; verbunden 20; ungeklärt 0."}}));
  EXPECT_EQ(con.scalar_text("SELECT GROUP_CONCAT(document_id) FROM (SELECT document_id FROM "
                            "document_text_normalizations ORDER BY document_id)")
                .value_or(""),
            "10,20,30,40,50,60,70,80,90,100");
  // The pass commits its own work and leaves no transaction open for the caller.
  EXPECT_FALSE(con.in_transaction());

  // The limit cuts the list before staleness is checked. A second limited call therefore meets the
  // same ten documents and skips them; it does not move on to 110 and 120.
  auto again = refresh_document_normalizations(con, project.root(), LATER, false, 10);
  EXPECT_EQ(again.processed, 0);
  EXPECT_EQ(again.skipped, 10);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_text_normalizations WHERE processed_at = '" + std::string(STAMP) +
                  "'"),
            10);

  const std::string before = text_of(10);
  auto forced = refresh_document_normalizations(con, project.root(), LATER, true);
  EXPECT_EQ(forced.documents, 12);
  EXPECT_EQ(forced.processed, 12);
  // Forcing a document again leaves its text unchanged, because each run starts from the stored
  // original.
  EXPECT_EQ(text_of(10), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_hyphenation_occurrences WHERE occurrence_key = ''"), 0);
  // Twelve documents with two places each make 24 keys. All share one text, so they differ only
  // through the document id.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT occurrence_key) FROM ocr_hyphenation_occurrences"), 24);

  // Nothing eligible: the pass still loads and reports against a total of 1.
  calls.clear();
  con.execute("UPDATE documents SET status = 'deleted'");
  con.commit();
  EXPECT_EQ(refresh_document_normalizations(con, project.root(), STAMP, false, 0, progress).documents, 0);
  EXPECT_EQ(calls, (std::vector<Call>{{0, 1, "OCR-Wörterbuch und Quellenprofile werden geladen."}}));
}

// A row from an older rule version takes one of two paths. If no later rule can affect its
// document, only profile_version is raised and processed_at stays; otherwise the document is
// normalised again and gets the new stamp.
TEST_F(OcrStore, OlderRuleVersionsAdvanceUnlessARuleCanChangeTheResult) {
  struct Case {
    const char* name;
    std::string text;
    std::string version;
    bool renormalised;
  };
  const std::vector<Case> cases = {
      {"':4' without a page-number place reaches ':6'", "Der Haus-\nhalt.", "1:4", false},
      {"':4' with a page-number place", "Der Haus-\n12\nhalt.", "1:4", true},
      {"':3' without joined internal capitals reaches ':6'", "Der Haus-\nhalt.", "1:3", false},
      {"':3' with a joined word holding a capital", "Die Kita-\nGebühren.", "1:3", true},
      {"':5' with a capitalised continuation", "Die Kita-\nGebühren.", "1:5", true},
      {"':5' without one", "Der Haus-\nhalt.", "1:5", false},
  };
  long long id = 0;
  for (const Case& c : cases) add_document(++id, c.text);
  // All six documents first go through the current rules; the updates below then set the rows back
  // to the older state each case describes. Document ids follow the order of the cases, starting
  // at 1.
  ASSERT_EQ(refresh_document_normalizations(con, project.root(), STAMP).processed, id);
  id = 0;
  for (const Case& c : cases) {
    con.execute("UPDATE document_text_normalizations SET profile_version = ? WHERE document_id = ?",
                {c.version, ++id});
  }
  // A joined word with internal capitals, as the rules before the capitals rule wrote it;
  // the page-number place as the rules before the page-number rule left it.
  con.execute("UPDATE ocr_hyphenation_occurrences SET decision = 'joined' WHERE document_id = 4");
  con.execute("UPDATE documents SET text = 'Der Haus-\n12\nhalt.' WHERE id = 2");
  con.commit();

  auto counts = refresh_document_normalizations(con, project.root(), LATER);
  id = 0;
  std::int64_t expected_processed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    expected_processed += c.renormalised ? 1 : 0;
    // Both paths end at the current version, so this line alone cannot tell them apart;
    // processed_at in the next one does.
    EXPECT_EQ(normalization(id).str("profile_version"), "1:6");
    EXPECT_EQ(normalization(id).str("processed_at"), c.renormalised ? LATER : STAMP);
  }
  // Advanced rows do not count as processed: cases 2, 4 and 5 are normalised again, which makes 3.
  EXPECT_EQ(counts.processed, expected_processed);
}

TEST_F(OcrStore, FailureHalfWayKeepsEarlierDocumentsCommitted) {
  for (long long id = 1; id <= 3; ++id) add_document(id, std::string(HAUSHALT_TEXT));
  write_profiles(R"({"version": "1", "profiles": []})");
  // The callback damages the profiles file as soon as the first document is reported. The pass
  // reads that file again afterwards, so it fails with document 1 done and documents 2 and 3 open.
  auto break_profiles = [this](std::int64_t current, std::int64_t, const std::string&) {
    if (current == 1) write_profiles("{kaputt");
  };
  // A limit of 0 means no limit, not zero documents.
  EXPECT_THROW(refresh_document_normalizations(con, project.root(), STAMP, false, 0, break_profiles),
               std::exception);
  con.rollback();
  // A second connection sees committed data only, so its counts show what really survived the
  // failure.
  Connection other(quorvia::portal::DB_PATH(), 5.0);
  EXPECT_EQ(other.scalar_int("SELECT COUNT(*) FROM document_text_normalizations").value_or(-1), 1);
  // Only normalised text matches: in the raw text a hyphen and a line break stand between "Haus"
  // and "halt".
  EXPECT_EQ(other.scalar_int("SELECT COUNT(*) FROM documents WHERE text LIKE '%Haushalt%'").value_or(-1), 1);
}

namespace {

// Every row a normalisation writes, as text, in a fixed order.
std::vector<std::string> normalisation_rows(Connection& con) {
  std::vector<std::string> rows;
  auto add = [&](const std::string& sql) {
    for (const Row& row : con.query(sql)) {
      std::string line;
      // NULL gets its own marker, so it differs from an empty string when two runs are compared.
      for (std::size_t i = 0; i < row.size(); ++i) line += row.str_at(i, "<NULL>") + "|";
      rows.push_back(line);
    }
  };
  add("SELECT id, text, text_extracted_at FROM documents ORDER BY id");
  // hex() turns the compressed original into plain text, so that it can be compared byte for byte
  // like the other columns.
  add("SELECT document_id, document_sha256, hex(original_text_zlib), original_text_hash, normalized_text_hash, "
      "dictionary_version, profile_key, profile_version, joined_count, unresolved_count, processed_at "
      "FROM document_text_normalizations ORDER BY document_id");
  add("SELECT * FROM ocr_hyphenation_occurrences ORDER BY id");
  add("SELECT rowid, title, filename, text FROM document_fts ORDER BY rowid");
  return rows;
}

}  // namespace

TEST_F(OcrStore, BulkPassWritesWhatOneDocumentAtATimeWritesAndStopsAtAFailingWrite) {
  // Enough documents for several commits, texts of different lengths and places.
  auto text_for = [](long long id) {
    return std::string(id % 3 == 0 ? "Vorwort\n" : "") + HAUSHALT_TEXT + (id % 5 == 0 ? "Der Bau-\nplan.\n" : "");
  };
  for (long long id = 1; id <= 60; ++id) add_document(id, text_for(id));
  auto reset = [&] {
    for (long long id = 1; id <= 60; ++id) {
      con.execute("UPDATE documents SET text = ?, text_extracted_at = NULL WHERE id = ?", {text_for(id), id});
    }
    con.execute("DELETE FROM document_text_normalizations");
    con.execute("DELETE FROM ocr_hyphenation_occurrences");
    con.execute("DELETE FROM document_fts");
    // SQLite keeps the highest AUTOINCREMENT id here even after all rows are deleted. Without this
    // line the second run would number its occurrence rows onwards, and the comparison, which
    // includes the ids, would fail.
    con.execute("DELETE FROM sqlite_sequence WHERE name = 'ocr_hyphenation_occurrences'");
    con.commit();
  };

  auto rows_before_40 = [](Connection& db) {
    std::vector<std::string> rows;
    for (const Row& row : db.query("SELECT * FROM ocr_hyphenation_occurrences WHERE document_id < 40 ORDER BY id")) {
      std::string line;  // in id order, without the ids: the row of document 999 takes the first
      for (std::size_t i = 1; i < row.size(); ++i) line += row.str_at(i, "<NULL>") + "|";
      rows.push_back(line);
    }
    return rows;
  };
  // Both runs use the same STAMP, as the compared rows contain the time columns.
  EXPECT_EQ(refresh_document_normalizations(con, project.root(), STAMP).processed, 60);
  const std::vector<std::string> bulk = normalisation_rows(con);
  const std::vector<std::string> bulk_before_40 = rows_before_40(con);
  reset();
  for (long long id = 1; id <= 60; ++id) ASSERT_TRUE(normalize_document_by_id(con, id, project.root(), STAMP));
  con.commit();
  EXPECT_EQ(normalisation_rows(con), bulk);

  // A write that fails half-way through a stretch: the key of document 40's first
  // place is taken by a row of a document outside the pass.
  reset();
  // Being deleted keeps document 999 out of the pass, so its occurrence row is not cleared before
  // document 40 is reached.
  add_document(999, std::string(HAUSHALT_TEXT), "pdftotext", "deleted");
  con.execute(
      "INSERT INTO ocr_hyphenation_occurrences (occurrence_key, document_id, line_no, original_fragment, "
      "left_fragment, right_fragment, joined_word, decision, reason, profile_key, processed_at) "
      "VALUES (?, 999, 1, 'x', 'x', 'x', 'xx', 'joined', 'x', 'pdf-standard', ?)",
      {qt::sha256_hex("40|1|1|Verwaltungs-\nausschuss"), STAMP});
  con.commit();
  EXPECT_THROW(refresh_document_normalizations(con, project.root(), STAMP), std::exception);
  con.rollback();
  Connection other(quorvia::portal::DB_PATH(), 5.0);
  // Lowest id, highest id and count in one string: "1-39:39" shows an unbroken run up to the
  // document before the failing one.
  EXPECT_EQ(other.scalar_text("SELECT MIN(document_id) || '-' || MAX(document_id) || ':' || COUNT(*) "
                              "FROM document_text_normalizations")
                .value_or(""),
            "1-39:39");
  // Documents 26 to 39 share the stretch of the failing one and are kept as they were written.
  EXPECT_EQ(rows_before_40(other), bulk_before_40);
  // Ids 40 to 60 are 21 documents. Document 40 is among them, so nothing of its half-finished
  // write remains.
  EXPECT_EQ(other.scalar_int("SELECT COUNT(*) FROM documents WHERE id BETWEEN 40 AND 60 AND text_extracted_at IS NULL")
                .value_or(-1),
            21);
  EXPECT_EQ(
      other.scalar_int("SELECT COUNT(*) FROM ocr_hyphenation_occurrences WHERE document_id BETWEEN 40 AND 60")
          .value_or(-1),
      0);
}

TEST_F(OcrStore, ForcedPassKeepsAMatchingFullTextRowAndMendsAStaleOne) {
  add_document(1, std::string(HAUSHALT_TEXT));
  add_document(2, std::string(HAUSHALT_TEXT));
  ASSERT_EQ(refresh_document_normalizations(con, project.root(), STAMP).processed, 2);
  // Document 2's full-text row no longer holds its text; its text itself is current.
  quorvia::portal::write_document_fts(con, 2, "Vorlage 2", "vorlage_2.pdf", "veraltet");
  con.commit();

  EXPECT_EQ(refresh_document_normalizations(con, project.root(), LATER, true).processed, 2);
  for (long long id : {1LL, 2LL}) {
    // The rowid of a full-text row is the document id, which is how the two tables are matched.
    EXPECT_EQ(con.scalar_text("SELECT text FROM document_fts WHERE rowid = ?", {id}).value_or(""), text_of(id));
    EXPECT_EQ(con.scalar_text("SELECT title || '|' || filename FROM document_fts WHERE rowid = ?", {id}).value_or(""),
              "Vorlage " + std::to_string(id) + "|vorlage_" + std::to_string(id) + ".pdf");
  }
  // The inner query sorts the rowids before GROUP_CONCAT joins them, so the string can be compared
  // directly.
  EXPECT_EQ(con.scalar_text("SELECT GROUP_CONCAT(rowid) FROM (SELECT rowid FROM document_fts "
                            "WHERE document_fts MATCH 'Verwaltungsausschuss' ORDER BY rowid)")
                .value_or(""),
            "1,2");
  // Searches the index itself: a leftover entry for the old word would still match here even
  // though the stored text reads correctly.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_fts WHERE document_fts MATCH 'veraltet'"), 0);
  // A forced run renews text_extracted_at even where the text comes out the same.
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE text_extracted_at = '" + std::string(LATER) + "'"), 2);
}
