// Rewrites the line-end hyphens of an extracted PDF text: each place is decided by
// the reviewer decisions, the capitals of its fragments, the continuation words
// and the word validation, and becomes an occurrence record with a German reason.
// Places that cannot be decided keep their text exactly as it was.
#include <algorithm>

#include "analysis/ocr_normalization.h"
#include "analysis/ocr_word_check.h"
#include "portal/regex.h"
#include "portal/text.h"

namespace quorvia::analysis {

namespace fs = std::filesystem;

// Finds words hyphenated across a line end in a PDF text and builds a new text in which each place
// is joined, kept as a hyphenated word or left alone. normalize_pdf_text picks a profile first;
// with empty text or joining switched off it hands the input back. Otherwise the first rule that
// fits a match decides, and the WordChecker is asked last. The text between matches is copied as
// the loop advances, which relies on matches arriving in ascending order. The result keeps one
// record per match, and the two counts are computed from these records on call.
const std::string_view LINE_END_HYPHEN_PATTERN =
    "(?P<left>[A-Za-zÄÖÜäöüß]{2,})-[ \\t]*\\n(?:[ \\t]*\\d{1,4}[ \\t]*\\n)?[ \\t]*(?P<right>[A-Za-zÄÖÜäöüß]{2,})";
// The number line is required here, while the pattern above has it as an option:
// "Ver-\n12\nwaltung" fits both, "Ver-\nwaltung" fits the other one alone. Both use the group
// names left and right.
const std::string_view PAGE_NUMBER_HYPHEN_PATTERN =
    "(?P<left>[A-Za-zÄÖÜäöüß]{2,})-[ \\t]*\\n[ \\t]*\\d{1,4}[ \\t]*\\n[ \\t]*(?P<right>[A-Za-zÄÖÜäöüß]{2,})";

// The function-local static is compiled on the first call and shared by later ones.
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

// Places decided as DECISION_HYPHENATED are in neither count, so the two sums can be smaller than
// the number of occurrences.
std::size_t NormalizationResult::unresolved_count() const {
  return static_cast<std::size_t>(std::count_if(
      occurrences.begin(), occurrences.end(), [](const HyphenOccurrence& o) { return o.decision == DECISION_UNRESOLVED; }));
}

namespace {

// Counted in code points of the UTF-32 source on either side of the match, before whitespace is
// normalised.
constexpr std::size_t CONTEXT_CHARS = 120;

// The capitals that LETTER_CLASS holds.
bool is_capital(char32_t c) { return (c >= U'A' && c <= U'Z') || c == U'Ä' || c == U'Ö' || c == U'Ü'; }

// Expects the fragment already case-folded and compares it as a whole word, so a longer word that
// merely starts like a listed one does not count.
bool is_continuation_word(std::string_view folded) {
  return std::find(NON_CONTINUATION_WORDS.begin(), NON_CONTINUATION_WORDS.end(), folded) !=
         NON_CONTINUATION_WORDS.end();
}

// Outcome of the rule chain: the label and reason go into the record, while replacement alone
// controls what is written to the text.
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
  // The profile is selected before this exit, so the caller sees it in the result even when
  // nothing is rewritten.
  if (text.empty() || !result.profile.join_line_end_hyphens) {
    result.text = std::string(text);
    return result;
  }

  // In UTF-32 an umlaut is one element, so match offsets, the context width and the slices below
  // all count in the same unit.
  const std::u32string source = text::to_u32(text);
  const text::Regex& regex = LINE_END_HYPHEN_RE();
  const int left_group = regex.group_index("left");
  const int right_group = regex.group_index("right");
  detail::WordChecker checker(project_root);

  std::u32string rewritten;
  // The source size is enough: a joined or hyphenated word is shorter than its match, because at
  // least the line feed goes.
  rewritten.reserve(source.size());
  std::size_t copied = 0;      // end of the source already copied to `rewritten`
  std::size_t counted = 0;     // line feeds are counted up to here
  long long line_feeds = 0;

  regex.for_each(source, [&](const text::Match& match) {
    const std::size_t start = match.start();
    const std::size_t end = match.end();
    const std::u32string_view left = match.group32(left_group);
    const std::u32string_view right = match.group32(right_group);

    HyphenOccurrence occurrence;
    line_feeds += std::count(source.begin() + static_cast<std::ptrdiff_t>(counted),
                             source.begin() + static_cast<std::ptrdiff_t>(start), U'\n');
    counted = start;
    occurrence.line_no = line_feeds + 1;
    occurrence.original_fragment = text::to_u8(match.group32(0));
    occurrence.left_fragment = text::to_u8(left);
    occurrence.right_fragment = text::to_u8(right);
    occurrence.joined_word = occurrence.left_fragment + occurrence.right_fragment;
    occurrence.profile_key = result.profile.key;

    const std::string right_folded = text::casefold(occurrence.right_fragment);
    const std::string* reviewer = nullptr;
    if (!profile_decisions.empty()) {
      // The key is the pair of case-folded fragments, so the decision map must hold its keys
      // folded as well.
      auto found = profile_decisions.find({text::casefold(occurrence.left_fragment), right_folded});
      if (found != profile_decisions.end()) reviewer = &found->second;
    }

    Decision decision;
    // A "join" decision stands before the capital rule and can therefore join a right fragment
    // that starts with a capital; "keep" is tested after it.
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

    // The comparison keeps the unsigned subtraction from wrapping: a match at offset 50 gets
    // context from 0, one at 200 from 80.
    const std::size_t context_start = start > CONTEXT_CHARS ? start - CONTEXT_CHARS : 0;
    const std::size_t context_end = std::min(source.size(), end + CONTEXT_CHARS);
    occurrence.context = text::to_u8(
        text::normalize_space(std::u32string_view(source).substr(context_start, context_end - context_start)));

    // Copies the stretch between the previous match and this one unchanged.
    rewritten.append(source, copied, start - copied);
    switch (decision.replacement) {
      case Decision::Replacement::Joined:
        // Writing the two fragments alone also drops a page number line that stood between them.
        rewritten.append(left);
        rewritten.append(right);
        break;
      case Decision::Replacement::Hyphenated:
        rewritten.append(left);
        rewritten.push_back(U'-');
        rewritten.append(right);
        break;
      case Decision::Replacement::Unchanged:
        // Puts back the whole match, with its hyphen, line breaks and any number line.
        rewritten.append(source, start, end - start);
        break;
    }
    copied = end;
    result.occurrences.push_back(std::move(occurrence));
    return true;
  });

  // Without a match the input bytes are returned directly and do not pass through the conversion
  // to UTF-32 and back.
  if (result.occurrences.empty()) {
    result.text = std::string(text);
    return result;
  }
  // Adds the rest after the last match; without this step the text would end there.
  rewritten.append(source, copied, std::u32string::npos);
  result.text = text::to_u8(rewritten);
  return result;
}

}  // namespace quorvia::analysis
