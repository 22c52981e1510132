// Reading votes from minutes text: normalisation with a position map back to the
// stored text, the vote labels and their context blocks, the agenda item and
// decision wording of each vote, the three counts, attendance, exclusions and the
// judgement of a reading. The rebuild of vote_results and the CSV export are in
// quorvia_votes_store.cpp; this file touches no database.
#include "analysis/quorvia_votes/quorvia_votes.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "analysis/calendar_consistency/calendar_dates.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

using text::Regex;

const std::vector<std::pair<std::string, std::int64_t>> NUMBER_WORDS = {
    {"null", 0},      {"eine", 1},      {"einen", 1},     {"einer", 1},      {"eins", 1},        {"zwei", 2},
    {"drei", 3},      {"vier", 4},      {"fünf", 5},      {"sechs", 6},      {"sieben", 7},      {"acht", 8},
    {"neun", 9},      {"zehn", 10},     {"elf", 11},      {"zwölf", 12},     {"dreizehn", 13},   {"vierzehn", 14},
    {"fünfzehn", 15}, {"sechzehn", 16}, {"siebzehn", 17}, {"achtzehn", 18},  {"neunzehn", 19},  {"zwanzig", 20},
    {"keine", 0},     {"keinen", 0},    {"kein", 0},
};

namespace {

std::string build_number_token() {
  std::vector<std::string> words;
  for (const auto& [word, value] : NUMBER_WORDS) words.push_back(word);
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return text::char_length(a) > text::char_length(b); });
  std::string pattern = "(?:\\d+";
  for (const auto& word : words) pattern += "|" + text::regex_escape(word);
  pattern += "|[-–—])";
  return pattern;
}

}  // namespace

const std::string NUMBER_TOKEN = build_number_token();

const VoteLabelPatterns VOTE_LABELS = {
    "(?:ja(?:\\s*[-–—]\\s*|\\s*)stimm(?:e|en)?|ja)",
    "(?:nein(?:\\s*[-–—]\\s*|\\s*)stimm(?:e|en)?|nein|gegenstimm(?:e|en)?)",
    "(?:stimm(?:en)?enthaltung(?:en)?|enthaltung(?:en)?)",
};

const std::string ALL_LABELS = "(?:" + VOTE_LABELS.yes + "|" + VOTE_LABELS.no + "|" + VOTE_LABELS.abstain + ")";

