// Deadline checks on German text. Absolute deadlines are dates preceded by "bis";
// relative ones count days, weeks or months from the session day whatever anchor
// word the text names. Working days are never guessed, and a past deadline is only
// called suspicious when the wording makes it a duty.
#include "analysis/deadline_consistency/deadline_consistency.h"

#include <array>
#include <cstdlib>
#include <set>
#include <tuple>

#include "analysis/calendar_consistency/calendar_consistency.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

namespace {

using text::Regex;

// Rates the deadlines of a text against the session day. The public overloads narrow down to the
// one taking UTF-32 text and date mentions, which reads the session date once and then runs the
// absolute and the relative pass into a shared CheckList. The absolute pass starts at a date and
// looks backwards for its lead-in; the relative pass starts at a wording, computes a date and
// compares it with the nearest written one. Both use mention offsets as positions in the text, so
// the mentions must come from exactly that text.
constexpr std::string_view ABSOLUTE_RULE = "Absolute Frist";
constexpr std::string_view RELATIVE_RULE = "Relative Frist";

struct NumberWord {
  std::string_view word;
  int value;
};

// This unit's own number words (the vote extraction has a different table).
constexpr std::array<NumberWord, 15> NUMBER_WORDS = {{
    {"ein", 1}, {"eine", 1}, {"einer", 1}, {"einem", 1}, {"zwei", 2}, {"drei", 3}, {"vier", 4}, {"fünf", 5},
    {"sechs", 6}, {"sieben", 7}, {"acht", 8}, {"neun", 9}, {"zehn", 10}, {"elf", 11}, {"zwölf", 12},
}};

// Reaches further than display: the absolute pass looks for duty words in this context, and the
// context is part of the duplicate test and of deadline_key. Another radius can therefore change
// statuses and the keys of stored rows.
constexpr std::size_t CONTEXT_RADIUS = 190;
constexpr std::size_t BIS_WINDOW = 55;
constexpr std::size_t PHRASE_LEAD = 35;
constexpr std::size_t EXPLICIT_DATE_REACH = 180;

// The units admit the singular ("einem Monat", "einem Tag") as well as "Tage" and
// "Tagen": the number words "ein"/"einem" exist for exactly these forms.
const Regex& relative_deadline_re() {
  // The number words here and NUMBER_WORDS have to stay in step: a word added only to the pattern
  // would match, find no amount and be dropped once a session day is known.
  static const Regex re(
      R"(innerhalb\s+(?:von\s+)?(?P<number>\d{1,3}|ein(?:e[rm]?)?|zwei|drei|vier|fünf|sechs|sieben|acht|neun|zehn|elf|zwölf)\s+(?P<unit>kalendertag(?:en?)?|werktag(?:en?)?|tag(?:en?)?|wochen?|monat(?:en?)?)\s+(?:nach|ab)\s+(?:der\s+|dem\s+)?(?P<anchor>beschlussfassung|beschluss|sitzung))",
      Regex::IGNORECASE);
  return re;
}

const Regex& normative_re() {
  static const Regex re(
      R"(\b(?:muss|müssen|soll|sollen|spätestens|frist|einzureichen|vorzulegen|umzusetzen|abzuschließen|zu\s+zahlen|zu\s+erbringen)\b)",
      Regex::IGNORECASE);
  return re;
}

const Regex& bis_before_date_re() {
  // The closing $ ties the wording to the end of the text handed in, which is the place directly
  // before the date. "bis zum " matches there, while "bis auf weiteres am " does not, because
  // other words stand between.
  static const Regex re(R"((?:\bspätestens\s+)?\bbis\s+(?:spätestens\s+)?(?:zum\s+|am\s+)?$)", Regex::IGNORECASE);
  return re;
}

// Digits are tried first, then the word table. The pattern ignores case, so the word is casefolded
// before the comparison: "Vier" becomes "vier" and gives 4.
std::optional<std::int64_t> amount_of(std::u32string_view number) {
  if (const auto digits = decimal_digits_value(number)) return digits;
  const std::string folded = text::casefold(text::to_u8(number));
  for (const auto& entry : NUMBER_WORDS) {
    if (entry.word == folded) return entry.value;
  }
  return std::nullopt;
}

// Counts from the session day; working days give nothing because holidays and
// weekends are not known.
std::optional<CalendarDate> computed_date(const CalendarDate& session, std::int64_t amount,
                                          std::u32string_view unit) {
  // Prefixes are enough because the pattern has already limited the unit to a few inflected forms,
  // such as "woche" and "wochen".
  const std::string folded = text::casefold(text::to_u8(unit));
  if (folded.starts_with("werk")) return std::nullopt;
  if (folded.starts_with("tag") || folded.starts_with("kalender")) return add_days(session, amount);
  // Four weeks from 2025-03-03 are 28 days and give 2025-03-31. Months have no fixed number of
  // days and therefore go through add_months.
  if (folded.starts_with("woch")) return add_days(session, amount * 7);
  if (folded.starts_with("monat")) return add_months(session, amount);
  return std::nullopt;
}

// Among dates from the match's start up to 180 characters after its end, the one
// starting closest to the match's end; the earlier one on a tie.
const DateMention* nearest_explicit_date(const std::vector<DateMention>& mentions, std::size_t match_start,
                                         std::size_t match_end) {
  const DateMention* best = nullptr;
  std::size_t best_distance = 0;
  for (const DateMention& mention : mentions) {
    // Mentions without a readable value are passed over here, which is why callers may dereference
    // the value of the result.
    if (!mention.value || mention.start < match_start) continue;
    // Stopping early relies on the mentions being ordered by start. With a match ending at 150, a
    // date starting at 330 still counts and one at 331 ends the search.
    if (mention.start > match_end + EXPLICIT_DATE_REACH) break;
    // Offsets are unsigned, so the smaller is taken from the larger; a plain difference would wrap
    // around for a date inside the match.
    const std::size_t distance =
        mention.start >= match_end ? mention.start - match_end : match_end - mention.start;
    if (!best || distance < best_distance) {
      best = &mention;
      best_distance = distance;
    }
  }
  return best;
}

// Keeps checks in the order they were found and drops repeats. Two checks are the same when rule
// name, phrase and context agree, the text fields deadline_key also hashes; dates and status play
// no part, so the first one found stays.
class CheckList {
 public:
  void add(DeadlineCheck check) {
    // The key copies the strings, so this has to come before the move into the list.
    if (!seen_.emplace(check.rule_name, check.phrase, check.context).second) return;
    checks_.push_back(std::move(check));
  }
  std::vector<DeadlineCheck> take() { return std::move(checks_); }

