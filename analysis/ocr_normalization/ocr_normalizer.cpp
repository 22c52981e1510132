// Rewrites the line-end hyphens of an extracted PDF text: each place is decided by
// the reviewer decisions, the capitals of its fragments, the continuation words
// and the word validation, and becomes an occurrence record with a German reason.
// Places that cannot be decided keep their text exactly as it was.
#include <algorithm>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "analysis/ocr_normalization/ocr_word_check.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

namespace fs = std::filesystem;

const std::string_view LINE_END_HYPHEN_PATTERN =
    "(?P<left>[A-Za-zÄÖÜäöüß]{2,})-[ \\t]*\\n(?:[ \\t]*\\d{1,4}[ \\t]*\\n)?[ \\t]*(?P<right>[A-Za-zÄÖÜäöüß]{2,})";
const std::string_view PAGE_NUMBER_HYPHEN_PATTERN =
    "(?P<left>[A-Za-zÄÖÜäöüß]{2,})-[ \\t]*\\n[ \\t]*\\d{1,4}[ \\t]*\\n[ \\t]*(?P<right>[A-Za-zÄÖÜäöüß]{2,})";

const text::Regex& LINE_END_HYPHEN_RE() {
  static const text::Regex regex(LINE_END_HYPHEN_PATTERN);
  return regex;
}

const text::Regex& PAGE_NUMBER_HYPHEN_RE() {
  static const text::Regex regex(PAGE_NUMBER_HYPHEN_PATTERN);
  return regex;
}

std::size_t NormalizationResult::joined_count() const {
  return static_cast<std::size_t>(std::count_if(occurrences.begin(), occurrences.end(),
                                                [](const HyphenOccurrence& o) { return o.decision == DECISION_JOINED; }));
}

std::size_t NormalizationResult::unresolved_count() const {
  return static_cast<std::size_t>(std::count_if(
      occurrences.begin(), occurrences.end(), [](const HyphenOccurrence& o) { return o.decision == DECISION_UNRESOLVED; }));
}