namespace {

constexpr std::size_t BLOCK_BEFORE = 220;
constexpr std::size_t BLOCK_AFTER = 500;
constexpr std::size_t EVIDENCE_AFTER = 420;
constexpr std::size_t DECISION_BEFORE = 1400;
constexpr std::size_t DECISION_KEEP = 900;
constexpr std::size_t ELIGIBILITY_BEFORE = 900;
constexpr std::size_t ELIGIBILITY_AFTER = 180;
constexpr std::size_t KEY_CONTEXT = 120;

constexpr unsigned CI = Regex::IGNORECASE;

// Patterns are compiled on first use and shared (a Regex is immutable).
const Regex& label_re() {
  static const Regex re("\\bAbstimmungsergebnis\\b\\s*: ?", CI);
  return re;
}
const Regex& evidence_cut_re() {
  static const Regex re("\\b(?:Bemerkung|Aufgrund des §\\s*22|Beschluss)\\s*:", CI);
  return re;
}
const Regex& decision_label_re() {
  static const Regex re("\\b(?:Beschluss|Beschlussvorschlag)\\s*:\\s*", CI);
  return re;
}
const Regex& decision_cut_re() {
  static const Regex re("\\b(?:Abstimmungsergebnis|Bemerkung|Beratung)\\s*:", CI);
  return re;
}
const Regex& top_number_re() {
  static const Regex re("\\d+(?:\\.\\d+)*");
  return re;
}
const Regex& title_cut_re() {
  static const Regex re("\\s+(?:Beschluss|Abstimmung|Vorlage)\\s*:", CI);
  return re;
}
const Regex& top_prefix_re() {
  static const Regex re("^(?:TOP\\s*[ÖN]?\\s*)?\\d+(?:\\.\\d+)*[.:]?\\s*", CI);
  return re;
}
const Regex& deliberation_prefix_re() {
  static const Regex re("^(?:Beratung\\s+und\\s+Beschlussfassung\\s+über|Beschlussfassung\\s+über)\\s+", CI);
  return re;
}
const Regex& attendance_re() {
  static const Regex re("\\b(?:davon\\s+)?anwesend(?:e|en)?\\s*:\\s*(" + NUMBER_TOKEN + ")(?!\\w)", CI);
  return re;
}
const Regex& unanimous_re() {
  static const Regex re("\\beinstimmig\\b", CI);
  return re;
}
const Regex& sentence_split_re() {
  static const Regex re("(?<=[.!?;])\\s+");
  return re;
}
const std::string& trigger_pattern() {
  static const std::string p =
      "(?:befangen(?:heit)?|(?:gemäß|nach)\\s*§\\s*22|von\\s+der\\s+Abstimmung\\s+ausgeschlossen|"
      "nicht\\s+an\\s+der\\s+(?:Beratung\\s+und\\s+)?Abstimmung\\s+teil)";
  return p;
}
const Regex& trigger_re() {
  static const Regex re(trigger_pattern(), CI);
  return re;
}
const Regex& no_bias_re() {
  static const Regex re("\\bkeine?\\s+Befangenheit\\b", CI);
  return re;
}
// The nouns in singular and plural: "1 Mitglied nimmt ... nicht teil" counts one as
// surely as "2 Mitglieder nehmen ... nicht teil" counts two.
const Regex& excluded_count_re() {
  static const Regex re("(" + NUMBER_TOKEN +
                            ")\\s+(?:Mitglied(?:er)?|Gemeindevertreter(?:in(?:nen)?)?|Stadtvertreter(?:in(?:nen)?)?|"
                            "Stimmberechtigte)\\b[^.;]{0,120}" +
                            trigger_pattern(),
                        CI);
  return re;
}
const Regex& excluded_name_re() {
  static const Regex re(
      "\\b(?:Herr|Herrn|Frau)\\s+(?:Dr\\.\\s*)?(?P<name>[A-ZÄÖÜ][\\wÄÖÜäöüß'-]+(?:\\s+[A-ZÄÖÜ][\\wÄÖÜäöüß'-]+){0,2})");
  return re;
}
const Regex& label_before_colon_re() {
  static const Regex re(ALL_LABELS + "\\s*:\\s*$", CI);
  return re;
}

// The colon form and the count-before-label form of one label, compiled once per
// label pattern for the whole process.
struct LabelForms {
  Regex colon;
  Regex before;
};

const LabelForms& label_forms(std::string_view label_pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LabelForms>, std::less<>> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(label_pattern); it != cache.end()) return *it->second;
  const std::string p(label_pattern);
  auto forms = std::make_unique<LabelForms>(LabelForms{
      Regex("\\b" + p + "\\s*:", CI), Regex("(?<!\\w)(" + NUMBER_TOKEN + ")\\s+" + p + "\\b", CI)});
  return *cache.emplace(p, std::move(forms)).first->second;
}

const Regex& after_colon_re() {
  static const Regex re("[\\s\\u00a0]*(" + NUMBER_TOKEN + ")(?!\\w)", CI);
  return re;
}

bool is_word(char32_t c) { return c == U'_' || text::is_alnum(c); }

// text::is_space with its ASCII case inline: normalisation asks for every character.
bool is_blank(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  return text::is_space(c);
}

// Normalised text with, when asked for, the offset of the stored character each
// character came from (a joined blank points at the first white space of its run).
// Minutes run to megabytes: the work buffers are kept per thread, since fresh large
// allocations cost a page fault per page on every document.
struct Normalized {
  std::u32string text;
  std::vector<std::size_t> origin;
};

