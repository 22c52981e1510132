// Planning cases: which procedure a planning document belongs to (a development plan by number, one of
// its amendments, a land-use plan amendment or another procedure), the order of case labels behind
// the PLANNINGCASE collation, and the part of the procedure file a document is.

#include <algorithm>
#include <array>

#include "analysis/document_subjects/document_subjects.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

using text::Regex;

// Cap on how much source text is searched for a plan; subject title, document title and filename
// are joined ahead of it without a cap.
constexpr std::size_t IDENTITY_TEXT_CHARS = 12000;
// Length of the folded text that goes into the hashed key of other procedures. A different value
// changes the key of a case whose folded text is longer than this.
constexpr std::size_t OTHER_SEED_CHARS = 500;
constexpr std::size_t OTHER_LABEL_CHARS = 240;

// The name fragments are pasted into larger expressions, so their alternatives sit in a
// non-capturing group; without it the alternation would split the whole expression. "B-Plan", "B
// Plan" and "BPlan" are accepted as well as the written-out word.
const std::string DEVELOPMENT_PLAN = R"((?:Bebauungsplan(?:es|s)?|Bebaungsplan(?:es|s)?|B\s*[- ]?\s*Plan(?:es|s)?))";
const std::string LAND_USE_PLAN = R"((?:Flächennutzungsplan(?:es|s)?|F\s*[- ]?\s*Plan(?:es|s)?|FNP))";
// The "Nr." is optional and one letter may follow the digits directly, so "Nr. 12a" and plain
// "12a" both give the number "12a".
const std::string PLAN_NUMBER = R"((?:Nr\.?|Nummer)?\s*(?P<number>\d+[A-Za-z]?))";
const std::string AMENDMENT = R"((?P<change>\d+)\.?\s*(?:Änderung|Aenderung))";
// Lazy, so the nearest partner is taken, and bounded, so an amendment is not paired with a plan
// named more than 260 characters away.
const std::string GAP = R"(.{0,260}?)";

// Amendments are written in two orders, "3. Änderung des Bebauungsplans Nr. 12" and "Bebauungsplan
// Nr. 12, 3. Änderung". Both variants use the group names number and change, so the caller reads
// either match the same way.
struct IdentityPatterns {
  Regex amended_plan_first{AMENDMENT + GAP + DEVELOPMENT_PLAN + R"(\s*)" + PLAN_NUMBER, Regex::IGNORECASE};
  Regex amended_plan_last{DEVELOPMENT_PLAN + R"(\s*)" + PLAN_NUMBER + GAP + AMENDMENT, Regex::IGNORECASE};
  Regex plan{DEVELOPMENT_PLAN + R"(\s*)" + PLAN_NUMBER, Regex::IGNORECASE};
  Regex amended_land_use_first{AMENDMENT + GAP + LAND_USE_PLAN, Regex::IGNORECASE};
  Regex amended_land_use_last{LAND_USE_PLAN + GAP + AMENDMENT, Regex::IGNORECASE};
  Regex procedure_words{
      R"(\b(?:entwurf|vorentwurf|begründung|planzeichnung|umweltbericht|artenschutz|anlage|vorlage|beschluss|abwägung|bekanntmachung|öffentliche\s+auslegung)\b)",
      Regex::IGNORECASE};
  Regex non_word{R"([^\wÄÖÜäöüß]+)"};
};

const IdentityPatterns& identity_patterns() {
  static const IdentityPatterns patterns;
  return patterns;
}

// These read the labels that planning_case_identity builds, not raw document text. The amendment
// part is optional, so "Bebauungsplan Nr. 12" and "Bebauungsplan Nr. 12, 3. Änderung" are both
// handled by the first pattern.
struct SortPatterns {
  Regex plan{R"(Bebauungsplan\s+Nr\.?\s*(\d+)([A-Za-z]?)(?:\s*,\s*(\d+)\.?\s*(?:Änderung|Aenderung))?)",
             Regex::IGNORECASE};
  Regex land_use{R"(Flächennutzungsplan.*?(\d+)\.?\s*(?:Änderung|Aenderung))", Regex::IGNORECASE};
};

const SortPatterns& sort_patterns() {
  static const SortPatterns patterns;
  return patterns;
}

struct ComponentPattern {
  std::string_view component;
  Regex regex;
};