namespace {

constexpr std::size_t CONTEXT_CHARS = 120;

// The capitals that LETTER_CLASS holds.
bool is_capital(char32_t c) { return (c >= U'A' && c <= U'Z') || c == U'Ä' || c == U'Ö' || c == U'Ü'; }

bool is_continuation_word(std::string_view folded) {
  return std::find(NON_CONTINUATION_WORDS.begin(), NON_CONTINUATION_WORDS.end(), folded) !=
         NON_CONTINUATION_WORDS.end();
}

// Where a match of LINE_END_HYPHEN_RE around one hyphen could lie: from the start
// of the letters before the hyphen (never before `resume`) to the end of the
// second line after it. A match holds exactly one hyphen-minus, the line feed
// right after it (blanks and tabs between), at most one page-number line and
// the letters of the next line, so it can reach no further.
struct Candidate {
  std::size_t start;
  std::size_t window_end;
};

// Byte length of one letter of LETTER_CLASS ending just before `end`; 0 when there is none.
std::size_t class_letter_before(std::string_view source, std::size_t end) {
  if (end == 0) return 0;
  const unsigned char last = static_cast<unsigned char>(source[end - 1]);
  if ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z')) return 1;
  if (end >= 2 && static_cast<unsigned char>(source[end - 2]) == 0xC3) {
    switch (last) {
      case 0x84: case 0x96: case 0x9C: case 0xA4: case 0xB6: case 0xBC: case 0x9F:  // Ä Ö Ü ä ö ü ß
        return 2;
      default:
        break;
    }
  }
  return 0;
}

std::optional<Candidate> candidate_at(std::string_view source, std::size_t hyphen, std::size_t resume) {
  std::size_t pos = hyphen + 1;
  while (pos < source.size() && (source[pos] == ' ' || source[pos] == '\t')) ++pos;
  if (pos >= source.size() || source[pos] != '\n') return std::nullopt;
  std::size_t start = hyphen;
  int letters = 0;
  while (start > resume) {
    const std::size_t width = class_letter_before(source, start);
    if (width == 0 || start - width < resume) break;
    start -= width;
    ++letters;
  }
  if (letters < 2) return std::nullopt;
  std::size_t window_end = source.size();
  const std::size_t second = source.find('\n', pos + 1);
  if (second != std::string_view::npos) {
    const std::size_t third = source.find('\n', second + 1);
    if (third != std::string_view::npos) window_end = third;
  }
  return Candidate{start, window_end};
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Start of the character `count` characters before `pos` (or the text's start).
std::size_t back_chars(std::string_view source, std::size_t pos, std::size_t count) {
  while (count > 0 && pos > 0) {
    --pos;
    while (pos > 0 && is_continuation_byte(source[pos])) --pos;
    --count;
  }
  return pos;
}

// End of the character `count` characters after `pos` (or the text's end).
std::size_t forward_chars(std::string_view source, std::size_t pos, std::size_t count) {
  while (count > 0 && pos < source.size()) {
    ++pos;
    while (pos < source.size() && is_continuation_byte(source[pos])) ++pos;
    --count;
  }
  return pos;
}

std::size_t utf8_length(std::u32string_view chars) {
  std::size_t bytes = 0;
  for (char32_t c : chars) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return bytes;
}

struct Decision {
  enum class Replacement { Joined, Hyphenated, Unchanged };
  std::string_view decision;
  std::string reason;
  Replacement replacement = Replacement::Unchanged;
};

}  // namespace

NormalizationResult normalize_pdf_text(std::string_view text, std::string_view source_url,
                                       std::string_view text_status, const std::optional<fs::path>& project_root,
                                       const ProfileDecisions& profile_decisions) {
  NormalizationResult result;
  result.profile = select_profile(source_url, text_status, project_root);
  if (text.empty() || !result.profile.join_line_end_hyphens) {
    result.text = std::string(text);
    return result;
  }

  // The scan works on bytes of valid UTF-8; invalid bytes become U+FFFD as everywhere else.
  const std::string sanitized = text::sanitize_utf8(text);
  const std::string_view source = sanitized;
  const text::Regex& regex = LINE_END_HYPHEN_RE();
  const int left_group = regex.group_index("left");
  const int right_group = regex.group_index("right");
  detail::WordChecker checker(project_root);

  std::string rewritten;
  std::size_t copied = 0;   // bytes of the source already copied to `rewritten`
  std::size_t resume = 0;   // the scan resumes here after a match (non-overlapping matches)
  std::size_t counted = 0;  // line feeds are counted up to here
  long long line_feeds = 0;
  std::size_t search = 0;

  while (search < source.size()) {
    const std::size_t hyphen = source.find('-', search);
    if (hyphen == std::string_view::npos) break;
    search = hyphen + 1;
    const std::optional<Candidate> candidate = candidate_at(source, hyphen, resume);
    if (!candidate) continue;

    // The pattern itself decides, anchored at the start of the left fragment, on
    // a window that holds every character a match there could reach.
    const std::u32string window = text::to_u32(source.substr(candidate->start, candidate->window_end - candidate->start));
    const std::optional<text::Match> match = regex.match(window);
    if (!match) continue;
    const std::u32string_view left = match->group32(left_group);
    const std::u32string_view right = match->group32(right_group);
    const std::size_t start = candidate->start;
    const std::size_t end = start + utf8_length(std::u32string_view(window).substr(0, match->end()));

    HyphenOccurrence occurrence;
    line_feeds += std::count(source.begin() + static_cast<std::ptrdiff_t>(counted),
                             source.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    counted = start;
    occurrence.line_no = line_feeds + 1;
    occurrence.original_fragment = std::string(source.substr(start, end - start));
    occurrence.left_fragment = text::to_u8(left);
    occurrence.right_fragment = text::to_u8(right);
    occurrence.joined_word = occurrence.left_fragment + occurrence.right_fragment;
    occurrence.profile_key = result.profile.key;

    const std::string right_folded = text::casefold(occurrence.right_fragment);
    const std::string* reviewer = nullptr;
    if (!profile_decisions.empty()) {
      auto found = profile_decisions.find({text::casefold(occurrence.left_fragment), right_folded});
      if (found != profile_decisions.end()) reviewer = &found->second;
    }

    Decision decision;
    if (reviewer && *reviewer == "join") {
      decision = {DECISION_JOINED, "Lokaler oder mitgelieferter Startbestand: bestätigt", Decision::Replacement::Joined};
    } else if (is_capital(right.front())) {
      decision = {DECISION_HYPHENATED, "Großbuchstabe am Anfang der Folgezeile: beabsichtigtes Bindestrichwort",
                  Decision::Replacement::Hyphenated};
    } else if (reviewer && *reviewer == "keep") {
      decision = {DECISION_HYPHENATED, "Lokales Quellenprofil: Bindestrich beibehalten",
                  Decision::Replacement::Hyphenated};
    } else if (std::any_of(left.begin() + 1, left.end(), is_capital) ||
               std::any_of(right.begin(), right.end(), is_capital)) {
      decision = {DECISION_UNRESOLVED, "Interne Großschreibung: Wortgrenze oder OCR-Fehler möglich",
                  Decision::Replacement::Unchanged};
    } else if (is_continuation_word(right_folded)) {
      decision = {DECISION_UNRESOLVED, "Folgeglied ist ein eigenständiges Bindewort", Decision::Replacement::Unchanged};
    } else {
      auto [accepted, reason] = checker.validate(occurrence.joined_word, result.profile);
      decision = {accepted ? DECISION_JOINED : DECISION_UNRESOLVED, std::move(reason),
                  accepted ? Decision::Replacement::Joined : Decision::Replacement::Unchanged};
    }
    occurrence.decision = std::string(decision.decision);
    occurrence.reason = std::move(decision.reason);

    const std::size_t context_start = back_chars(source, start, CONTEXT_CHARS);
    const std::size_t context_end = forward_chars(source, end, CONTEXT_CHARS);
    occurrence.context = text::normalize_space(source.substr(context_start, context_end - context_start));

    if (rewritten.empty()) rewritten.reserve(source.size());
    rewritten.append(source, copied, start - copied);
    switch (decision.replacement) {
      case Decision::Replacement::Joined:
        rewritten.append(occurrence.joined_word);
        break;
      case Decision::Replacement::Hyphenated:
        rewritten.append(occurrence.left_fragment);
        rewritten.push_back('-');
        rewritten.append(occurrence.right_fragment);
        break;
      case Decision::Replacement::Unchanged:
        rewritten.append(source, start, end - start);
        break;
    }
    copied = end;
    resume = end;
    search = end;
    result.occurrences.push_back(std::move(occurrence));
  }

  if (result.occurrences.empty()) {
    result.text = std::string(text);
    return result;
  }
  rewritten.append(source, copied, std::string_view::npos);
  result.text = std::move(rewritten);
  return result;
}

}  // namespace quorvia::analysis