 private:
  std::vector<DeadlineCheck> checks_;
  std::set<std::tuple<std::string, std::string, std::string>> seen_;
};

void add_absolute_deadlines(std::u32string_view text, const std::vector<DateMention>& mentions,
                            const std::optional<CalendarDate>& session, CheckList& checks) {
  for (const DateMention& mention : mentions) {
    if (!mention.value) continue;
    if (!bis_before_date_re().search(chars_before(text, mention.start, BIS_WINDOW))) continue;
    const std::u32string context = collapsed_window(text, mention.start, mention.end, CONTEXT_RADIUS);
    // A duty word anywhere in the context counts, not just one next to the date.
    const bool normative = normative_re().search(context).has_value();
    const CalendarDate& date = *mention.value;
    DeadlineCheck check;
    check.rule_name = ABSOLUTE_RULE;
    // Guards the unsigned subtraction near the start of the text: a date at 20 gives a phrase from
    // 0, a date at 100 one from 65.
    const std::size_t phrase_start = mention.start > PHRASE_LEAD ? mention.start - PHRASE_LEAD : 0;
    check.phrase = text::to_u8(text::normalize_space(text.substr(phrase_start, mention.end - phrase_start)));
    check.anchor_date = session ? iso_date_text(*session) : std::string();
    check.explicit_date = iso_date_text(date);
    // The order of the branches matters, since the later ones read the session day. For a session
    // on 2025-05-10, the date 2025-04-30 is "auffällig" with a duty word nearby and "nicht
    // eindeutig" without one; 2025-05-10 itself is "plausibel".
    if (!session) {
      check.status = "nicht eindeutig";
      check.note = "Ohne eindeutig gespeicherten Sitzungstag ist die Frist nicht zeitlich vergleichbar.";
    } else if (date < *session && normative) {
      check.status = "auffällig";
      check.note = "Die als künftige Pflicht formulierte Frist " + iso_date_text(date) + " liegt vor dem Sitzungstag " +
                   iso_date_text(*session) + ".";
    } else if (date < *session) {
      check.status = "nicht eindeutig";
      check.note = "Das Fristdatum liegt vor der Sitzung, kann im Kontext aber einen historischen Vorgang beschreiben.";
    } else {
      check.status = "plausibel";
      check.note = "Die ausdrückliche Frist liegt nicht vor dem Sitzungstag.";
    }
    check.context = text::to_u8(context);
    checks.add(std::move(check));
  }
}

void add_relative_deadlines(std::u32string_view text, const std::vector<DateMention>& mentions,
                            const std::optional<CalendarDate>& session, CheckList& checks) {
  relative_deadline_re().for_each(text, [&](const text::Match& m) {
    const std::size_t start = m.start();
    const std::size_t end = m.end();
    DeadlineCheck check;
    check.rule_name = RELATIVE_RULE;
    check.phrase = text::to_u8(text::normalize_space(m.group32()));
    check.context = text::to_u8(collapsed_window(text, start, end, CONTEXT_RADIUS));
    // The deadline is still reported without a session day, with its date fields left empty.
    // Returning true lets for_each go on to the next match.
    if (!session) {
      check.status = "nicht eindeutig";
      check.note = "Der Bezug ist erkennbar, aber der Sitzungstag fehlt.";
      checks.add(std::move(check));
      return true;
    }
    // The pattern admits only digits and words of the table, so an amount is always there.
    const auto amount = amount_of(m.group32("number"));
    if (!amount) return true;
    const std::u32string_view unit = m.group32("unit");
    const std::optional<CalendarDate> computed = computed_date(*session, *amount, unit);
    const DateMention* nearest = nearest_explicit_date(mentions, start, end);
    check.anchor_date = iso_date_text(*session);
    if (nearest) check.explicit_date = iso_date_text(*nearest->value);
    if (computed) check.computed_date = iso_date_text(*computed);
    // Tested first because the comparison below needs a computed date. One day of difference is
    // tolerated: with 2025-03-31 computed, a written 2025-04-01 stays "berechnet" and 2025-04-02
    // becomes "auffällig".
    if (!computed) {
      check.status = "nicht eindeutig";
      check.note = "Werktage werden ohne ausdrückliche Feiertags- und Wochenendregel nicht geraten.";
    } else if (nearest && std::llabs(days_between(*computed, *nearest->value)) > 1) {
      check.status = "auffällig";
      check.note = "Aus " + std::to_string(*amount) + " " + text::to_u8(unit) + " ab " + iso_date_text(*session) +
                   " ergibt sich " + check.computed_date + ", im selben Zusammenhang steht jedoch " +
                   check.explicit_date + ".";
    } else {
      check.status = "berechnet";
      check.note = "Aus dem Sitzungstag ergibt sich rechnerisch " + check.computed_date + ".";
    }
    checks.add(std::move(check));
    return true;
  });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DeadlineCheck::as_dict() const {
  return {{"rule_name", rule_name},         {"phrase", phrase},
          {"anchor_date", anchor_date},     {"explicit_date", explicit_date},
          {"computed_date", computed_date}, {"status", status},
          {"note", note},                   {"context", context}};
}

std::vector<DeadlineCheck> find_deadline_checks(std::u32string_view text, const std::vector<DateMention>& mentions,
                                                const std::optional<std::string>& session_date) {
  if (text.empty()) return {};
  const std::optional<CalendarDate> session = session_date ? read_iso_date(*session_date) : std::nullopt;
  // One list can serve both passes because the rule name is part of its duplicate key, so an
  // absolute check never displaces a relative one.
  CheckList checks;
  add_absolute_deadlines(text, mentions, session, checks);
  add_relative_deadlines(text, mentions, session, checks);
  return checks.take();
}

std::vector<DeadlineCheck> find_deadline_checks(std::u32string_view text,
                                                const std::optional<std::string>& session_date) {
  if (text.empty()) return {};
  return find_deadline_checks(text, date_mentions(text), session_date);
}

std::vector<DeadlineCheck> find_deadline_checks(std::string_view text,
                                                const std::optional<std::string>& session_date) {
  if (text.empty()) return {};
  const std::u32string wide = text::to_u32(text);
  // The view points into the local buffer, which outlives the call; the returned checks hold
  // strings of their own.
  return find_deadline_checks(std::u32string_view(wide), session_date);
}

// Dates, status and note stay out of the hash, so a row keeps its key when a changed session day
// alters the rating. A change in how phrase or context is cut gives new keys.
std::string deadline_key(std::string_view session_id, std::string_view document_id, const DeadlineCheck& check) {
  std::string joined;
  joined.reserve(session_id.size() + document_id.size() + check.rule_name.size() + check.phrase.size() +
                 check.context.size() + 4);
  joined.append(session_id).append("|").append(document_id).append("|").append(check.rule_name);
  joined.append("|").append(check.phrase).append("|").append(check.context);
  return text::sha256_hex(joined);
}

}  // namespace quorvia::analysis