void normalize_into(std::u32string_view raw, Normalized& out, bool with_map) {
  thread_local std::u32string joined_buffer;
  thread_local std::vector<std::size_t> joined_origin;
  out.text.clear();
  out.origin.clear();
  // Soft hyphens go together with the white space after them: a word broken at a
  // line end with U+00AD is one word again (turning it into a blank split it).
  std::u32string_view joined = raw;
  const bool soft_hyphens = raw.find(U'\u00ad') != std::u32string_view::npos;
  if (soft_hyphens) {
    joined_buffer.clear();
    joined_origin.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == U'\u00ad') {
        while (i + 1 < raw.size() && is_blank(raw[i + 1])) ++i;
        continue;
      }
      joined_buffer.push_back(raw[i]);
      if (with_map) joined_origin.push_back(i);
    }
    joined = joined_buffer;
  }
  auto origin = [&](std::size_t i) { return soft_hyphens ? joined_origin[i] : i; };
  // One pass: "(?<=\w)-\s+(?=\w)" removed (a hyphen at a line end between two word
  // parts, tested on the text before collapsing), then white space runs made one
  // blank and the ends trimmed.
  bool pending_space = false;
  std::size_t space_origin = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const char32_t c = joined[i];
    if (c == U'-' && i > 0 && i + 1 < joined.size() && is_blank(joined[i + 1]) && is_word(joined[i - 1])) {
      std::size_t j = i + 1;
      while (j < joined.size() && is_blank(joined[j])) ++j;
      if (j < joined.size() && is_word(joined[j])) {
        i = j - 1;
        continue;
      }
    }
    if (is_blank(c)) {
      if (!pending_space && with_map) space_origin = origin(i);
      pending_space = true;
      continue;
    }
    if (pending_space && !out.text.empty()) {
      out.text.push_back(U' ');
      if (with_map) out.origin.push_back(space_origin);
    }
    pending_space = false;
    // The character and the ones after it up to the next blank or hyphen go over
    // unchanged, as one piece.
    std::size_t end = i + 1;
    while (end < joined.size() && joined[end] != U'-' && !is_blank(joined[end])) ++end;
    out.text.append(joined.substr(i, end - i));
    if (with_map)
      for (std::size_t k = i; k < end; ++k) out.origin.push_back(origin(k));
    i = end - 1;
  }
}

std::u32string normalize32(std::u32string_view raw) {
  Normalized out;
  out.text.reserve(raw.size());
  normalize_into(raw, out, false);
  return std::move(out.text);
}

std::u32string_view slice(std::u32string_view s, std::size_t from, std::size_t to) {
  from = std::min(from, s.size());
  to = std::clamp(to, from, s.size());
  return s.substr(from, to - from);
}

std::u32string strip32(std::u32string_view s, std::u32string_view chars = {}) {
  auto drop = [&](char32_t c) { return chars.empty() ? is_blank(c) : chars.find(c) != std::u32string_view::npos; };
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && drop(s[a])) ++a;
  while (b > a && drop(s[b - 1])) --b;
  return std::u32string(s.substr(a, b - a));
}

std::u32string last_chars(std::u32string_view s, std::size_t n) { return std::u32string(s.size() > n ? s.substr(s.size() - n) : s); }

// Full case folding character by character. Folding is context-free, so the fold
// of a prefix is a prefix of the fold; `marks` (ascending source positions) get
// their positions in the folded text.
void fold_into(std::u32string_view s, std::u32string& out, const std::vector<std::size_t>& marks,
               std::vector<std::size_t>& marked) {
  out.clear();
  marked.clear();
  std::size_t next = 0;
  std::size_t i = 0;
  while (true) {
    while (next < marks.size() && marks[next] == i) {
      marked.push_back(out.size());
      ++next;
    }
    if (i >= s.size()) break;
    const std::size_t stop = next < marks.size() ? std::min(marks[next], s.size()) : s.size();
    while (i < stop) {
      if (s[i] < 0x80) {
        // ASCII runs are lowered in one piece.
        std::size_t end = i + 1;
        while (end < stop && s[end] < 0x80) ++end;
        const std::size_t at = out.size();
        out.resize(at + (end - i));
        for (std::size_t k = i; k < end; ++k) {
          const char32_t c = s[k];
          out[at + (k - i)] = c >= U'A' && c <= U'Z' ? c + 32 : c;
        }
        i = end;
        continue;
      }
      // Umlauts and the like recur on every page: fold each once per thread.
      const char32_t c = s[i++];
      thread_local std::unordered_map<char32_t, std::u32string> folds;
      auto it = folds.find(c);
      if (it == folds.end()) it = folds.emplace(c, text::casefold(std::u32string_view(&c, 1))).first;
      out += it->second;
    }
  }
  while (next++ < marks.size()) marked.push_back(out.size());
}

