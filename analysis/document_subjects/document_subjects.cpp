// The classifier of one document: subject candidates from the subject markers, the register pattern
// tables on the strong context (identity, agenda titles, candidates) with the text's beginning as a
// weak fallback, the subject title, the procedural stage and the source hash. Pure: no database access.
#include "analysis/document_subjects/document_subjects.h"

#include <array>
#include <span>
#include <unordered_set>

#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

using text::Regex;

// Upper bound, in characters, on how far into the text subject markers are looked for; a marker
// beyond it yields no candidate in classify_document.
constexpr std::size_t SUBJECT_SCAN_CHARS = 40000;
constexpr std::size_t WEAK_CONTEXT_CHARS = 3000;
// A stop heading is looked for only within this window after a marker. A heading at offset 900
// cuts the value there, and the value is then dropped if it is still longer than 700 once white
// space is collapsed. With no heading in the window the value is cut at 600, so it cannot exceed
// the maximum.
constexpr std::size_t SUBJECT_TAIL_CHARS = 1200;
constexpr std::size_t SUBJECT_NO_STOP_CHARS = 600;
constexpr std::size_t SUBJECT_MIN_CHARS = 8;
constexpr std::size_t SUBJECT_MAX_CHARS = 700;
constexpr std::u32string_view SUBJECT_STRIP_CHARS = U" -:;,.|";
// Looked up as plain substrings of the case-folded candidate, so entries must be lower case;
// "plan" also accepts "Bebauungsplan".
constexpr std::array<std::string_view, 7> SUBJECT_WORDS = {"plan",    "haushalt", "abschluss", "satzung",
                                                           "bilanz",  "finanz",   "wirtschaft"};

struct CompiledPattern {
  // Views into the constant pattern tables, whose string literals live for the whole program.
  std::string_view name;
  Regex regex;
};

// One register with its table compiled once per process.
struct Register {
  std::string_view category;
  std::vector<CompiledPattern> patterns;
};

// Keeps the table's order, which match_registers relies on to choose the subtype.
template <std::size_t N>
Register compile_register(std::string_view category, const std::array<SubjectPattern, N>& table) {
  Register reg{category, {}};
  reg.patterns.reserve(N);
  for (const auto& entry : table) reg.patterns.push_back({entry.name, Regex(entry.pattern, Regex::IGNORECASE)});
  return reg;
}

const std::array<Register, 3>& registers() {
  // Built on the first call; initialisation of a local static is thread-safe. The order here
  // becomes the order of the classifications in the result.
  static const std::array<Register, 3> regs = {
      compile_register(CATEGORY_PLANNING, PLANNING_PATTERNS),
      compile_register(CATEGORY_FINANCE, FINANCE_PATTERNS),
      compile_register(CATEGORY_STATUTES, STATUTE_PATTERNS),
  };
  return regs;
}

const Regex& excluded_re() {
  static const Regex re(EXCLUDED_DOCUMENT_RE, Regex::IGNORECASE);
  return re;
}
const Regex& marker_re() {
  static const Regex re(SUBJECT_MARKER_RE, Regex::IGNORECASE);
  return re;
}
const Regex& stop_re() {
  static const Regex re(SUBJECT_STOP_RE, Regex::IGNORECASE);
  return re;
}
const Regex& word_re() {
  static const Regex re(R"(\w+)");
  return re;
}
const Regex& context_split_re() {
  static const Regex re(R"([\r\n|]+)");
  return re;
}
const Regex& generic_piece_re() {
  // Used with fullmatch, so only a piece that is nothing but the generic word and up to two more
  // words is discarded: "Vorlage 12 neu" goes, "Vorlage zur Satzung Nord" stays.
  static const Regex re(R"((?:vorlage|anlage|dokument)(?:\s+\w+){0,2})", Regex::IGNORECASE);
  return re;
}
const Regex& final_stage_re() {
  static const Regex re(
      R"(\b(?:satzungsbeschluss|rechtskräftig|in\s+kraft|bekanntmachung|endfassung|genehmigte\s+fassung|abschließend\s+beschlossen|wurde\s+beschlossen)\b)",
      Regex::IGNORECASE);
  return re;
}
const Regex& draft_stage_re() {
  // The word boundaries demand whole words, so "Haushaltsentwurf" alone is no sign of a draft.
  static const Regex re(
      R"(\b(?:vorentwurf|entwurf|auslegungsbeschluss|öffentliche\s+auslegung|frühzeitige\s+beteiligung|beteiligung\s+der\s+öffentlichkeit)\b)",
      Regex::IGNORECASE);
  return re;
}
const Regex& adopted_stage_re() {
  // The bare word is weaker evidence than the two tables above, and stage() tries it last.
  static const Regex re(R"(\b(?:geändert\s+)?beschlossen\b)", Regex::IGNORECASE);
  return re;
}