// The order is a priority, because planning_document_component takes the first entry that matches:
// a "Begründung mit Umweltbericht" is filed under entry 1, not 2. The word boundaries keep
// "Auslegungsbeschluss" away from "auslegung" in entry 3, so it reaches entry 5. The indices tie
// the patterns to the order of PLANNING_COMPONENTS; both must change together.
const std::array<ComponentPattern, 6>& component_patterns() {
  static const std::array<ComponentPattern, 6> patterns = {{
      {PLANNING_COMPONENTS[0], Regex(R"(\b(?:planzeichnung|zeichnerischer\s+teil|lageplan)\b)", Regex::IGNORECASE)},
      {PLANNING_COMPONENTS[1], Regex(R"(\bbegründung\b)", Regex::IGNORECASE)},
      {PLANNING_COMPONENTS[2],
       Regex(R"(\b(?:umweltbericht|umweltprüfung|artenschutz|landschaftsplan)\b)", Regex::IGNORECASE)},
      {PLANNING_COMPONENTS[3],
       Regex(R"(\b(?:beteiligung|auslegung|bekanntmachung|stellungnahme)\b)", Regex::IGNORECASE)},
      {PLANNING_COMPONENTS[4], Regex(R"(\b(?:abwägung|abwägungsprotokoll)\b)", Regex::IGNORECASE)},
      {PLANNING_COMPONENTS[5],
       Regex(R"(\b(?:satzungsbeschluss|aufstellungsbeschluss|auslegungsbeschluss|beschluss)\b)",
             Regex::IGNORECASE)},
  }};
  return patterns;
}

// The bar between the fields stops a plan word at the end of one field from joining a number at
// the start of the next, since the patterns allow just white space there. GAP can still cross it.
// The 9 reserves three separators of three bytes.
std::string join_blob(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size() + d.size() + 9);
  joined.append(a).append(" | ").append(b).append(" | ").append(c).append(" | ").append(d);
  return normalize(joined);
}

// A run of decimal digits (any script) as ASCII digits without leading zeros: equal values give equal
// texts, and a longer text is the larger number, whatever the length.
std::string digit_value(std::u32string_view digits) {
  std::string out;
  out.reserve(digits.size());
  for (char32_t c : digits) {
    int value = text::digit_value(c);
    if (value < 0) value = 0;
    // Leading zeros are skipped, so "012" becomes "12", and zero itself becomes the empty text.
    if (out.empty() && value == 0) continue;
    out.push_back(static_cast<char>('0' + value));
  }
  return out;
}

