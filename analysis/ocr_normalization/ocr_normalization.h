// Line-end hyphen normalisation of document texts, its store and the reviewer decisions.
// The normaliser half joins words that a PDF page divided at a line end, decides
// each place by reviewer decisions, source profiles, the German Hunspell
// dictionary and a compound analysis, and records every place it examined; it
// never touches the database and its caches belong to the process. The store half
// keeps the first extracted text, the occurrences and the reviewer decisions in
// the project database and re-normalises documents when they have gone stale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/common/progress.h"

namespace quorvia::portal { class Connection; }
namespace quorvia::text { class Regex; }

namespace quorvia::analysis {

// --- constants of the normaliser ---
// Tag of the dictionary release shipped with the program; stored with every normalisation.
inline constexpr std::string_view DICTIONARY_VERSION = "libreoffice-de_DE_frami-20260716-4ca3c958";
// Version of the rules; the second half of every profile version.
inline constexpr std::string_view NORMALIZER_VERSION = "6";
// The letters that hyphen fragments may consist of.
inline constexpr std::string_view LETTER_CLASS = "A-Za-zÄÖÜäöüß";
// Linking elements allowed between the parts of a compound, tried in this order.
inline constexpr std::array<std::string_view, 6> CONNECTORS = {"", "s", "es", "n", "en", "er"};
// Continuations that are words of their own.
inline constexpr std::array<std::string_view, 13> NON_CONTINUATION_WORDS = {
    "als", "bzw", "der", "die", "und", "vom", "von", "zum", "zur", "aber", "oder", "sowie", "beziehungsweise"};

// Pattern texts and their compiled forms (compiled once, shared by all threads).
extern const std::string_view LINE_END_HYPHEN_PATTERN;
extern const std::string_view PAGE_NUMBER_HYPHEN_PATTERN;
// Finds a line-end hyphen (an optional page-number line may sit between the fragments).
const text::Regex& LINE_END_HYPHEN_RE();
// Finds a line-end hyphen with a page-number line between the fragments.
const text::Regex& PAGE_NUMBER_HYPHEN_RE();

// Relative paths of the normaliser's resources.
inline constexpr std::string_view OCR_PROFILES_PATH = "config/ocr_profiles.json";
// The dictionary's common path without extension (".aff" and ".dic" beside each other).
inline constexpr std::string_view OCR_DICTIONARY_PATH = "assets/dictionaries/de_DE_frami";

// Decisions of a place.
inline constexpr std::string_view DECISION_JOINED = "joined";
inline constexpr std::string_view DECISION_HYPHENATED = "hyphenated";
inline constexpr std::string_view DECISION_UNRESOLVED = "unresolved";

// --- records ---
struct OcrProfile {
  std::string key;
  std::string label;
  bool join_line_end_hyphens = true;
  bool allow_compounds = true;
  std::set<std::string> accepted_words;  // case-folded
  std::set<std::string> rejected_words;  // case-folded
  std::string version;                   // "<file version>:<NORMALIZER_VERSION>"
};

// One examined line-end hyphen.
struct HyphenOccurrence {
  long long line_no = 0;          // 1-based line of the text on which the match begins
  std::string original_fragment;  // the whole matched text, line feed and page-number line included
  std::string left_fragment;      // as found, case kept
  std::string right_fragment;
  std::string joined_word;        // left followed by right
  std::string decision;           // "joined", "hyphenated" or "unresolved"
  std::string reason;             // German reason
  std::string context;            // 120 characters either side, white space collapsed
  std::string profile_key;
};

struct NormalizationResult {
  std::string text;
  OcrProfile profile;
  std::vector<HyphenOccurrence> occurrences;  // in text order

