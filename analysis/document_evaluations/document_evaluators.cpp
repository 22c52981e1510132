// The evaluators of one subject entity: procedural stage, completeness of a planning file, text
// changes between versions, totals read from budget documents and the formal elements of a statute.
// Pure functions over the entity's rows (oldest first); loading, grouping and storing belong to the
// refresh. Texts are only read within fixed windows so that one huge document cannot stall a pass.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>

#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/document_subjects/document_subjects.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

using nlohmann::json;
using text::Regex;

// A pair of versions counts as changed below this share of common words: 97 shared out of 100
// distinct words is a change, 98 out of 100 is not.
constexpr double SIMILARITY_THRESHOLD = 0.98;
constexpr std::size_t TOKEN_WINDOW = 80000;
constexpr std::size_t FINANCE_WINDOW = 250000;
// Counted in code points from the first mention of the total revenues, because it cuts the already
// decoded text.
constexpr std::size_t CALCULATION_WINDOW = 6000;
constexpr std::size_t STATUTE_WINDOW = 400000;
constexpr std::size_t STATUTE_VERSIONS = 4;

constexpr std::string_view STAGE_ISSUE =
    "Nach einem als beschlossen erkannten Dokument folgt in derselben Akte wieder ein Entwurf.";

std::string row_stage(const EvaluationRow& row) { return row.stage.empty() ? std::string(STAGE_UNCLEAR) : row.stage; }

bool is_named_stage(const std::string& stage) { return stage == STAGE_DRAFT || stage == STAGE_ADOPTED; }

// Stops at the first visible character instead of decoding a whole long text.
bool is_blank(std::string_view value) {
  // Decodes one character at a time, taking its byte length from the lead byte; an empty value
  // runs through without a hit and counts as blank.
  std::size_t i = 0;
  while (i < value.size()) {
    auto byte = static_cast<unsigned char>(value[i]);
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    length = std::min(length, value.size() - i);
    auto decoded = text::to_u32(value.substr(i, length));
    for (char32_t c : decoded)
      if (!text::is_space(c)) return false;
    i += length;
  }
  return true;
}

// Walks from the newest row back, so a later document without a recognised draft or adoption does
// not erase the stage before it: draft, adopted, unclear gives adopted.
std::string last_named_stage(const std::vector<EvaluationRow>& rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (is_named_stage(it->stage)) return it->stage;
  return std::string(STAGE_UNCLEAR);
}

// Keeps the order of first occurrence, which is the order in which the issues are reported.
void add_unique(std::vector<std::string>& issues, std::string issue) {
  if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(std::move(issue));
}