// Trims both ends only: " - Haushalt 2024;" becomes "Haushalt 2024". A value made up solely of
// these characters becomes empty and later fails the minimum length.
std::u32string strip_subject(std::u32string_view value) {
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && SUBJECT_STRIP_CHARS.find(value[begin]) != std::u32string_view::npos) ++begin;
  while (end > begin && SUBJECT_STRIP_CHARS.find(value[end - 1]) != std::u32string_view::npos) --end;
  return std::u32string(value.substr(begin, end - begin));
}

std::vector<std::string> subject_candidates(std::u32string_view text) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const auto& marker : marker_re().find_all(text)) {
    std::u32string_view tail = text.substr(marker.end(), SUBJECT_TAIL_CHARS);
    auto stop = stop_re().search(tail);
    // The cut has to come before normalize_space, because the stop pattern needs the line break in
    // front of the heading.
    std::u32string_view value = stop ? tail.substr(0, stop->start()) : tail.substr(0, SUBJECT_NO_STOP_CHARS);
    std::u32string cleaned = strip_subject(text::normalize_space(value));
    if (cleaned.size() < SUBJECT_MIN_CHARS || cleaned.size() > SUBJECT_MAX_CHARS) continue;
    std::string utf8 = text::to_u8(cleaned);
    // The set receives a copy, so moving the string into the result afterwards is fine.
    if (seen.insert(utf8).second) result.push_back(std::move(utf8));
  }
  return result;
}

// First entry of the register's table found in the text: (subtype, matched text).
struct RegisterMatch {
  std::string_view category;
  std::string_view subtype;
  std::string evidence;
};

// Gives at most one match per register, chosen by table order and not by position in the text. One
// phrase can satisfy several registers: "Haushaltssatzung 2024" matches both finance and statutes,
// each with the evidence "Haushaltssatz".
std::vector<RegisterMatch> match_registers(std::u32string_view text) {
  std::vector<RegisterMatch> found;
  for (const auto& reg : registers()) {
    for (const auto& entry : reg.patterns) {
      if (auto m = entry.regex.search(text)) {
        found.push_back({reg.category, entry.name, m->group()});
        break;
      }
    }
  }
  return found;
}

