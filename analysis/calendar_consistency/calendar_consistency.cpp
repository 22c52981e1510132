// Calendar checks on German text. A date is only questioned where the words in
// front of it make the reading explicit (a date word, a weekday, "heute",
// "nächste Sitzung", "Antrag vom"), so tables of numbers and references to past
// events stay silent. Text is handled as UTF-32 so every window counts characters.
#include "analysis/calendar_consistency/calendar_consistency.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

namespace {

using text::Regex;

// Collects the written dates of a text first and then judges each by the words in front of it.
// date_mentions returns them sorted by start, with positions that index the same UTF-32 text the
// checks later cut their windows from. A mention without a value can only be reported as
// impossible; one with a value goes through the weekday check and, if the session day is known,
// the wording and request checks. A second pass compares neighbouring mentions as ranges and
// relies on the sorting. Findings gather in one ProblemList, which drops repeats.
constexpr std::string_view CATEGORY = "Kalenderdatum";

struct MonthName {
  std::string_view name;
  unsigned number;
};

// Month names as case-folded keys; both spellings of March.
constexpr std::array<MonthName, 13> MONTHS = {{
    {"januar", 1}, {"februar", 2}, {"maerz", 3}, {"märz", 3}, {"april", 4}, {"mai", 5}, {"juni", 6},
    {"juli", 7}, {"august", 8}, {"september", 9}, {"oktober", 10}, {"november", 11}, {"dezember", 12},
}};

// Monday first: a date's weekday is its position here.
constexpr std::array<std::string_view, 7> WEEKDAYS = {
    "montag", "dienstag", "mittwoch", "donnerstag", "freitag", "samstag", "sonntag"};

// CONTEXT_RADIUS applies to both sides of a date and shapes the reported match text; the other
// radii look back from the date. All are counted in the raw text before white space is collapsed,
// so a folded prefix can be shorter than its radius.
constexpr std::size_t CONTEXT_RADIUS = 170;
constexpr std::size_t PREFIX_RADIUS = 120;
constexpr std::size_t IMPOSSIBLE_PREFIX_RADIUS = 70;
constexpr std::size_t REQUEST_PREFIX_RADIUS = 55;
constexpr std::size_t WEEKDAY_WINDOW = 35;
constexpr std::size_t RANGE_GAP = 35;

// The look-behind rejects a day that follows a digit and a white space, as in "1 12.3.2024". The
// closing word boundary makes the year either two or four digits long: for "2024" the two-digit
// branch fails at the boundary and the four-digit one is taken, while a year of three digits gives
// no match.
const Regex& numeric_date_re() {
  static const Regex re(R"((?<!\d\s)\b(?P<day>\d{1,2})\.(?P<month>\d{1,2})\.(?P<year>\d{2}|\d{4})\b)");
  return re;
}

const Regex& named_date_re() {
  static const Regex re(
      R"((?<!\d\s)\b(?P<day>\d{1,2})\.\s*(?P<month>Januar|Februar|März|Maerz|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember)\s+(?P<year>\d{4})\b)",
      Regex::IGNORECASE);
  return re;
}

// Runs on a folded prefix and therefore needs no IGNORECASE. The date word may stand up to 45
// characters before the date, but a full stop, "!" or "?" between them cuts the link.
const Regex& impossible_date_word_re() {
  static const Regex re(
      R"(\b(?:am|vom|zum|bis|den|datum|stand|veröffentlicht|abnahme|abzunehmen|termin|gültig|endet|beginnt|dauerte|tritt)\b[^.!?]{0,45}$)");
  return re;
}

// Runs on the raw text, so the report can quote the weekday as written; the trailing white space
// it allows is still present there.
const Regex& weekday_re() {
  static const Regex re(
      R"((?P<weekday>Montag|Dienstag|Mittwoch|Donnerstag|Freitag|Samstag|Sonntag)\s*,?\s*(?:den\s+)?$)",
      Regex::IGNORECASE);
  return re;
}

const Regex& session_heading_re() {
  static const Regex re(R"(\bsitzung\s*:[^.!?]{0,45}$)", Regex::IGNORECASE);
  return re;
}

// Anchored to the end of the prefix: "Antrag vom" directly before the date counts, "Antrag der
// Fraktion vom" does not. The leading word boundary also leaves out compounds such as "Bauantrag
// vom".
const Regex& request_re() {
  static const Regex re(R"(\b(?:antrag|einladung)\s+(?:vom|am|zum)?\s*$)");
  return re;
}

const Regex& range_separator_re() {
  static const Regex re(R"(\s*(?:bis|[-–—])\s*(?:zum\s+)?)", Regex::IGNORECASE);
  return re;
}

enum class Relation { ON_OR_AFTER, ON_OR_BEFORE, SAME_DAY, DAY_BEFORE, DAY_AFTER };

// Holds a reference, so the regex must outlive the rule; relative_rules meets this with
// function-local statics built before the table.
struct RelativeRule {
  const Regex& pattern;
  std::string_view label;
  Relation relation;
};

// The first rule whose wording ends the prefix decides; the later ones are not tried.
const std::array<RelativeRule, 5>& relative_rules() {
  // Up to 70 characters may lie between "Sitzung" and the date as long as no sentence ends there,
  // which admits "nächste Sitzung findet voraussichtlich am". The day words below allow no such
  // gap and need "am" or "den".
  static const Regex next_session(R"((?:nächste|kommende)\s+sitzung[^.!?]{0,70}(?:am|für|vom)?\s*$)",
                                  Regex::IGNORECASE);
  static const Regex previous_session(R"(vorherige\s+sitzung[^.!?]{0,70}(?:am|vom)?\s*$)", Regex::IGNORECASE);
  static const Regex today(R"(\bheute\s*,?\s*(?:am|den)\s*$)", Regex::IGNORECASE);
  static const Regex yesterday(R"(\bgestern\s*,?\s*(?:am|den)\s*$)", Regex::IGNORECASE);
  static const Regex tomorrow(R"(\bmorgen\s*,?\s*(?:am|den)\s*$)", Regex::IGNORECASE);
  static const std::array<RelativeRule, 5> rules = {{
      {next_session, "nächste Sitzung", Relation::ON_OR_AFTER},
      {previous_session, "vorherige Sitzung", Relation::ON_OR_BEFORE},
      {today, "heute", Relation::SAME_DAY},
      {yesterday, "gestern", Relation::DAY_BEFORE},
      {tomorrow, "morgen", Relation::DAY_AFTER},
  }};
  return rules;
}

bool is_decimal_digit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= 0x80 && text::is_digit(c)); }