// The whole must not be zero. Exact halves go to the even neighbour: 1 of 8 is 12.5 and gives 12,
// 3 of 8 is 37.5 and gives 38.
std::int64_t percent_of(std::size_t part, std::size_t whole) {
  return static_cast<std::int64_t>(text::round_half_even(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

// An empty or unknown field falls back to the subtype and then to one common name, so rows without
// any marking are still compared with each other.
std::string group_value(const EvaluationRow& row, std::string_view field) {
  if (field == "component" && !row.component.empty()) return row.component;
  if (field == "subtype" && !row.subtype.empty()) return row.subtype;
  if (field == "case_key" && !row.case_key.empty()) return row.case_key;
  if (!row.subtype.empty()) return row.subtype;
  return "Dokument";
}

// May be empty. Dates are handled as text from here on, so sorting and comparing them relies on a
// format whose text order is the order in time.
std::string row_date(const EvaluationRow& row) {
  return !row.publication_date.empty() ? row.publication_date : row.session_date;
}

const Regex& regex(std::string_view pattern, unsigned flags = Regex::IGNORECASE) {
  // A handful of fixed patterns; compiled once per process and shared by all threads.
  static std::mutex guard;
  // Entries are never removed and sit behind a pointer, so a returned reference stays valid after
  // the lock is released. The key includes the flags because the same pattern compiled with other
  // flags is a different expression.
  static std::map<std::pair<std::string, unsigned>, std::unique_ptr<Regex>> cache;
  std::lock_guard lock(guard);
  auto& slot = cache[{std::string(pattern), flags}];
  // If compiling throws, the slot stays empty and the next call tries again.
  if (!slot) slot = std::make_unique<Regex>(pattern, flags);
  return *slot;
}

// Group 1 must stay the amount, so a label pattern may use non-capturing groups only; a capturing
// one would shift the number. Up to 40 spaces, colons, equals signs or hyphens may stand between
// label and amount.
std::string amount_pattern(std::string_view label_pattern) {
  return "(?:" + std::string(label_pattern) + R"()[\s:=\-]{0,40}()" + std::string(AMOUNT_RE) +
         R"()(?:\s*(?:EUR|Euro|€))?)";
}

// Takes text that is already decoded, so that many labels can be searched in one window without
// decoding it again. Only the first match counts; if its amount cannot be parsed, the result is
// empty, as it is without a match.
std::optional<double> amount_after32(std::u32string_view text, std::string_view label_pattern) {
  auto match = regex(amount_pattern(label_pattern)).search(text);
  if (!match) return std::nullopt;
  return parse_amount(text::to_u8(match->group32(1)));
}

json comparison_json(std::int64_t comparisons, std::int64_t changed, std::optional<std::int64_t> lowest) {
  json out = json::object();
  out["comparisons"] = comparisons;
  out["changed"] = changed;
  // Null keeps "nothing to compare" apart from a real similarity of 0 %.
  out["lowest_similarity"] = lowest ? json(*lowest) : json(nullptr);
  return out;
}

// Call it only when there was at least one comparison: otherwise the value is null and reading it
// as a number throws.
std::string lowest_text(const json& comparison) {
  return std::to_string(comparison["lowest_similarity"].get<std::int64_t>());
}

}  // namespace

// The document id makes the order definite for equal dates. An empty date sorts before every
// other, so undated documents count as the oldest.
std::pair<std::string, std::int64_t> document_sort_key(const EvaluationRow& row) {
  return {row_date(row), row.document_id};
}

// Needs the rows oldest first, since the last named stage wins and the issue depends on the
// sequence. Draft, adopted, draft gives the stage draft with one issue; draft, adopted gives
// adopted without any.
StageSummary stage_summary(const std::vector<EvaluationRow>& rows) {
  StageSummary out;
  out.stage = std::string(STAGE_UNCLEAR);
  bool adopted_seen = false;
  bool draft_after_adoption = false;
  for (const auto& row : rows) {
    std::string stage = row_stage(row);
    if (is_named_stage(stage)) out.stage = stage;
    if (stage == STAGE_DRAFT && adopted_seen) draft_after_adoption = true;
    // Stays set for the rest of the rows, so documents of unclear stage between an adoption and a
    // later draft do not hide the relapse.
    if (stage == STAGE_ADOPTED) adopted_seen = true;
  }
  if (draft_after_adoption) out.issues.emplace_back(STAGE_ISSUE);
  return out;
}

// Returns distinct lowercase words, so repetition and word order have no influence on a
// comparison. Digits separate words and are dropped, which means that a version differing only in
// its numbers looks unchanged.
std::set<std::string> token_set(std::string_view value) {
  // The class of TOKEN_RE scanned by hand: the same tokens as the pattern, without the
  // pattern engine's cost on the largest text window of a pass.
  std::set<std::string> tokens;
  std::u32string text32 = text::to_u32(text::char_prefix(value, TOKEN_WINDOW));
  std::string token;
  // Counts letters, not bytes: "für" takes four bytes in UTF-8 but has three letters and is left
  // out.
  std::size_t length = 0;
  auto flush = [&] {
    if (length >= 4) tokens.insert(token);
    token.clear();
    length = 0;
  };
  for (char32_t c : text32) {
    if (c >= U'A' && c <= U'Z') {
      token.push_back(static_cast<char>(c - U'A' + U'a'));
    } else if (c >= U'a' && c <= U'z') {
      token.push_back(static_cast<char>(c));
    } else if (c == U'Ä' || c == U'ä') {
      token += "ä";
    } else if (c == U'Ö' || c == U'ö') {
      token += "ö";
    } else if (c == U'Ü' || c == U'ü') {
      token += "ü";
    } else if (c == U'ß') {
      // Makes "Straße" and "Strasse" the same token. It still counts as one letter, so "Maß" stays
      // below the minimum of four.
      token += "ss";
    } else {
      flush();
      continue;
    }
    ++length;
  }
  // The last word has no separator after it and would be lost without this call.
  flush();
  return tokens;
}

// Groups the rows that have text and compares each version with the next one in its group, in row
// order, so the rows must come oldest first. Similarity is the number of shared words divided by
// the number of distinct words in both.
json version_comparison(const std::vector<EvaluationRow>& rows, std::string_view group_field) {
  std::map<std::string, std::vector<const EvaluationRow*>> groups;
  for (const auto& row : rows)
    if (!is_blank(row.text)) groups[group_value(row, group_field)].push_back(&row);
  std::int64_t comparisons = 0;
  std::int64_t changed = 0;
  double lowest = 1.0;
  for (const auto& [name, members] : groups) {
    std::vector<std::set<std::string>> sets;
    sets.reserve(members.size());
    // Built once per version, because an inner version is compared with both its predecessor and
    // its successor.
    for (const auto* row : members) sets.push_back(token_set(row->text));
    for (std::size_t i = 0; i + 1 < sets.size(); ++i) {
      const auto& left = sets[i];
      const auto& right = sets[i + 1];
      // A text without any word of four letters gives no comparison; this also prevents a division
      // by zero when both sets are empty.
      if (left.empty() || right.empty()) continue;
      std::size_t common = 0;
      for (const auto& token : left) common += right.count(token);
      // Shared words are in both sizes and are subtracted once: 100 and 102 words with 99 in
      // common make 103 distinct words, a similarity of about 0.96.
      std::size_t all = left.size() + right.size() - common;
      double similarity = static_cast<double>(common) / static_cast<double>(all);
      ++comparisons;
      lowest = std::min(lowest, similarity);
      if (similarity < SIMILARITY_THRESHOLD) ++changed;
    }
  }
  std::optional<std::int64_t> lowest_percent;
  // Rounded for display only; the count of changes used the exact value. A similarity of 0.979 is
  // therefore reported as 98 % and still counted as a change.
  if (comparisons) lowest_percent = static_cast<std::int64_t>(text::round_half_even(lowest * 100.0));
  return comparison_json(comparisons, changed, lowest_percent);
}

// Takes the first and last dated row instead of searching for the extremes, so it is correct only
// for rows in date order. Undated rows are passed over.
std::string date_span(const std::vector<EvaluationRow>& rows) {
  std::vector<std::string> dates;
  for (const auto& row : rows)
    if (std::string date = row_date(row); !date.empty()) dates.push_back(std::move(date));
  if (dates.empty()) return "ohne belastbare Datumsangabe";
  if (dates.front() == dates.back()) return dates.front();
  return dates.front() + " bis " + dates.back();
}

// Combines two views of the plan: stage, overall coverage and text changes are taken over all
// rows, while the sequence of stages and the completeness are also judged per case. The status
// rests on the issues, the most recent case and the overall stage. Rows must come oldest first;
// without rows the result stays empty.
EvaluationResult evaluate_planning(const std::vector<EvaluationRow>& rows) {
  EvaluationResult result;
  if (rows.empty()) return result;
  result.stage = last_named_stage(rows);

  struct Case {
    std::vector<EvaluationRow> rows;
  };
  // The map sorts by key, so this list keeps the cases in order of first appearance for the issues
  // and the coverage metrics.
  std::vector<std::string> order;
  std::map<std::string, Case> cases;
  for (const auto& row : rows) {
    // Rows without a case of their own are collected under the entity key and treated as one case.
    std::string key = !row.case_key.empty() ? row.case_key : row.entity_key;
    auto [it, inserted] = cases.try_emplace(key);
    if (inserted) order.push_back(key);
    it->second.rows.push_back(row);
  }
  auto case_label = [](const Case& c) {
    const auto& last = c.rows.back();
    return last.case_label.empty() ? std::string("Verfahrensakte") : last.case_label;
  };
  // Checked per case, because the draft of a later amendment after an adopted plan is a normal
  // sequence and not a relapse.
  for (const auto& key : order) {
    const Case& c = cases[key];
    for (const auto& issue : stage_summary(c.rows).issues) add_unique(result.issues, case_label(c) + ": " + issue);
  }

  // Components outside the known list are ignored and repeated ones count once, which keeps the
  // percentage at 100 or less.
  auto components_of = [](const std::vector<EvaluationRow>& members) {
    std::set<std::string> present;
    for (const auto& row : members)
      if (std::find(PLANNING_COMPONENTS.begin(), PLANNING_COMPONENTS.end(), row.component) != PLANNING_COMPONENTS.end())
        present.insert(row.component);
    return present;
  };
  auto missing_of = [](const std::set<std::string>& present) {
    std::vector<std::string> missing;
    for (auto component : PLANNING_COMPONENTS)
      if (!present.count(std::string(component))) missing.emplace_back(component);
    return missing;
  };
  const std::set<std::string> present = components_of(rows);
  const std::vector<std::string> missing = missing_of(present);
  // Measured over all cases together: two cases that each hold a different half of the components
  // give 100 % here but 50 % each.
  const std::int64_t overall = percent_of(present.size(), PLANNING_COMPONENTS.size());

  struct Coverage {
    std::string label;
    std::int64_t percent;
    std::vector<std::string> missing;
    std::string last_date;
  };
  std::vector<Coverage> coverages;
  for (const auto& key : order) {
    const Case& c = cases[key];
    auto case_present = components_of(c.rows);
    // The rows of a case keep the input order, so the last one carries its most recent date; that
    // date can be empty.
    coverages.push_back({case_label(c), percent_of(case_present.size(), PLANNING_COMPONENTS.size()),
                         missing_of(case_present), document_sort_key(c.rows.back()).first});
  }
  // There is at least one case because empty input returned earlier. The pointer stays valid as
  // long as nothing is added to the vector.
  const Coverage* latest = &coverages.front();
  for (const auto& coverage : coverages) {
    // The latest date decides and the label breaks ties; a case without a date loses to any dated
    // one.
    if (std::tie(coverage.last_date, coverage.label) > std::tie(latest->last_date, latest->label)) latest = &coverage;
  }

  const json comparison = version_comparison(rows, "component");
  const auto comparisons = comparison["comparisons"].get<std::int64_t>();

  // The order sets the priority: an issue outweighs completeness, and gaps in the latest case
  // outweigh the stage. The last branch is left for a complete case whose plan is not recognised
  // as adopted.
  if (!result.issues.empty())
    result.status = "Prüfhinweis";
  else if (latest->missing.empty() && result.stage == STAGE_ADOPTED)
    result.status = "Plausibel";
  else if (!latest->missing.empty())
    result.status = "Bestand lückenhaft";
  else
    result.status = "Teilprüfung";

  std::string change_text =
      comparisons ? fmt::format("{} von {} vergleichbaren Fassungswechseln enthalten erkennbare Textänderungen",
                                comparison["changed"].get<std::int64_t>(), comparisons)
                  : "Keine zwei textlich vergleichbaren Fassungen desselben Aktenbestandteils vorhanden";
  std::string end_state = result.stage == STAGE_ADOPTED
                              ? "Als Endzustand ist ein Beschluss dokumentiert."
                              : "Ein beschlossener Endzustand ist im lokalen Bestand nicht eindeutig belegt.";
  // The end state brings its own full stop and the change text does not, hence the single one at
  // the end of the pattern.
  result.summary = fmt::format(
      "{} Dokumente; Bestandsabdeckung über alle Fassungen {} %, jüngste Akte {} {} %. {} {}.", rows.size(), overall,
      latest->label, latest->percent, end_state, change_text);

  std::vector<std::string> stages;
  for (const auto& row : rows)
    if (std::string stage = row_stage(row); std::find(stages.begin(), stages.end(), stage) == stages.end())
      stages.push_back(std::move(stage));
  result.development = "Entwicklung " + date_span(rows) + "; erkannte Stände: " + text::join(stages, ", ") + ".";
  if (comparisons)
    result.development += " Geringste Wortüberdeckung vergleichbarer Fassungen: " + lowest_text(comparison) + " %.";
  if (!latest->missing.empty())
    result.development += " In der jüngsten Akte fehlen: " + text::join(latest->missing, ", ") + ".";
  result.coverage = fmt::format("gesamt {} %, jüngste Akte {} %", overall, latest->percent);

  json case_coverages = json::array();
  for (const auto& coverage : coverages) {
    case_coverages.push_back(
        {{"case", coverage.label}, {"percent", coverage.percent}, {"missing", coverage.missing}, {"last_date", coverage.last_date}});
  }
  // Replaces the whole object, so it has to come before the other keys are added.
  result.metrics = comparison;
  result.metrics["components"] = std::vector<std::string>(present.begin(), present.end());
  result.metrics["missing_components"] = missing;
  result.metrics["case_coverages"] = case_coverages;
  return result;
}

// Reads German notation: "1.234,56" gives 1234.56, "1.234" gives 1234 and "(500)" gives -500. A
// value without a comma whose points do not form groups of three keeps the point as decimal sign,
// so "12.5" is 12.5.
std::optional<double> parse_amount(std::string_view value) {
  std::string cleaned = text::replace_all(value, "\u00a0", " ");
  cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), ' '), cleaned.end());
  cleaned = text::strip(cleaned);
  // Has to be determined before the brackets are stripped. Both are required: "500)" with a single
  // bracket stays positive.
  const bool negative = !cleaned.empty() && cleaned.front() == '(' && cleaned.back() == ')';
  cleaned = text::strip_chars(cleaned, "()");
  std::u32string text32 = text::to_u32(cleaned);
  if (!regex(R"([-+]?\d[\d.,]*)", Regex::NONE).fullmatch(text32)) return std::nullopt;
  // Digits of any script count as their value.
  std::string ascii;
  for (char32_t c : text32) {
    if (c == U'.' || c == U',' || c == U'-' || c == U'+') {
      ascii.push_back(static_cast<char>(c));
    } else {
      int digit = text::digit_value(c);
      ascii.push_back(static_cast<char>('0' + std::max(0, digit)));
    }
  }
  // A comma marks the decimals, so the points can only be grouping and must go before the comma
  // becomes a point.
  if (ascii.find(',') != std::string::npos) {
    ascii.erase(std::remove(ascii.begin(), ascii.end(), '.'), ascii.end());
    std::replace(ascii.begin(), ascii.end(), ',', '.');
  } else if (regex(R"([-+]?\d{1,3}(?:\.\d{3})+)", Regex::NONE).fullmatch(text::to_u32(ascii))) {
    ascii.erase(std::remove(ascii.begin(), ascii.end(), '.'), ascii.end());
  }
  bool minus = false;
  std::string_view number = ascii;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
    minus = number.front() == '-';
    number.remove_prefix(1);
  }
  double parsed = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed, std::chars_format::fixed);
  // The whole text must be consumed: "1,2,3" passes the pattern above, becomes "1.2.3" and is
  // rejected here.
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(parsed)) return std::nullopt;
  if (minus) parsed = -parsed;
  // Brackets force a negative value instead of flipping the sign, so "(-500)" stays -500.
  if (negative) parsed = -std::fabs(parsed);
  return parsed;
}