std::u32string clean_title32(std::u32string_view title) {
  std::u32string cleaned = normalize32(title);
  if (auto m = title_cut_re().search(cleaned)) cleaned.resize(m->start());
  return strip32(cleaned, U" -:;");
}

std::u32string topic_core32(std::u32string_view title) {
  std::u32string core = clean_title32(title);
  if (auto m = top_prefix_re().match(core)) core.erase(0, m->end());
  if (auto m = deliberation_prefix_re().match(core)) core.erase(0, m->end());
  if (core.size() <= 92) return core;
  std::u32string cut = core.substr(0, 93);
  if (auto blank = cut.rfind(U' '); blank != std::u32string::npos) cut.resize(blank);
  while (!cut.empty() && std::u32string_view(U" ,;:-").find(cut.back()) != std::u32string_view::npos) cut.pop_back();
  return cut + U"…";
}

struct HeadingOccurrence {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t item = 0;
};

struct PreparedItem {
  AgendaItem item;
  std::u32string number;  // the first "\d+(?:\.\d+)*" of top_no
  std::vector<std::u32string> candidates;
};

std::vector<PreparedItem> prepare_items(const std::vector<AgendaItem>& items) {
  std::vector<PreparedItem> out;
  for (const auto& item : items) {
    std::u32string title = clean_title32(text::to_u32(item.title));
    const std::u32string top = text::to_u32(item.top_no);
    auto number = top_number_re().search(top);
    if (title.empty() || !number) continue;
    PreparedItem prepared;
    prepared.item = {item.top_no, text::to_u8(title)};
    prepared.number = std::u32string(number->group32());
    std::vector<std::u32string> forms{title};
    if (title.size() > 55) forms.push_back(title.substr(0, 55));
    for (const auto& candidate : forms) {
      if (candidate.size() < 5) continue;
      prepared.candidates.push_back(text::casefold(std::u32string_view(candidate)));
    }
    out.push_back(std::move(prepared));
  }
  return out;
}

// The heading test "(?:\btop\s*[ön]?\s*)?<number>\s*[.):-]?\s*$" searched in the 36
// characters before a title: the optional "top" can always match empty, so the
// test is that the window ends with the number, optional punctuation and blanks.
// Returns where the number would have to end in `window`.
std::size_t number_end(std::u32string_view window) {
  std::size_t i = window.size();
  while (i > 0 && is_blank(window[i - 1])) --i;
  if (i > 0 && std::u32string_view(U".):-").find(window[i - 1]) != std::u32string_view::npos) {
    --i;
    while (i > 0 && is_blank(window[i - 1])) --i;
  }
  return i;
}

bool follows_number(std::u32string_view window, std::size_t end, std::u32string_view number) {
  return end >= number.size() && window.substr(end - number.size(), number.size()) == number;
}

// Every occurrence of a candidate title in the folded text that follows its TOP
// number, found once per document and then narrowed per label. A heading can only
// start where a TOP number ends just before, so one pass over the text tries the
// titles there alone instead of searching the whole text for every title (minutes
// of long sessions have dozens of agenda items). Occurrences come in text order,
// items in agenda order at one place, so latest_heading keeps its choice on ties.
std::vector<HeadingOccurrence> heading_occurrences(std::u32string_view folded, std::size_t limit,
                                                   const std::vector<PreparedItem>& items) {
  std::vector<HeadingOccurrence> out;
  // Filters on the low byte of a character: a shared byte only lets more places
  // through to the exact comparison.
  std::bitset<256> number_ends;  // the last character of a TOP number
  std::bitset<256> title_starts;
  for (const auto& item : items) {
    number_ends.set(item.number.back() & 0xFF);
    for (const auto& candidate : item.candidates) title_starts.set(candidate.front() & 0xFF);
  }
  const std::u32string_view area = folded.substr(0, std::min(limit, folded.size()));
  for (std::size_t pos = 1; pos < area.size(); ++pos) {
    // Most places follow a letter, which is neither a digit, a blank nor punctuation.
    const char32_t before = folded[pos - 1];
    if (before < 0x80 && ((before >= U'a' && before <= U'z') || (before >= U'A' && before <= U'Z'))) continue;
    if (!title_starts.test(folded[pos] & 0xFF)) continue;
    const std::u32string_view window = slice(folded, pos >= 36 ? pos - 36 : 0, pos);
    const std::size_t end = number_end(window);
    if (end == 0 || !number_ends.test(window[end - 1] & 0xFF)) continue;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (!follows_number(window, end, items[k].number)) continue;
      for (const auto& candidate : items[k].candidates) {
        if (area.size() - pos >= candidate.size() && area.compare(pos, candidate.size(), candidate) == 0)
          out.push_back({pos, pos + candidate.size(), k});
      }
    }
  }
  return out;
}