// The bar matters beyond display: best_subject splits its context on it to get the single fields
// back.
std::string join_fields(std::span<const std::string> parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " | ";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string normalize(std::string_view value) { return text::normalize_space(value); }

std::vector<std::string> extract_subject_candidates(std::string_view text) {
  return subject_candidates(text::to_u32(text));
}

// Among candidates containing a subject word, the one with more words wins, then the longer one:
// "Bebauungsplan Nr. 5 Nord" (4 words) beats "Haushaltsplan 2024" (2 words). Candidates without a
// subject word are ignored entirely, even if that leaves only the context or the fallback.
std::string best_subject(const std::vector<std::string>& candidates, std::string_view context,
                         std::string_view fallback) {
  const std::string* best = nullptr;
  std::size_t best_words = 0;
  std::size_t best_length = 0;
  for (const auto& candidate : candidates) {
    std::string folded = text::casefold(candidate);
    bool relevant = false;
    for (auto word : SUBJECT_WORDS) {
      if (folded.find(word) != std::string::npos) {
        relevant = true;
        break;
      }
    }
    if (!relevant) continue;
    // Measured on the wide form so that an umlaut counts as one character, not two bytes.
    std::u32string wide = text::to_u32(candidate);
    std::size_t words = word_re().find_all(wide).size();
    // Strictly greater keeps the earlier candidate on a full tie.
    if (!best || words > best_words || (words == best_words && wide.size() > best_length)) {
      best = &candidate;
      best_words = words;
      best_length = wide.size();
    }
  }
  if (best) return text::char_prefix(*best, SUBJECT_MAX_CHARS);

  std::u32string longest;
  for (const auto& piece : context_split_re().split(text::to_u32(context))) {
    std::u32string value = text::normalize_space(piece);
    if (value.size() < SUBJECT_MIN_CHARS) continue;
    if (generic_piece_re().fullmatch(value)) continue;
    if (value.size() > longest.size()) longest = std::move(value);
  }
  if (!longest.empty()) return text::char_prefix(text::to_u8(longest), SUBJECT_MAX_CHARS);
  if (!fallback.empty()) return text::char_prefix(fallback, SUBJECT_MAX_CHARS);
  return "Dokument";
}

// The order of the checks decides mixed texts: "Entwurf, Satzungsbeschluss" is adopted, whereas
// "Entwurf beschlossen" is a draft because the plain "beschlossen" is tried only after the draft
// words.
StageFinding stage(std::string_view text) {
  std::u32string wide = text::to_u32(text);
  if (auto m = final_stage_re().search(wide)) return {std::string(STAGE_ADOPTED), m->group()};
  if (auto m = draft_stage_re().search(wide)) return {std::string(STAGE_DRAFT), m->group()};
  if (auto m = adopted_stage_re().search(wide)) return {std::string(STAGE_ADOPTED), m->group()};
  return {std::string(STAGE_UNCLEAR), std::string(STAGE_UNCLEAR_EVIDENCE)};
}

std::string source_hash(const ClassificationInput& row) {
  static const std::string separator = "\u241F";  // ␟, not expected inside any field
  // Order and separator are part of the digest, so reordering or adding a field changes every
  // stored hash. The extraction time stands in for the text: a new value there changes the hash
  // even if the text is the same.
  const std::array<std::string_view, 8> fields = {row.sha256,           row.text_extracted_at, row.title,
                                                  row.filename,         row.appearance_titles, row.appearance_kinds,
                                                  row.agenda_titles,    CLASSIFIER_VERSION};
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) joined += separator;
    joined += normalize(fields[i]);
  }
  return text::sha256_hex(joined);
}

ClassificationResult classify_document(const ClassificationInput& row) {
  ClassificationResult result;
  // Set before any early return, so excluded and unmatched documents carry their hash too, with an
  // empty classification list.
  result.source_hash = source_hash(row);

  const std::string title = normalize(row.title);
  const std::string filename = normalize(row.filename);
  const std::array<std::string, 4> identity_fields = {title, filename, normalize(row.appearance_titles),
                                                      normalize(row.appearance_kinds)};
  const std::string identity = join_fields(identity_fields);
  const std::u32string identity32 = text::to_u32(identity);
  // Agenda titles and body text are not consulted here, so an agenda entry mentioning "Protokoll"
  // does not exclude the document.
  if (excluded_re().search(identity32)) return result;

  // Only a bounded beginning of the text is ever looked at.
  const std::u32string head = text::to_u32(text::char_prefix(row.text, SUBJECT_SCAN_CHARS));
  const std::vector<std::string> candidates = subject_candidates(head);
  const std::string agenda = normalize(row.agenda_titles);

  std::vector<std::string> strong_parts = {identity, agenda};
  strong_parts.insert(strong_parts.end(), candidates.begin(), candidates.end());
  std::vector<RegisterMatch> matches = match_registers(text::to_u32(join_fields(strong_parts)));
  // The weak context is used only if no register at all matched. Once the title yields a statute,
  // a "Bebauungsplan" merely mentioned in the body adds no planning entry.
  if (matches.empty()) {
    std::u32string_view weak_head = std::u32string_view(head).substr(0, WEAK_CONTEXT_CHARS);
    matches = match_registers(text::normalize_space(weak_head));
  }
  if (matches.empty()) return result;

  const std::string fallback = title.empty() ? filename : title;
  const std::array<std::string, 2> context_parts = {identity, agenda};
  const std::string subject = best_subject(candidates, join_fields(context_parts), fallback);
  // The body text is left out, so a stage word there counts only if it is part of the chosen
  // subject. All matched registers share this one stage and subject.
  const std::array<std::string, 3> stage_parts = {subject, identity, agenda};
  const StageFinding found = stage(join_fields(stage_parts));

  for (auto& match : matches) {
    result.classifications.push_back({std::string(match.category), std::string(match.subtype), found.stage,
                                      subject, "Kategorie: " + match.evidence + "; Stand: " + found.evidence});
  }
  return result;
}

}  // namespace quorvia::analysis