// Every date starts with one or two digits and a full stop. Trying the patterns
// anchored at just these places gives the same matches as scanning the whole text
// (the patterns' look-behind and word boundary still see the text before), at a
// fraction of the cost on long documents.
std::vector<std::size_t> date_start_candidates(std::u32string_view text) {
  // Starts come out in strictly ascending order, which the scan in date_mentions depends on. For
  // "12.3.2024" they are 0, 1 and 3: the first dot offers both "12" and "2" as a day, the second
  // one only "3". The search begins at index 1 because a dot needs a character before it.
  std::vector<std::size_t> starts;
  for (std::size_t dot = text.find(U'.', 1); dot != std::u32string_view::npos; dot = text.find(U'.', dot + 1)) {
    if (!is_decimal_digit(text[dot - 1])) continue;
    if (dot >= 2 && is_decimal_digit(text[dot - 2])) starts.push_back(dot - 2);
    starts.push_back(dot - 1);
  }
  return starts;
}

// Two-digit years: 00-69 are 2000-2069, 70-99 are 1970-1999.
std::optional<std::int64_t> year_value(std::u32string_view digits) {
  const auto value = decimal_digits_value(digits);
  if (!value) return std::nullopt;
  if (digits.size() == 2) return *value < 70 ? 2000 + *value : 1900 + *value;
  return value;
}

std::optional<unsigned> month_number(std::u32string_view name) {
  const std::string folded = text::casefold(text::to_u8(name));
  for (const auto& month : MONTHS) {
    if (month.name == folded) return month.number;
  }
  return std::nullopt;
}