std::optional<std::size_t> latest_heading(const std::vector<HeadingOccurrence>& occurrences, std::size_t limit) {
  std::optional<std::size_t> best;
  std::size_t best_start = 0;
  for (const auto& occurrence : occurrences) {
    if (occurrence.end > limit) continue;
    if (!best || occurrence.start > best_start) {
      best = occurrence.item;
      best_start = occurrence.start;
    }
  }
  return best;
}

struct Label {
  std::size_t start;
  std::size_t end;
};

std::vector<Label> find_labels(std::u32string_view normalized) {
  std::vector<Label> labels;
  for (const auto& m : label_re().find_all(normalized)) labels.push_back({m.start(), m.end()});
  return labels;
}

// End of a label's evidence: up to 420 characters after the label, not beyond its
// block, cut before a following "Beschluss:"-style label, trailing blank trimmed.
std::size_t evidence_end(std::u32string_view text, const Label& label, std::size_t block_end) {
  std::size_t end = std::min(label.end + EVIDENCE_AFTER, block_end);
  std::u32string_view evidence = slice(text, label.start, end);
  if (auto cut = evidence_cut_re().search(evidence)) end = label.start + cut->start();
  while (end > label.start && is_blank(text[end - 1])) --end;
  return end;
}

std::optional<std::int64_t> number_value32(std::u32string_view token) {
  std::u32string trimmed = strip32(token);
  if (trimmed.size() == 1 && (trimmed[0] == U'-' || trimmed[0] == U'–' || trimmed[0] == U'—')) return 0;
  if (!trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char32_t c) { return text::is_digit(c); })) {
    return decimal_digits_value(trimmed);
  }
  const std::string folded = text::casefold(text::to_u8(trimmed));
  for (const auto& [word, value] : NUMBER_WORDS)
    if (word == folded) return value;
  return std::nullopt;
}


std::u32string decision_text(std::u32string_view text, const Label& label) {
  std::u32string_view before = slice(text, label.start >= DECISION_BEFORE ? label.start - DECISION_BEFORE : 0, label.start);
  std::optional<text::Match> last;
  decision_label_re().for_each(before, [&](const text::Match& m) {
    last = m;
    return true;
  });
  if (!last) return {};
  std::u32string_view after = before.substr(last->end());
  if (auto cut = decision_cut_re().search(after)) after = after.substr(0, cut->start());
  return last_chars(strip32(after), DECISION_KEEP);
}

LabeledNumber labeled_number32(std::u32string_view text, std::string_view label_pattern) {
  const LabelForms& forms = label_forms(label_pattern);
  if (auto colon = forms.colon.search(text)) {
    if (auto count = after_colon_re().match(text, colon->end())) return {number_value32(count->group32(1)), "explicit"};
    // "Ja: einstimmig": the field is there and holds no count; a count written
    // elsewhere in the block belongs to other wording.
    return {std::nullopt, "empty"};
  }
  std::optional<LabeledNumber> found;
  forms.before.for_each(text, [&](const text::Match& m) {
    const std::size_t count_start = m.start(1);
    std::u32string_view before = slice(text, count_start >= 70 ? count_start - 70 : 0, count_start);
    if (label_before_colon_re().search(before)) return true;  // the count of the preceding field
    found = LabeledNumber{number_value32(m.group32(1)), "explicit"};
    return false;
  });
  if (found) return *found;
  return {std::nullopt, "missing"};
}

std::optional<std::int64_t> block_attendance32(std::u32string_view block) {
  if (auto m = attendance_re().search(block)) return number_value32(m->group32(1));
  return std::nullopt;
}