  std::size_t joined_count() const;
  std::size_t unresolved_count() const;
};

// Reviewer decisions of one profile: (case-folded left, case-folded right) -> "join" or "keep".
using ProfileDecisions = std::map<std::pair<std::string, std::string>, std::string>;

// A loaded Hunspell dictionary. Lookups are serialised: one engine handle is not
// safe for concurrent calls.
class HunspellDictionary {
 public:
  // Loads `<base>.aff` and `<base>.dic`; missing files raise the German error
  // "Das deutsche OCR-Wörterbuch fehlt: <base>".
  explicit HunspellDictionary(const std::filesystem::path& base);
  ~HunspellDictionary();
  HunspellDictionary(const HunspellDictionary&) = delete;
  HunspellDictionary& operator=(const HunspellDictionary&) = delete;

  // Hunspell's spelling check of one UTF-8 word (converted to the dictionary's
  // ISO-8859-1); a word with a character outside that set is not in the dictionary.
  bool spell(std::string_view word_utf8) const;
  const std::filesystem::path& base() const { return base_; }

 private:
  struct Impl;
  std::filesystem::path base_;
  std::unique_ptr<Impl> impl_;
};

// --- resource lookup ---
// Candidates in order: under the project root (when given), under the program's
// resource folder, under the folder of the normaliser's own installed files.
std::vector<std::filesystem::path> resource_candidates(const std::filesystem::path& relative,
                                                       const std::optional<std::filesystem::path>& project_root);
// The first candidate that exists, else the first candidate as it is.
std::filesystem::path resolve_resource_path(const std::filesystem::path& relative,
                                            const std::optional<std::filesystem::path>& project_root);

// --- interfaces ---
// The OCR profile for a document; reads and parses the profiles file at every call.
OcrProfile select_profile(std::string_view source_url = {}, std::string_view text_status = "builtin",
                          const std::optional<std::filesystem::path>& project_root = std::nullopt);

// The loaded dictionary (process-wide cache). Missing files raise
// "Das deutsche OCR-Wörterbuch fehlt: " with the dictionary's path without extension.
std::shared_ptr<const HunspellDictionary> dictionary(
    const std::optional<std::filesystem::path>& project_root = std::nullopt);
// The same for a dictionary's common path without extension.
std::shared_ptr<const HunspellDictionary> load_dictionary(const std::filesystem::path& base);

// (accepted, German reason) for a joined word under a profile.
std::pair<bool, std::string> validate_joined_word(std::string_view word, const OcrProfile& profile,
                                                  const std::optional<std::filesystem::path>& project_root = std::nullopt);

// Simple word check: the word, its case-folded form or its capitalised form is in the dictionary.
bool is_dictionary_word(std::string_view word, const std::optional<std::filesystem::path>& project_root = std::nullopt);
// Compound check: two to four dictionary words with optional linking elements (8 to 80 characters).
bool is_compound_word(std::string_view word, const std::optional<std::filesystem::path>& project_root = std::nullopt);

// Normalises one extracted PDF text.
NormalizationResult normalize_pdf_text(std::string_view text, std::string_view source_url = {},
                                       std::string_view text_status = "builtin",
                                       const std::optional<std::filesystem::path>& project_root = std::nullopt,
                                       const ProfileDecisions& profile_decisions = {});

// --- the normalisation store ---
// Decisions shipped with the program; looked up in the program's resource folders only.
inline constexpr std::string_view OCR_DECISION_SEED_PATH = "config/ocr_hyphenation_seed.json";

// Creates the OCR tables and indexes when missing (commits an open transaction
// first), then imports the shipped seed decisions.
void ensure_ocr_schema(portal::Connection& con);
// Adds the shipped seed decisions whose (profile, left, right) is not stored yet;
// existing rows are never changed. Returns the number of rows added.
std::int64_t import_ocr_seed_decisions(portal::Connection& con);

// One decision of a seed file, fragments case-folded, fallbacks filled in.
struct OcrSeedDecision {
  std::string profile_key;
  std::string left_fragment;
  std::string right_fragment;
  std::string decision;  // "join" or "keep"
  std::string note;
  std::string updated_at;
};
// The entries of a seed file that the import takes (blank keys and unknown decisions
// dropped); a missing file holds none, one that is no JSON raises the parse error.
std::vector<OcrSeedDecision> read_ocr_seed_decisions(const std::filesystem::path& path);
// The import of a given list, for the shipped one read once per process.
std::int64_t import_ocr_seed_decisions(portal::Connection& con, const std::vector<OcrSeedDecision>& seeds);

// Normalises one stored document's text and stores the result; nothing when the
// document is no extracted PDF text or nothing needed doing. Leaves every write to the
// caller's commit (the schema step commits only on a database it must still set up).
std::optional<NormalizationResult> normalize_document_by_id(
    portal::Connection& con, long long document_id, const std::filesystem::path& project_root,
    const std::string& processed_at, bool force = false,
    const std::optional<std::string>& explicit_original = std::nullopt);

struct NormalizationRefreshCounts {
  std::int64_t documents = 0;  // selected
  std::int64_t processed = 0;
  std::int64_t skipped = 0;
  std::int64_t joined = 0;
  std::int64_t unresolved = 0;
};

// The bulk pass over every active document with extracted PDF text, in id order;
// `limit` > 0 keeps the lowest ids only. An empty `processed_at` means now.
// Commits every 25 documents and at the end; a failure ends the pass with what
// earlier documents wrote kept.
NormalizationRefreshCounts refresh_document_normalizations(portal::Connection& con,
                                                           const std::filesystem::path& project_root,
                                                           const std::string& processed_at = {}, bool force = false,
                                                           std::int64_t limit = 0,
                                                           const portal::Progress& progress = {});

// The text of a document as first extracted: the stored original when the document
// was normalised (a damaged original raises an error), else its current text, else "".
std::string original_document_text(portal::Connection& con, long long document_id);

// --- reviewer decisions and the reprocess queue ---
inline constexpr std::string_view DECISION_JOIN = "join";
inline constexpr std::string_view DECISION_KEEP = "keep";

struct HyphenationDecisionCounts {
  std::int64_t exceptions = 0;        // fragment pairs written
  std::int64_t documents = 0;         // documents normalised again at once
  std::int64_t queued_documents = 0;
  std::int64_t occurrences = 0;       // (profile, fragments, document) combinations found
};

struct HyphenationRevertCounts {
  std::int64_t history_id = 0;  // the new history row
  std::int64_t exceptions = 0;
  std::int64_t documents = 0;
  std::int64_t queued_documents = 0;
  std::int64_t occurrences = 0;
};

struct ReprocessQueueCounts {
  std::int64_t queued = 0;  // rows selected
  std::int64_t processed = 0;
  std::int64_t failed = 0;
};

// Stores a reviewer decision ("join" or "keep") for every profile and fragment pair
// under which `joined_word` occurs, queues the affected documents and records the
// change in the history. German user errors for bad input; no commit.
HyphenationDecisionCounts save_hyphenation_decision(portal::Connection& con, std::string_view joined_word,
                                                    std::string_view decision, const std::string& processed_at);
// Takes back the change of one history row (only the current one of its word). No commit.
HyphenationRevertCounts revert_hyphenation_decision(portal::Connection& con, std::int64_t history_id,
                                                    const std::string& processed_at);
// Normalises pending queued documents again, oldest request first; one document's
// failure is stored in its row and does not stop the call. Commits after each step.
// `document_ids` restricts the selection (an empty list selects nothing).
ReprocessQueueCounts process_hyphenation_reprocess_queue(
    portal::Connection& con, const std::filesystem::path& project_root, const std::string& processed_at,
    std::int64_t limit = 0, const std::optional<std::vector<std::int64_t>>& document_ids = std::nullopt,
    const portal::Progress& progress = {});
// Saves a decision and at once normalises the documents in which the word occurs.
HyphenationDecisionCounts apply_hyphenation_decision(portal::Connection& con,
                                                     const std::filesystem::path& project_root,
                                                     std::string_view joined_word, std::string_view decision,
                                                     const std::string& processed_at);

}  // namespace quorvia::analysis