// With leading zeros gone, the length decides first: "9" is below "12" although its text is
// greater. The empty text, a zero or an absent number, comes before the others.
int compare_numbers(const std::string& left, const std::string& right) {
  if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
  int c = left.compare(right);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_texts(const std::string& left, const std::string& right) {
  // UTF-8 byte order equals code point order.
  int c = left.compare(right);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Tries the most specific reading first and returns a stable key with a display label. For "3.
// Änderung Bebauungsplan Nr. 12a" the key ends in "|bplan|12a|aend-3" and the label is
// "Bebauungsplan Nr. 12A, 3. Änderung". The folded mandant leads the key, so equal plan numbers of
// two mandants stay separate cases.
PlanningCase planning_case_identity(std::string_view mandant, std::string_view subtype,
                                   std::string_view subject_title, std::string_view document_title,
                                   std::string_view filename, std::string_view source_text) {
  const auto& p = identity_patterns();
  const std::string blob_utf8 =
      join_blob(subject_title, document_title, filename, text::char_prefix(source_text, IDENTITY_TEXT_CHARS));
  const std::u32string blob = text::to_u32(blob_utf8);
  const std::string folded_mandant = text::casefold(normalize(mandant));

  // Must run before the plain plan search, which would match the same text and merge the amendment
  // into its base plan.
  auto amended = p.amended_plan_first.search(blob);
  if (!amended) amended = p.amended_plan_last.search(blob);
  if (amended) {
    // The letter is upper case in the label and folded in the key, so "12a" and "12A" are one
    // case.
    std::string number = text::upper(amended->group("number"));
    std::string change = amended->group("change");
    return {folded_mandant + "|bplan|" + text::casefold(number) + "|aend-" + change,
            "Bebauungsplan Nr. " + number + ", " + change + ". Änderung"};
  }
  if (auto plan = p.plan.search(blob)) {
    std::string number = text::upper(plan->group("number"));
    return {folded_mandant + "|bplan|" + text::casefold(number), "Bebauungsplan Nr. " + number};
  }
  // Reached when no numbered development plan was found, so a document naming both kinds belongs
  // to the development plan.
  auto land_use = p.amended_land_use_first.search(blob);
  if (!land_use) land_use = p.amended_land_use_last.search(blob);
  if (land_use) {
    std::string change = land_use->group("change");
    return {folded_mandant + "|fnp|aend-" + change, "Flächennutzungsplan, " + change + ". Änderung"};
  }

  // Words for the kind of document are removed before hashing, so texts that differ in nothing but
  // "Entwurf" or "Begründung" get the same key. A space replaces them to keep the neighbouring
  // words apart.
  std::u32string cleaned = p.procedure_words.sub(blob, std::u32string_view(U" "));
  cleaned = p.non_word.sub(cleaned, std::u32string_view(U" "));
  std::string folded = text::casefold(text::to_u8(text::normalize_space(cleaned)));
  std::string seed = folded_mandant + "|" + text::casefold(subtype) + "|" + text::char_prefix(folded, OTHER_SEED_CHARS);
  // Twenty hex digits keep 80 bits of the hash.
  std::string key = folded_mandant + "|sonstig|" + text::sha256_hex(seed).substr(0, 20);
  std::string label = normalize(subject_title);
  if (label.empty()) label = normalize(document_title);
  if (label.empty()) label = "Bauleitplanverfahren";
  return {std::move(key), text::char_prefix(label, OTHER_LABEL_CHARS)};
}

PlanningCaseSortKey planning_case_sort_key(std::string_view value) {
  const auto& p = sort_patterns();
  const std::string label = normalize(value);
  const std::u32string wide = text::to_u32(label);
  PlanningCaseSortKey key;
  // Kept for each rank as the last tie-breaker; for rank 9 it is the whole order.
  key.folded_label = text::casefold(label);
  if (auto m = p.plan.search(wide)) {
    key.rank = 0;
    key.plan_number = digit_value(m->group32(1));
    key.plan_letter = text::casefold(m->group(2));
    key.amendment_number = digit_value(m->group32(3));
  } else if (auto m2 = p.land_use.search(wide)) {
    key.rank = 1;
    key.amendment_number = digit_value(m2->group32(1));
  } else {
    key.rank = 9;
  }
  return key;
}

// Compares rank, plan number, letter, amendment and label in turn. Plan 12 thus precedes 12a, and
// 12a precedes its own amendments because their number is not empty.
int compare_planning_case_keys(const PlanningCaseSortKey& left, const PlanningCaseSortKey& right) noexcept {
  if (left.rank != right.rank) return left.rank < right.rank ? -1 : 1;
  if (int c = compare_numbers(left.plan_number, right.plan_number)) return c;
  if (int c = compare_texts(left.plan_letter, right.plan_letter)) return c;
  if (int c = compare_numbers(left.amendment_number, right.amendment_number)) return c;
  return compare_texts(left.folded_label, right.folded_label);
}

// Both labels are parsed again for each comparison, so the patterns behind the sort key weigh on
// the time of a sort.
int compare_planning_cases(std::string_view left, std::string_view right) noexcept {
  try {
    return compare_planning_case_keys(planning_case_sort_key(left), planning_case_sort_key(right));
  } catch (...) {
    // A collation must not throw into SQLite; fall back to the plain byte order.
    int c = left.compare(right);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
}

std::string planning_document_component(std::string_view subject_title, std::string_view document_title,
                                        std::string_view filename, std::string_view evidence) {
  // The fields are searched as one text, so the priority of the entries outweighs the field: a
  // "Begründung" in the evidence wins over a "Beschluss" in the title.
  const std::u32string blob = text::to_u32(join_blob(subject_title, document_title, filename, evidence));
  for (const auto& entry : component_patterns()) {
    if (entry.regex.search(blob)) return std::string(entry.component);
  }
  return std::string(OTHER_PLANNING_COMPONENT);
}

}  // namespace quorvia::analysis