Exclusion exclusion32(std::u32string_view raw) {
  const std::u32string normalized = normalize32(raw);
  // The trigger has no boundary assertions, so a sentence can only hold one when
  // the whole text does; most votes have none and skip the sentence split.
  if (!trigger_re().search(normalized)) return {};
  std::vector<std::u32string> relevant;
  for (auto& sentence : sentence_split_re().split(normalized)) {
    if (trigger_re().search(sentence) && !no_bias_re().search(sentence)) relevant.push_back(std::move(sentence));
  }
  if (relevant.empty()) return {};
  std::u32string joined;
  for (const auto& sentence : relevant) {
    if (!joined.empty()) joined += U' ';
    joined += sentence;
  }
  Exclusion out;
  out.note = text::to_u8(std::u32string_view(joined).substr(0, std::min<std::size_t>(joined.size(), 500)));
  if (auto m = excluded_count_re().search(joined)) {
    out.count = number_value32(m->group32(1)).value_or(0);
    return out;
  }
  std::set<std::u32string> names;
  for (const auto& sentence : relevant)
    excluded_name_re().for_each(sentence, [&](const text::Match& m) {
      names.insert(text::casefold(m.group32("name")));
      return true;
    });
  out.count = static_cast<std::int64_t>(names.size());
  return out;
}

std::string field_label_issue(const char* label, std::int64_t count) { return std::string(label) + "=" + std::to_string(count); }

BlockAnalysis analyze32(std::u32string_view block, std::optional<std::int64_t> attendance,
                        std::u32string_view eligibility_context) {
  BlockAnalysis out;
  out.yes = labeled_number32(block, VOTE_LABELS.yes).value;
  out.no = labeled_number32(block, VOTE_LABELS.no).value;
  out.abstain = labeled_number32(block, VOTE_LABELS.abstain).value;
  // A stated count that cannot be read (a 30-digit run) keeps the session's figure.
  if (auto own = block_attendance32(block)) attendance = own;
  out.attendance = attendance;

  const Exclusion exclusion = exclusion32(eligibility_context.empty() ? block : eligibility_context);
  out.excluded = exclusion.count;
  out.eligibility_note = exclusion.note;
  if (attendance) out.eligible_attendance = std::max<std::int64_t>(0, *attendance - exclusion.count);

  bool inferred = false;
  if (!out.yes && !out.no && !out.abstain && attendance && unanimous_re().search(block)) {
    out.yes = *attendance;
    out.no = 0;
    out.abstain = 0;
    inferred = true;
  }
  const int known = (out.yes ? 1 : 0) + (out.no ? 1 : 0) + (out.abstain ? 1 : 0);
  const bool complete = known == 3;
  if (complete) out.vote_total = *out.yes + *out.no + *out.abstain;
  const std::optional<std::int64_t> base = out.eligible_attendance;

  std::vector<std::string> impossible;
  if (base) {
    if (out.yes && *out.yes > *base) impossible.push_back(field_label_issue("Ja", *out.yes));
    if (out.no && *out.no > *base) impossible.push_back(field_label_issue("Nein", *out.no));
    if (out.abstain && *out.abstain > *base) impossible.push_back(field_label_issue("Enthaltungen", *out.abstain));
  }
  if (!impossible.empty()) {
    out.plausibility_issue = text::join(impossible, ", ") + " übersteigt Anwesend/Stimmberechtigt=" + std::to_string(*base) +
                             "; die Zahl kann zum Folgetext statt zum Stimmenfeld gehören.";
  }

  const bool excluded = out.excluded > 0;
  if (!complete) {
    out.status = known == 0 ? "Nicht zuverlässig lesbar" : "Teilweise erkannt";
    out.comparison = "Nicht vergleichbar";
    out.confidence = "Niedrig";
  } else {
    out.status = inferred ? "Vollständig abgeleitet" : "Vollständig erkannt";
    if (!attendance) {
      out.comparison = "Anwesenheit fehlt";
    } else if (*out.vote_total == *base) {
      out.comparison = excluded ? "Stimmt nach Ausschluss überein" : "Stimmt überein";
    } else if (*out.vote_total < *base) {
      out.comparison = excluded ? "Unter Stimmberechtigten" : "Unter Anwesenheit";
    } else {
      out.comparison = excluded ? "Über Stimmberechtigten" : "Über Anwesenheit";
    }
    out.confidence =
        !inferred && (out.comparison == "Stimmt überein" || out.comparison == "Anwesenheit fehlt") ? "Hoch" : "Mittel";
    if (out.comparison == "Über Anwesenheit" || out.comparison == "Über Stimmberechtigten") out.confidence = "Niedrig";
  }
  if (!impossible.empty()) out.confidence = "Niedrig";

  if (!impossible.empty()) {
    out.numbers_consistent = 0;
  } else if (base && complete) {
    out.numbers_consistent = *out.vote_total == *base ? 1 : 0;
  }
  out.context = text::to_u8(block.substr(0, std::min<std::size_t>(block.size(), 700)));
  return out;
}

}  // namespace

