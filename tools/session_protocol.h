// Text renderers of the local session page: the minutes of a session become an overview,
// an agenda list and one block per agenda topic; submission and agenda texts become
// paragraphs, label headings and lists; the participants block comes from the attendance
// rows or the minutes. The stable jump targets for votes and findings are carried through
// the rendering as plain tokens and restored afterwards. Pure functions: no database,
// no files, no state; the page itself is assembled by session_page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::tools {

// A finding of the logical checks as the page uses it.
struct PageProblem {
  std::string contradiction_key;
  std::string id;           // row id as text
  std::string document_id;  // as stored; may be empty or not a number
  std::string match_text;
  std::string summary;
};

struct AttendanceEntry {
  std::string group_name;
  std::string person_name;
  std::string person_url;
  std::string collaboration_type;
  std::string membership;
  std::string function;
};

struct SessionTexts {
  std::string session_date;  // ISO date as stored
  std::string committee;
  std::string raw_text;
};

struct ProtocolAgendaItem {
  long number = 0;
  std::string title;
  std::vector<std::string> meta_lines;
};

// --- text ---
std::string normalize_space(std::string_view value);
std::string clean_detail_text(std::string_view text, const SessionTexts& session);

// --- renderers ---
std::string readable_text_html(std::string_view text, std::size_t max_paragraph_chars = 520);
std::vector<std::string> protocol_source_lines(std::string_view text);
std::vector<ProtocolAgendaItem> protocol_agenda_items(const std::vector<std::string>& lines);
std::string render_protocol_content(const std::vector<std::string>& lines);
std::string logical_document_html(std::string_view text, bool flattened = false);
std::string protocol_heading_key(std::string_view value);
std::string structured_protocol_html(std::string_view text);

// Heading and detail of the participants block when there are no attendance rows.
std::pair<std::string, std::string> extract_participants(const SessionTexts& session,
                                                         const std::vector<std::string>& protocol_texts);
std::string render_participants(const std::vector<AttendanceEntry>& rows, const SessionTexts& session,
                                const std::vector<std::string>& protocol_texts);

// --- anchors ---
std::string mark_vote_occurrences(std::string_view text, std::string_view document_id);
std::string restore_vote_anchors(std::string_view html, std::string_view document_id);
std::string problem_target_id(const PageProblem& problem);
// Raw character position of a problem's match text in `text` (exact, else word windows).
std::optional<std::size_t> problem_raw_position(std::string_view text, std::string_view match_text);
std::string mark_problem_occurrences(std::string_view text, const std::vector<PageProblem>& problems);
std::string restore_problem_anchors(std::string_view html);
std::string render_vote_fundstellen(std::string_view protocol_text, std::string_view document_id,
                                    std::string_view rendered_protocol = {});
std::string render_problem_fundstellen(std::string_view source_text, const std::vector<PageProblem>& problems,
                                       std::string_view rendered_source);

// The minutes pipeline for one protocol document and its problems: rendered minutes,
// then the problem finding list, then the vote finding list. Votes are counted on the
// unmarked text so their numbers equal the stored vote_index.
std::string render_protocol_document(std::string_view stored_text, std::string_view document_id,
                                     const std::vector<PageProblem>& problems);
// The TOP-text pipeline: with a content document its text with problem anchors and finding
// list; without one the cleaned portal text, flattened, without anchors.
std::string render_agenda_text(const std::optional<std::string>& content_text,
                               const std::vector<PageProblem>& content_problems, std::string_view detail_text,
                               const SessionTexts& session);

}  // namespace quorvia::tools