// The label is a regular expression, matched without regard to case. It is compiled into the
// process-wide cache and stays there, so pass fixed patterns rather than generated ones.
std::optional<double> amount_after(std::string_view text, std::string_view label_pattern) {
  return amount_after32(text::to_u32(text), label_pattern);
}

std::string money(double value) {
  double rounded = text::round_half_even(value, 0);
  if (rounded == 0) rounded = 0;  // no "-0"
  std::string digits = fmt::format("{:.0f}", std::fabs(rounded));
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Puts a point wherever the digits still to come are a multiple of three: 1234567 is split
    // after the first and the fourth digit into "1.234.567".
    if (i && (digits.size() - i) % 3 == 0) grouped.push_back('.');
    grouped.push_back(digits[i]);
  }
  return (rounded < 0 ? "-" : "") + grouped + " €";
}

// Allows half a percent of the expected value but at least two euros: 5,000 for 1,000,000 and 2
// for 100. A difference exactly at the limit passes.
std::optional<std::string> difference_issue(std::string_view label, double expected, double actual) {
  double tolerance = std::max(2.0, 0.005 * std::fabs(expected));
  if (std::fabs(expected - actual) <= tolerance) return std::nullopt;
  return fmt::format("{}: rechnerisch {}, ausgewiesen {}.", label, money(expected), money(actual));
}

