// Votes read from the stored minutes: the counts after each "Abstimmungsergebnis:"
// label, the attendance they are compared with, exclusions for bias, the agenda
// item and decision wording of each vote, and the rebuild of vote_results that
// keeps manual reviews and resolution tracking by vote key. The ordinal of a vote
// label is shared with the local session page through vote_label_positions; the
// reports on the extraction's quality live in quorvia_vote_quality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "portal/common/progress.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

// Count words in table order ("einer" included, "ein" deliberately not: it is
// far more often an article than a count).
extern const std::vector<std::pair<std::string, std::int64_t>> NUMBER_WORDS;
// One count: digits, a number word (longest first) or a single dash.
extern const std::string NUMBER_TOKEN;

struct VoteLabelPatterns {
  std::string yes;
  std::string no;
  std::string abstain;
};
extern const VoteLabelPatterns VOTE_LABELS;
// The three label patterns as one non-capturing group (yes, no, abstain).
extern const std::string ALL_LABELS;

struct AgendaItem {
  std::string top_no;
  std::string title;
};

struct VoteRecord {
  std::size_t vote_index = 0;  // 1-based ordinal of the label in the normalised text
  std::string context;         // the context block the counts are read from
  std::string evidence;
  std::string topic_full;
  std::string topic_core;
  std::string agenda_top;
  std::string decision_text;
  std::string eligibility_context;
  // The first 120 characters of the block as it starts 220 characters before the
  // label. The vote key uses this, not `context`, whose start also depends on the
  // previous vote's evidence; reviews thus keep their keys.
  std::string key_context;
};

// Where the n-th vote label of a document stands in the text as stored
// (documents.text): `start` and `end` are character (code point) offsets into that
// text, end exclusive. `ordinal` counts from 1 and equals vote_results.vote_index,
// so the session page places the element id "vote-<document id>-<ordinal>" at
// `start` and every link built from a vote row finds it.
struct VoteLabelPosition {
  std::size_t ordinal = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const VoteLabelPosition&) const = default;
};
std::vector<VoteLabelPosition> vote_label_positions(std::string_view stored_text);

// Soft hyphens and line-end hyphens joined, white space collapsed, ends trimmed.
std::string normalized_text(std::string_view text);
// Value of one count token: a dash is 0, digits their value, else NUMBER_WORDS.
std::optional<std::int64_t> number_value(std::string_view token);

std::vector<VoteRecord> vote_records(std::string_view text, const std::vector<AgendaItem>& agenda_items);

// The agenda item whose heading stands last in `search_text` (the case-folded
// normalised text before a label); nothing when no heading is found.
std::optional<AgendaItem> agenda_for_position(std::string_view search_text, const std::vector<AgendaItem>& agenda_items);
std::string clean_agenda_title(std::string_view title);
std::string topic_core(std::string_view title);  // at most 92 characters plus "…"

struct LabeledNumber {
  std::optional<std::int64_t> value;
  std::string source;  // "explicit", "empty" or "missing"
};
LabeledNumber extract_labeled_number(std::string_view text, std::string_view label_pattern);
std::optional<std::int64_t> extract_block_attendance(std::string_view block);

struct Exclusion {
  std::int64_t count = 0;
  std::string note;
};
Exclusion extract_exclusion(std::string_view text);

struct BlockAnalysis {
  std::optional<std::int64_t> yes;
  std::optional<std::int64_t> no;
  std::optional<std::int64_t> abstain;
  std::optional<std::int64_t> attendance;
  std::int64_t excluded = 0;
  std::optional<std::int64_t> eligible_attendance;
  std::string eligibility_note;
  std::optional<std::int64_t> vote_total;
  std::string status;
  std::string comparison;
  std::string confidence;
  std::string context;
  std::optional<std::int64_t> numbers_consistent;
  std::string plausibility_issue;
};
BlockAnalysis analyze_block(std::string_view block, std::optional<std::int64_t> attendance,
                            std::string_view eligibility_context = {});

// The votes of a text with the reading of each, as vote_records and analyze_block
// (record.context, attendance, record.eligibility_context) give them, for the
// rebuild: the blocks are read where they stand in the normalised text, so
// record.context and record.eligibility_context stay empty (analysis.context
// holds the part of the block that is stored).
struct AnalyzedVote {
  VoteRecord record;
  BlockAnalysis analysis;
};
std::vector<AnalyzedVote> analyzed_vote_records(std::string_view text, const std::vector<AgendaItem>& agenda_items,
                                                std::optional<std::int64_t> attendance);

// Voting members present at a session (active attendance rows); nothing for 0.
std::optional<std::int64_t> voting_attendance(portal::Connection& con, std::int64_t session_id);

std::string vote_key(std::int64_t session_id, std::int64_t document_id, std::size_t vote_index,
                     std::string_view key_context);

// Rebuilds vote_results from the stored minutes in one transaction and commits.
// Reviews and tracking rows of votes found again are kept; those of votes not
// found again are moved to vote_reviews_unmatched / resolution_tracking_unmatched.
// Returns the number of vote rows written.
std::int64_t refresh_vote_results(portal::Connection& con, const std::string& generated_at,
                                  const portal::Progress& progress = {});

// One column of a vote table or file: the row's field and its heading.
struct VoteColumn {
  std::string_view field;
  std::string_view heading;
};
// The vote export file (22 columns) and the quality sample (18 columns) show vote rows;
// both column lists come from one list of the vote-row fields.
enum class VoteTable { EXPORT, QUALITY_SAMPLE };
const std::vector<VoteColumn>& vote_columns(VoteTable table);
// CSV text (";", BOM, CR LF) of `rows` (records keyed by field name) under the headings.
std::string rows_csv(const std::vector<VoteColumn>& columns, const std::vector<nlohmann::ordered_json>& rows);

// Writes vote rows (records keyed by field name, as the vote query gives them) as
// the 22-column CSV file of the vote export; returns the number of rows written.
std::int64_t export_vote_rows(const std::filesystem::path& path, const std::vector<nlohmann::ordered_json>& rows);

}  // namespace quorvia::analysis