// An empty result for a well-formed but non-existent day such as 31.02.2024 is what later leads to
// the impossible-date check, so the mention must be kept and not dropped.
std::optional<CalendarDate> mention_date(const text::Match& m, bool named) {
  const auto day = decimal_digits_value(m.group32("day"));
  const auto year = year_value(m.group32("year"));
  std::optional<std::int64_t> month;
  if (named) {
    if (const auto number = month_number(m.group32("month"))) month = *number;
  } else {
    month = decimal_digits_value(m.group32("month"));
  }
  if (!day || !month || !year) return std::nullopt;
  return make_calendar_date(*year, *month, *day);
}

// The collapsed, case-folded text in front of a mention.
std::u32string folded_prefix(std::u32string_view text, std::size_t start, std::size_t radius) {
  // Trimming removes the blank before the date, so patterns ending in $ meet the last word
  // directly.
  return text::casefold(text::normalize_space(chars_before(text, start, radius)));
}

// Shifts the first byte as an ASCII lower-case letter, which holds for the weekday names it is
// called with.
std::string capitalized(std::string_view word) {
  std::string out(word);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

class ProblemList {
 public:
  void add(std::string severity, std::string summary, std::string full_problem, std::string match_text) {
    // The set gets copies, so both strings can still be moved into the problem afterwards. Two
    // equal faults in a short text share the same summary and window and are reported once;
    // farther apart their windows differ and both stay.
    if (!seen_.emplace(summary, match_text).second) return;
    problems_.push_back(CalendarProblem{std::string(CATEGORY), std::move(severity), std::move(summary),
                                        std::move(full_problem), std::move(match_text)});
  }
  std::vector<CalendarProblem> take() { return std::move(problems_); }

 private:
  std::vector<CalendarProblem> problems_;
  std::set<std::pair<std::string, std::string>> seen_;
};

// A month name proves that a date was meant, so "31. Februar 2024" is reported anywhere. The
// numeric "31.02.2024" needs a date word such as "gültig bis" in front, since it could also be
// some other number.
bool impossible_date_is_explicit(std::u32string_view text, const DateMention& mention) {
  const std::string folded_raw = text::casefold(mention.raw);
  for (const auto& month : MONTHS) {
    if (folded_raw.find(month.name) != std::string::npos) return true;
  }
  return impossible_date_word_re().search(folded_prefix(text, mention.start, IMPOSSIBLE_PREFIX_RADIUS))
      .has_value();
}

// The first two relations include the session day itself: a "nächste Sitzung" on the same date
// raises no warning.
bool relation_holds(Relation relation, const CalendarDate& date, const CalendarDate& session) {
  switch (relation) {
    case Relation::ON_OR_AFTER: return date >= session;
    case Relation::ON_OR_BEFORE: return date <= session;
    case Relation::SAME_DAY: return date == session;
    case Relation::DAY_BEFORE: return date == add_days(session, -1);
    case Relation::DAY_AFTER: return date == add_days(session, 1);
  }
  return true;
}

// Each phrase completes the sentence "Das genannte Datum ... müsste daher ..." in
// check_relative_wording and so has to end in an infinitive.
std::string expectation_text(Relation relation, const CalendarDate& session) {
  switch (relation) {
    case Relation::ON_OR_AFTER: return "nach dem Sitzungstag liegen";
    case Relation::ON_OR_BEFORE: return "vor dem Sitzungstag liegen";
    case Relation::SAME_DAY: return "dem Sitzungstag " + iso_date_text(session) + " entsprechen";
    case Relation::DAY_BEFORE: return iso_date_text(add_days(session, -1)) + " sein";
    case Relation::DAY_AFTER: return iso_date_text(add_days(session, 1)) + " sein";
  }
  return {};
}

// "Montag, den 24.12.2024" is reported: the date has weekday index 1, "dienstag", which differs
// from the folded "montag". Without a weekday directly before the date nothing happens.
void check_weekday(std::u32string_view text, const DateMention& mention, const CalendarDate& date,
                   const std::function<const std::string&()>& context, ProblemList& problems) {
  const auto m = weekday_re().search(chars_before(text, mention.start, WEEKDAY_WINDOW));
  if (!m) return;
  const std::string written = m->group("weekday");
  const std::string folded = text::casefold(written);
  const int actual = monday_weekday_index(date);
  if (folded == WEEKDAYS[static_cast<std::size_t>(actual)]) return;
  problems.add("Fehler", "Wochentag passt nicht zu " + mention.raw,
               "Im Text steht " + written + " bei " + mention.raw + "; dieses Datum war tatsächlich ein " +
                   capitalized(WEEKDAYS[static_cast<std::size_t>(actual)]) + ".",
               context());
}

// With a session on 2024-05-14, "Die nächste Sitzung findet am 02.05.2024" matches the first rule,
// fails ON_OR_AFTER and gives a warning. The same wording with 28.05.2024 holds and ends the
// check.
void check_relative_wording(std::u32string_view text, const DateMention& mention, const CalendarDate& date,
                            const CalendarDate& session, const std::function<const std::string&()>& context,
                            ProblemList& problems) {
  const std::u32string prefix = folded_prefix(text, mention.start, PREFIX_RADIUS);
  // Every rule and the heading test need one of these words in the folded prefix;
  // most dates have none of them, so the patterns are skipped.
  const auto has = [&](std::u32string_view word) { return prefix.find(word) != std::u32string::npos; };
  // A new rule with another key word must be added to this test as well, or its pattern is not
  // reached.
  if (!has(U"sitzung") && !has(U"heute") && !has(U"gestern") && !has(U"morgen")) return;
  // A session heading ("Sitzung: Bauausschuss am ...") names its own day.
  if (session_heading_re().search(prefix)) return;
  for (const auto& rule : relative_rules()) {
    if (!rule.pattern.search(prefix)) continue;
    if (relation_holds(rule.relation, date, session)) return;
    const std::string label(rule.label);
    problems.add("Warnung", "Zeitbezug '" + label + "' passt nicht zu " + mention.raw,
                 "Die Formulierung '" + label + "' bezieht sich auf die Sitzung am " + iso_date_text(session) +
                     ". Das genannte Datum " + mention.raw + " müsste daher " +
                     expectation_text(rule.relation, session) + ".",
                 context());
    return;
  }
}

void check_dated_request(std::u32string_view text, const DateMention& mention, const CalendarDate& date,
                         const CalendarDate& session, const std::function<const std::string&()>& context,
                         ProblemList& problems) {
  // A request dated on the session day itself is accepted. For a session on 2024-05-14, "Antrag
  // vom 20.05.2024" goes on to the wording test, while "Antrag vom 14.05.2024" stops here.
  if (!(date > session)) return;
  const std::u32string prefix = folded_prefix(text, mention.start, REQUEST_PREFIX_RADIUS);
  if (prefix.find(U"antrag") == std::u32string::npos && prefix.find(U"einladung") == std::u32string::npos) return;
  if (!request_re().search(prefix)) return;
  problems.add("Warnung", "Datierter Vorgang liegt nach der Sitzung (" + mention.raw + ")",
               "Der unmittelbar als Antrag, Einladung oder Stand bezeichnete Vorgang trägt " + mention.raw +
                   ", die Sitzung fand jedoch bereits am " + iso_date_text(session) + " statt.",
               context());
}

std::string match_text_of(std::u32string_view text, const DateMention& mention) {
  return text::to_u8(collapsed_window(text, mention.start, mention.end, CONTEXT_RADIUS));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CalendarProblem::as_dict() const {
  return {{"category", category},
          {"severity", severity},
          {"summary", summary},
          {"full_problem", full_problem},
          {"match_text", match_text}};
}

std::vector<DateMention> date_mentions(std::u32string_view text) {
  std::vector<DateMention> mentions;
  if (text.empty()) return mentions;
  const std::vector<std::size_t> candidates = date_start_candidates(text);
  if (candidates.empty()) return mentions;
  const auto take = [&](const Regex& re, bool named) {
    // Marks where the mentions of the earlier scan end. It is kept as an index because push_back
    // may reallocate the vector, which is also why the iterator is rebuilt for each match.
    const std::size_t taken_before = mentions.size();
    std::size_t scan_from = 0;  // like a left-to-right scan, matches do not overlap
    for (const std::size_t candidate : candidates) {
      if (candidate < scan_from) continue;
      const auto found = re.match(text, candidate);
      if (!found) continue;
      const text::Match& m = *found;
      const std::size_t start = m.start();
      const std::size_t end = m.end();
      // Set before the overlap test, so a match that is then dropped still uses up its characters.
      scan_from = end;
      // Earlier mentions come from one left-to-right scan: ordered and disjoint.
      const auto taken_end = mentions.begin() + static_cast<std::ptrdiff_t>(taken_before);
      // Finds the first earlier mention that ends after this start; the two overlap if it also
      // begins before this end. In "12.3.24. März 2024" the numeric scan takes "12.3.24", so the
      // named match starting at "24." is dropped.
      const auto next = std::partition_point(mentions.begin(), taken_end,
                                             [&](const DateMention& d) { return d.end <= start; });
      if (next != taken_end && next->start < end) continue;
      mentions.push_back(DateMention{text::to_u8(m.group32()), start, end, mention_date(m, named)});
    }
  };
  // The numeric scan goes first and therefore wins overlaps.
  take(numeric_date_re(), false);
  take(named_date_re(), true);
  // Merges the two scans into text order; the range check would otherwise pair dates that are not
  // neighbours.
  std::stable_sort(mentions.begin(), mentions.end(),
                   [](const DateMention& a, const DateMention& b) { return a.start < b.start; });
  return mentions;
}

std::vector<DateMention> date_mentions(std::string_view text) { return date_mentions(text::to_u32(text)); }

std::vector<CalendarProblem> find_calendar_problems(std::u32string_view text,
                                                    const std::optional<std::string>& session_date) {
  const std::vector<DateMention> mentions = date_mentions(text);
  if (mentions.empty()) return {};
  const std::optional<CalendarDate> session = session_date ? read_iso_date(*session_date) : std::nullopt;
  ProblemList problems;

  for (const DateMention& mention : mentions) {
    // The match text is only built when a rule reports something.
    std::optional<std::string> context_cache;
    // Captures the mention and its cache by reference, so the function is valid only within this
    // round of the loop. Several findings on one date share the text built by the first.
    const std::function<const std::string&()> context = [&]() -> const std::string& {
      if (!context_cache) context_cache = match_text_of(text, mention);
      return *context_cache;
    };
    if (!mention.value) {
      if (impossible_date_is_explicit(text, mention)) {
        problems.add("Fehler", "Unmögliches Kalenderdatum " + mention.raw,
                     "Die Angabe " + mention.raw +
                         " ist kein gültiges Kalenderdatum. Tag, Monat oder Schaltjahr passen nicht zusammen.",
                     context());
      }
      // The checks below dereference the value, so a mention without one must not get past this
      // point.
      continue;
    }
    check_weekday(text, mention, *mention.value, context, problems);
    if (session) {
      check_relative_wording(text, mention, *mention.value, *session, context, problems);
      check_dated_request(text, mention, *mention.value, *session, context, problems);
    }
  }

  // Only direct neighbours form a range, so another date between two dates separates them.
  for (std::size_t i = 0; i + 1 < mentions.size(); ++i) {
    const DateMention& first = mentions[i];
    const DateMention& second = mentions[i + 1];
    if (!first.value || !second.value) continue;
    // The first comparison guards the unsigned subtraction, which would wrap to a huge gap if the
    // mentions overlapped.
    if (second.start < first.end || second.start - first.end > RANGE_GAP) continue;
    // The gap must consist of the separator alone: "20.05.2024 bis zum 10.05.2024" goes on and is
    // reported, whereas "und" between the dates ends the test.
    if (!range_separator_re().fullmatch(text.substr(first.end, second.start - first.end))) continue;
    // Equal dates pass as a range of one day.
    if (!(*second.value < *first.value)) continue;
    problems.add("Fehler",
                 "Datumszeitraum endet vor seinem Beginn (" + first.raw + " bis " + second.raw + ")",
                 "Der erkannte Zeitraum beginnt am " + iso_date_text(*first.value) + ", endet aber bereits am " +
                     iso_date_text(*second.value) + ".",
                 match_text_of(text, second));
  }
  return problems.take();
}

std::vector<CalendarProblem> find_calendar_problems(std::string_view text,
                                                    const std::optional<std::string>& session_date) {
  if (text.empty()) return {};
  // The converted text is a temporary that lives until the call returns; the problems own their
  // strings, so nothing in the result points into it.
  return find_calendar_problems(std::u32string_view(text::to_u32(text)), session_date);
}

}  // namespace quorvia::analysis