// A figure that was not found is left out rather than set to zero, so callers must test for the
// key.
json finance_metrics(std::string_view value) {
  json metrics = json::object();
  std::u32string window = text::to_u32(text::char_prefix(value, FINANCE_WINDOW));
  // Limits the search to the passage that starts with the total revenues, so that figures
  // elsewhere in the text do not mix in. Without this anchor the whole window is searched.
  if (auto anchor = regex(R"(Gesamtbetrag\s+der\s+Ertr(?:ä|ae|a)ge)").search(window))
    window = window.substr(anchor->start(), CALCULATION_WINDOW);

  // The names are the metric keys that evaluate_finance looks up, so both places must change
  // together. The patterns include the word before the number, since only spaces and a few signs
  // may follow a label.
  static constexpr std::pair<std::string_view, std::string_view> TOTALS[] = {
      {"Erträge", R"(Gesamtbetrag\s+der\s+Ertr(?:ä|ae|a)ge(?:n)?\s+(?:auf|von))"},
      {"Aufwendungen", R"(Gesamtbetrag\s+der\s+Aufwendungen\s+(?:auf|von))"},
      {"Einzahlungen", R"(Gesamtbetrag\s+der\s+Einzahlungen(?:\s+aus\s+laufender\s+Verwaltungstätigkeit)?\s+(?:auf|von))"},
      {"Auszahlungen", R"(Gesamtbetrag\s+der\s+Auszahlungen(?:\s+aus\s+laufender\s+Verwaltungstätigkeit)?\s+(?:auf|von))"},
      {"Kredite",
       R"(Gesamtbetrag\s+der\s+Kredite(?:\s+für\s+Investitionen(?:\s+und\s+Investitionsförderungsmaßnahmen)?)?\s+(?:auf|von))"},
  };
  for (const auto& [name, pattern] : TOTALS)
    if (auto amount = amount_after32(window, pattern)) metrics[std::string(name)] = *amount;

  constexpr std::string_view VERB = R"(\s+(?:auf|von|beträgt|in\s+Höhe\s+von))";
  static constexpr std::string_view RESULTS[] = {"Jahresfehlbetrag", "Jahresüberschuss", "Jahresergebnis"};
  std::optional<double> annual;
  for (auto word : RESULTS) {
    auto amount = amount_after32(window, std::string(word) + std::string(VERB));
    if (!amount) continue;
    double found = word == "Jahresfehlbetrag" ? -std::fabs(*amount) : *amount;
    // The largest absolute value wins, so a surplus given as 0 does not hide a deficit of 12.000,
    // which is kept as -12000. On a tie the earlier label stays.
    if (!annual || std::fabs(found) > std::fabs(*annual)) annual = found;
  }
  if (annual) metrics["Jahresergebnis"] = *annual;

  static constexpr std::string_view BALANCES[] = {"Finanzmittelfehlbetrag", "Finanzmittelüberschuss",
                                                  R"(Saldo\s+aus\s+laufender\s+Verwaltungstätigkeit)",
                                                  R"(Saldo\s+aus\s+Ein-\s*und\s+Auszahlungen)"};
  // The first label with a readable amount wins, by its place in this list and not by its position
  // in the text.
  for (auto label : BALANCES) {
    auto amount = amount_after32(window, std::string(label) + std::string(VERB));
    if (!amount) continue;
    metrics["Finanzsaldo"] = label == "Finanzmittelfehlbetrag" ? -std::fabs(*amount) : *amount;
    break;
  }
  return metrics;
}