std::string normalized_text(std::string_view text) { return text::to_u8(normalize32(text::to_u32(text))); }

std::optional<std::int64_t> number_value(std::string_view token) { return number_value32(text::to_u32(token)); }

std::vector<VoteLabelPosition> vote_label_positions(std::string_view stored_text) {
  const std::u32string raw = text::to_u32(stored_text);
  Normalized normalized;
  normalize_into(raw, normalized, true);
  std::vector<VoteLabelPosition> out;
  for (const Label& label : find_labels(normalized.text)) {
    out.push_back({out.size() + 1, normalized.origin[label.start], normalized.origin[label.end - 1] + 1});
  }
  return out;
}

std::string clean_agenda_title(std::string_view title) { return text::to_u8(clean_title32(text::to_u32(title))); }

std::string topic_core(std::string_view title) { return text::to_u8(topic_core32(text::to_u32(title))); }

std::optional<AgendaItem> agenda_for_position(std::string_view search_text, const std::vector<AgendaItem>& agenda_items) {
  const std::u32string folded = text::to_u32(search_text);
  const auto items = prepare_items(agenda_items);
  const auto occurrences = heading_occurrences(folded, folded.size(), items);
  if (auto best = latest_heading(occurrences, folded.size())) return items[*best].item;
  return std::nullopt;
}

namespace {

// One vote label with the stretches of the normalised text that are read for it.
struct VoteSpan {
  std::size_t index = 0;  // 1-based ordinal of the label
  Label label{};
  std::size_t block_start = 0;
  std::size_t block_end = 0;
  std::size_t nominal_start = 0;
  std::size_t evidence_stop = 0;
  std::optional<std::size_t> item;  // the agenda item whose heading stands last before the label
};

// Normalises a document, finds its vote labels and the agenda item of each, and
// calls fn(normalised text, prepared items, span) for every vote in text order.
template <typename Fn>
void for_each_vote(std::string_view raw_text, const std::vector<AgendaItem>& agenda_items, Fn&& fn) {
  thread_local std::u32string raw;
  thread_local Normalized normalized;
  thread_local std::u32string folded;
  text::to_u32(raw_text, raw);
  normalize_into(raw, normalized, false);
  const std::u32string_view text = normalized.text;
  const std::vector<Label> labels = find_labels(text);
  if (labels.empty()) return;

  // The agenda search runs on the case-folded text before each label.
  std::vector<std::size_t> label_starts;
  for (const Label& label : labels) label_starts.push_back(label.start);
  std::vector<std::size_t> folded_limits;
  // Nothing after the last label is searched.
  fold_into(text.substr(0, labels.back().start), folded, label_starts, folded_limits);
  const auto items = prepare_items(agenda_items);
  const auto occurrences = heading_occurrences(folded, folded_limits.back(), items);

  std::size_t previous_evidence_end = 0;
  for (std::size_t n = 0; n < labels.size(); ++n) {
    VoteSpan span;
    span.index = n + 1;
    span.label = labels[n];
    const Label& label = span.label;
    const std::size_t next_start = n + 1 < labels.size() ? labels[n + 1].start : text.size();
    span.block_end = std::min({label.end + BLOCK_AFTER, text.size(), next_start});
    span.nominal_start = label.start >= BLOCK_BEFORE ? label.start - BLOCK_BEFORE : 0;
    // Two labels often stand closer than 220 characters; the block must not reach
    // back into the previous vote's counts, which would be read as this vote's.
    span.block_start = std::max(span.nominal_start, previous_evidence_end);
    span.evidence_stop = evidence_end(text, label, span.block_end);
    previous_evidence_end = span.evidence_stop;
    span.item = latest_heading(occurrences, folded_limits[n]);
    fn(text, items, span);
  }
}

std::u32string_view block_of(std::u32string_view text, const VoteSpan& span) {
  return slice(text, span.block_start, span.block_end);
}

std::u32string_view eligibility_context_of(std::u32string_view text, const VoteSpan& span) {
  const Label& label = span.label;
  return slice(text, label.start >= ELIGIBILITY_BEFORE ? label.start - ELIGIBILITY_BEFORE : 0,
               label.end + ELIGIBILITY_AFTER);
}

// The record of a vote without its two blocks (context, eligibility_context).
// Topic cores are kept per agenda item: every vote under an item has the same.
VoteRecord record_of(std::u32string_view text, const std::vector<PreparedItem>& items, const VoteSpan& span,
                     std::map<std::optional<std::size_t>, std::string>& topic_cores) {
  VoteRecord record;
  record.vote_index = span.index;
  record.key_context =
      text::to_u8(slice(text, span.nominal_start, std::min(span.block_end, span.nominal_start + KEY_CONTEXT)));
  record.evidence = text::to_u8(strip32(slice(text, span.label.start, span.evidence_stop)));
  if (span.item) {
    record.topic_full = items[*span.item].item.title;
    record.agenda_top = items[*span.item].item.top_no;
  }
  auto core = topic_cores.find(span.item);
  if (core == topic_cores.end()) core = topic_cores.emplace(span.item, topic_core(record.topic_full)).first;
  record.topic_core = core->second;
  record.decision_text = text::to_u8(decision_text(text, span.label));
  return record;
}

}  // namespace