// Checks the sequence of stages per subtype and the arithmetic per document, then reports the
// figures of the newest document that had any. Rows must come oldest first.
EvaluationResult evaluate_finance(const std::vector<EvaluationRow>& rows) {
  EvaluationResult result;
  if (rows.empty()) return result;
  result.stage = last_named_stage(rows);

  std::vector<std::string> order;
  std::map<std::string, std::vector<EvaluationRow>> groups;
  for (const auto& row : rows) {
    std::string key = row.subtype.empty() ? std::string("Finanzdokument") : row.subtype;
    auto [it, inserted] = groups.try_emplace(key);
    if (inserted) order.push_back(key);
    it->second.push_back(row);
  }
  std::vector<std::string> stage_issues;
  for (const auto& key : order)
    for (const auto& issue : stage_summary(groups[key]).issues) add_unique(stage_issues, key + ": " + issue);

  std::int64_t text_documents = 0;
  std::int64_t checks = 0;
  std::vector<std::string> calculation_issues;
  json latest = json::object();
  json documents = json::object();
  for (const auto& row : rows) {
    if (!is_blank(row.text)) ++text_documents;
    json metrics = finance_metrics(row.text);
    if (metrics.empty()) continue;
    // Replaced as a whole, not merged, so the reported figures all come from one document.
    latest = metrics;
    documents[std::to_string(row.document_id)] = metrics;
    // Runs only if all three figures were read from the same document. Revenues of 10,000,000 and
    // expenses of 10,400,000 lead to -400,000 with a tolerance of 2,000, so a stated result of
    // -380,000 becomes an issue.
    auto check = [&](const char* label, const char* plus, const char* minus, const char* actual) {
      if (!metrics.contains(plus) || !metrics.contains(minus) || !metrics.contains(actual)) return;
      ++checks;
      if (auto issue = difference_issue(label, metrics[plus].get<double>() - metrics[minus].get<double>(),
                                        metrics[actual].get<double>()))
        calculation_issues.push_back(*issue);
    };
    check("Ergebnisplan", "Erträge", "Aufwendungen", "Jahresergebnis");
    check("Finanzplan", "Einzahlungen", "Auszahlungen", "Finanzsaldo");
  }
  for (auto& issue : stage_issues) add_unique(result.issues, issue);
  for (auto& issue : calculation_issues) add_unique(result.issues, issue);

  // A failed calculation outweighs an odd sequence of stages. Without any completed check the
  // status goes no further than partial, even if text was available.
  if (!calculation_issues.empty())
    result.status = "Auffällig";
  else if (!stage_issues.empty())
    result.status = "Prüfhinweis";
  else if (checks)
    result.status = "Plausibel";
  else if (text_documents)
    result.status = "Teilprüfung";
  else
    result.status = "Ohne Text";

  std::vector<std::string> figures;
  for (const char* name :
       {"Erträge", "Aufwendungen", "Jahresergebnis", "Einzahlungen", "Auszahlungen", "Finanzsaldo", "Kredite"})
    if (latest.contains(name)) figures.push_back(std::string(name) + " " + money(latest[name].get<double>()));
  result.summary = figures.empty()
                       ? "Aus dem lokalen Text konnten keine belastbaren Gesamtwerte automatisch gelesen werden."
                       : "Zuletzt belastbar gelesene Gesamtwerte: " + text::join(figures, "; ") + ".";
  // Agreement is stated only without any issue, including those about stages; otherwise the
  // neutral sentence gives just the number of checks.
  if (checks && result.issues.empty())
    result.summary += fmt::format(" {} Rechenbeziehung(en) stimmen innerhalb der Toleranz.", checks);
  else
    result.summary += fmt::format(" {} Rechenbeziehung(en) wurden geprüft.", checks);
  result.development = fmt::format(
      "{} Dokumente aus {}; Verfahrensstand {}. Die Prüfung vergleicht erkannte Gesamterträge und "
      "Gesamtaufwendungen mit dem Ergebnis sowie Ein- und Auszahlungen mit dem Finanzsaldo.",
      rows.size(), date_span(rows), result.stage);
  result.coverage = fmt::format("{}/{} Texte", text_documents, rows.size());
  result.metrics = {{"checks", checks}, {"documents", documents}};
  return result;
}

// Judges the sequence of stages over all rows as one procedure, searches the newest versions for
// the formal elements and compares versions within a subtype. Rows must come oldest first.
EvaluationResult evaluate_statute(const std::vector<EvaluationRow>& rows) {
  EvaluationResult result;
  if (rows.empty()) return result;
  StageSummary summary = stage_summary(rows);
  result.stage = summary.stage;
  for (auto& issue : summary.issues) add_unique(result.issues, issue);

  std::vector<std::string> last_texts;
  // Starts at the fourth row from the end: index 2 of 6 rows, 0 of 3. The size test keeps the
  // unsigned subtraction from wrapping around.
  for (std::size_t i = rows.size() > STATUTE_VERSIONS ? rows.size() - STATUTE_VERSIONS : 0; i < rows.size(); ++i)
    last_texts.push_back(rows[i].text);
  std::u32string statute = text::to_u32(text::char_prefix(text::join(last_texts, "\n"), STATUTE_WINDOW));
  std::int64_t text_documents = 0;
  for (const auto& row : rows)
    if (!is_blank(row.text)) ++text_documents;

  // Counts paragraph signs at the start of a line, so a reference within a sentence is left out. A
  // paragraph repeated in several of the joined versions counts each time.
  const auto sections =
      static_cast<std::int64_t>(regex(R"((?:^|\n)\s*§\s*\d+)", Regex::MULTILINE).find_all(statute).size());
  // The gap of up to 80 characters may include line breaks, because the rule is often wrapped
  // between the verb and "Kraft".
  const bool effective_date =
      regex(R"(\b(?:tritt|treten)\b.{0,80}\bKraft\b)", Regex::IGNORECASE | Regex::DOTALL).search(statute).has_value();
  const bool signature = regex(R"(\b(?:ausgefertigt|unterzeichnet|Bürgermeister(?:in)?)\b)").search(statute).has_value();
  const bool decision = regex(R"(\b(?:beschlossen|erlassen|Satzungsbeschluss)\b)").search(statute).has_value();

  // Without any text a missing element proves nothing, so no issue is raised then.
  if (result.stage == STAGE_ADOPTED && text_documents) {
    if (!effective_date)
      add_unique(result.issues,
                 "Bei einem als beschlossen erkannten Stand wurde im lokalen Text keine Inkrafttretensregel gefunden.");
    if (!decision)
      add_unique(result.issues,
                 "Der beschlossene Stand enthält im lokalen Text keinen eindeutig erkannten Beschluss- oder "
                 "Erlasshinweis.");
  }
  const json comparison = version_comparison(rows, "subtype");
  const auto comparisons = comparison["comparisons"].get<std::int64_t>();

  if (!result.issues.empty())
    result.status = "Prüfhinweis";
  else if (result.stage == STAGE_ADOPTED && effective_date)
    result.status = "Plausibel";
  else if (text_documents)
    result.status = "Teilprüfung";
  else
    result.status = "Ohne Text";

  auto found = [](bool value) { return value ? "erkannt" : "nicht erkannt"; };
  result.summary = fmt::format(
      "{} Dokumente; Stand {}; {} erkannte Paragraphen. Inkrafttretensregel {}, Ausfertigung/Unterschrift {}.",
      rows.size(), result.stage, sections, found(effective_date), found(signature));
  result.development = "Fassungen aus " + date_span(rows) + ". ";
  // The lowest similarity is null without a comparison, so it may be read only inside this branch.
  if (comparisons) {
    result.development += fmt::format("{} von {} vergleichbaren Fassungswechseln enthalten Textänderungen.",
                                      comparison["changed"].get<std::int64_t>(), comparisons);
    result.development += " Geringste Wortüberdeckung vergleichbarer Fassungen: " + lowest_text(comparison) + " %.";
  } else {
    result.development += "Keine zwei textlich vergleichbaren Fassungen vorhanden.";
  }
  result.coverage = fmt::format("{}/{} Texte", text_documents, rows.size());
  result.metrics = comparison;
  result.metrics["sections"] = sections;
  result.metrics["effective_date"] = effective_date;
  result.metrics["signature"] = signature;
  result.metrics["decision"] = decision;
  return result;
}

// Any other category is evaluated as a statute, so a new register needs its own branch before the
// last line.
EvaluationResult evaluate_group(std::string_view category, const std::vector<EvaluationRow>& rows) {
  if (category == CATEGORY_PLANNING) return evaluate_planning(rows);
  if (category == CATEGORY_FINANCE) return evaluate_finance(rows);
  return evaluate_statute(rows);
}

}  // namespace quorvia::analysis