std::vector<VoteRecord> vote_records(std::string_view raw_text, const std::vector<AgendaItem>& agenda_items) {
  std::vector<VoteRecord> records;
  std::map<std::optional<std::size_t>, std::string> topic_cores;
  for_each_vote(raw_text, agenda_items,
                [&](std::u32string_view text, const std::vector<PreparedItem>& items, const VoteSpan& span) {
                  VoteRecord record = record_of(text, items, span, topic_cores);
                  record.context = text::to_u8(block_of(text, span));
                  record.eligibility_context = text::to_u8(eligibility_context_of(text, span));
                  records.push_back(std::move(record));
                });
  return records;
}

std::vector<AnalyzedVote> analyzed_vote_records(std::string_view raw_text, const std::vector<AgendaItem>& agenda_items,
                                                std::optional<std::int64_t> attendance) {
  std::vector<AnalyzedVote> votes;
  std::map<std::optional<std::size_t>, std::string> topic_cores;
  for_each_vote(raw_text, agenda_items,
                [&](std::u32string_view text, const std::vector<PreparedItem>& items, const VoteSpan& span) {
                  AnalyzedVote vote{record_of(text, items, span, topic_cores), {}};
                  vote.analysis = analyze32(block_of(text, span), attendance, eligibility_context_of(text, span));
                  votes.push_back(std::move(vote));
                });
  return votes;
}

LabeledNumber extract_labeled_number(std::string_view text, std::string_view label_pattern) {
  return labeled_number32(text::to_u32(text), label_pattern);
}

std::optional<std::int64_t> extract_block_attendance(std::string_view block) {
  return block_attendance32(text::to_u32(block));
}

Exclusion extract_exclusion(std::string_view text) { return exclusion32(text::to_u32(text)); }

BlockAnalysis analyze_block(std::string_view block, std::optional<std::int64_t> attendance,
                            std::string_view eligibility_context) {
  return analyze32(text::to_u32(block), attendance, text::to_u32(eligibility_context));
}

std::string vote_key(std::int64_t session_id, std::int64_t document_id, std::size_t vote_index,
                     std::string_view key_context) {
  return text::sha256_hex(std::to_string(session_id) + "|" + std::to_string(document_id) + "|" +
                          std::to_string(vote_index) + "|" + text::char_prefix(key_context, KEY_CONTEXT));
}

}  // namespace quorvia::analysis
