// The rule catalogue of the contradiction engine: fourteen categories in four
// groups, one small function per rule, with the texts users see in the tables,
// the session page and the review pages. Rules never fail on odd text: what
// cannot be read gives no finding. Storing, keys and evidence sides are the
// engine's (quorvia_logic.cpp).
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "analysis/calendar_consistency/calendar_consistency.h"
#include "analysis/deadline_consistency/deadline_consistency.h"
#include "analysis/quorvia_logic/quorvia_logic.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

using text::Regex;

namespace {

// The patterns are written in lower case. The head of the minutes is searched without case
// folding, so those rules need this flag to find "Niederschrift" or "Beginn".
constexpr unsigned CI = Regex::IGNORECASE;

std::string num(std::int64_t value) { return std::to_string(value); }

// Fills the fields every rule must set. The vote key stays unset and visibility keeps its default
// "main" until a rule changes it. Session rules pass no document id, which marks the finding as
// belonging to the session itself.
Finding base(std::int64_t session_id, std::optional<std::int64_t> document_id, const char* category,
             const char* severity, const std::string& source_url) {
  Finding f;
  f.session_id = session_id;
  f.document_id = document_id;
  f.category = category;
  f.severity = severity;
  f.source_url = source_url;
  return f;
}

// --- group A ---

std::optional<Finding> date_order_rule(const SessionInput& s) {
  // Dates are compared as text, which matches calendar order only for year-first, zero-padded
  // dates: "2024-03-12" > "2024-03-05" gives a finding. Equal dates give none, and neither does an
  // empty date on either side.
  if (s.publication_date.empty() || s.session_date.empty() || !(s.publication_date > s.session_date)) return std::nullopt;
  Finding f = base(s.id, std::nullopt, "Datumsfolge", "Fehler", s.url);
  f.summary = "Veröffentlichung liegt nach dem Sitzungstag";
  f.full_problem = "Als Veröffentlichungsdatum ist " + s.publication_date + " gespeichert, die Sitzung fand bereits am " +
                   s.session_date + " statt. Die zeitliche Reihenfolge ist unplausibel und sollte an der Quelle geprüft werden.";
  f.match_text = "Veröffentlicht: " + s.publication_date + "; Sitzung: " + s.session_date;
  return f;
}

// Works on the stored times, not on the text. Start "18:00" and end "00:30" count across midnight
// as 390 minutes and are reported as "6:30". A session of exactly 360 minutes is still accepted,
// and times that duration_minutes cannot read give no finding.
std::optional<Finding> duration_rule(const SessionInput& s) {
  const auto minutes = duration_minutes(s.start_time, s.end_time);
  if (!minutes || *minutes <= 360) return std::nullopt;
  Finding f = base(s.id, std::nullopt, "Sitzungszeit", "Warnung", s.url);
  // Pads the minutes to two digits, so 365 minutes read "6:05" and not "6:5".
  const std::string rest = (*minutes % 60 < 10 ? "0" : "") + num(*minutes % 60);
  f.summary = "Ungewöhnlich lange Sitzungsdauer (" + num(*minutes / 60) + ":" + rest + " Stunden)";
  f.full_problem = "Beginn " + s.start_time + ", Ende " + s.end_time +
                   ". Die berechnete Dauer übersteigt sechs Stunden; häufig ist dann eine Uhrzeit falsch erkannt oder "
                   "aus einem anderen Textabschnitt übernommen worden.";
  // The stored start time serves as the search word. If it does not occur in the raw text in that
  // form, context_around falls back to the opening of the text, so the evidence need not show the
  // time itself.
  f.match_text = context_around(s.raw_text, s.start_time, 360);
  return f;
}

// Turns calendar problems into findings for both callers: session_rules without a document id,
// document_calendar_rule with one. Category and severity come from the problem, so new kinds found
// by the calendar check pass through here unchanged.
std::vector<Finding> calendar_findings(std::int64_t session_id, std::optional<std::int64_t> document_id,
                                       const std::vector<CalendarProblem>& problems, const std::string& source_url) {
  std::vector<Finding> out;
  for (const auto& p : problems) {
    Finding f;
    f.session_id = session_id;
    f.document_id = document_id;
    f.category = p.category;
    f.severity = p.severity;
    f.summary = p.summary;
    f.full_problem = p.full_problem;
    f.match_text = p.match_text;
    f.source_url = source_url;
    out.push_back(std::move(f));
  }
  return out;
}

// Looks up each present person's key in the absent list, so two spellings count as one person
// exactly when they share a key. The result is one finding per shared key, in key order, which
// keeps the output the same from run to run.
std::vector<Finding> attendance_rule(const SessionInput& s, const PersonList& present, const PersonList& absent) {
  std::vector<Finding> out;
  for (const auto& [key, here] : present) {  // std::map: sorted keys
    auto missing = absent.find(key);
    if (missing == absent.end()) continue;
    // The name and the address prefer the present row, then the absent row; the address falls back
    // to the session's page last. The match text below quotes both names as stored, so differing
    // spellings stay visible.
    const std::string name = compact(!here.name.empty() ? here.name : missing->second.name);
    Finding f = base(s.id, std::nullopt, "Anwesenheit", "Warnung",
                     !here.source_url.empty()              ? here.source_url
                     : !missing->second.source_url.empty() ? missing->second.source_url
                                                           : s.url);
    f.summary = name + " ist zugleich als anwesend und fehlend gespeichert";
    f.full_problem = "Dieselbe normalisierte Person (" + name +
                     ") steht in dieser Sitzung sowohl in der Anwesenheits- als auch in der Abwesenheitsliste. Das kann ein "
                     "Parserfehler, ein späteres Erscheinen oder eine abweichende Schreibweise in der Quelle sein.";
    f.match_text = "Anwesend: " + here.name + "; fehlend: " + missing->second.name;
    out.push_back(std::move(f));
  }
  return out;
}

// --- group B ---

std::string vote_match_text(const VoteInput& v) { return !v.evidence_text.empty() ? v.evidence_text : v.context; }

// Adds the vote key and the evidence to the common fields. Vote findings built here share one
// match text per vote, so the summary has to tell apart findings of the same category.
Finding vote_base(const VoteInput& v, const char* category, const char* severity) {
  Finding f = base(v.session_id, v.document_id, category, severity, v.source_url);
  f.vote_key = v.vote_key;
  f.match_text = vote_match_text(v);
  return f;
}

// The eligible count wins whenever it is present, even if it is 0, because the test asks whether
// the optional holds a value and not whether that value is positive. Both attendance rules use
// this figure and therefore judge against the same number.
std::optional<std::int64_t> vote_attendance(const VoteInput& v) {
  return v.eligible_attendance_count ? v.eligible_attendance_count : v.attendance_count;
}

// Tests each count on its own, so one vote can give up to three findings. With 12 present, 15 yes
// votes are reported while 12 are not. A missing count is skipped and the others are still tested.
void vote_count_rule(const VoteInput& v, std::vector<Finding>& out) {
  const auto attendance = vote_attendance(v);
  if (!attendance) return;
  const std::pair<const char*, std::optional<std::int64_t>> counts[] = {
      {"Ja", v.yes}, {"Nein", v.no}, {"Enthaltungen", v.abstain}};
  for (const auto& [label, count] : counts) {
    if (!count || *count <= *attendance) continue;
    Finding f = vote_base(v, "Stimmenzahl", "Fehler");
    f.summary = std::string(label) + "-Stimmen (" + num(*count) + ") übersteigen die Anwesenden (" + num(*attendance) + ")";
    f.full_problem = "Die erkannte Zahl " + num(*count) + " hinter dem Feld " + label +
                     " ist größer als die Zahl der stimmberechtigt Anwesenden (" + num(*attendance) +
                     "). Möglicherweise gehört die Zahl hinter dem Doppelpunkt bereits zum folgenden Text und ist keine "
                     "Stimmenzahl.";
    out.push_back(std::move(f));
  }
}

// Needs all three counts, since a missing one read as zero would produce a false shortfall. With
// 13 present, 8 + 3 + 1 = 12 is reported as "unterschreitet". A single count above the attendance
// can trigger vote_count_rule as well as this rule.
void vote_sum_rule(const VoteInput& v, std::vector<Finding>& out) {
  const auto attendance = vote_attendance(v);
  if (!attendance || !v.yes || !v.no || !v.abstain) return;
  const std::int64_t sum = *v.yes + *v.no + *v.abstain;
  if (sum == *attendance) return;
  Finding f = vote_base(v, "Abstimmungsabgleich", "Warnung");
  f.summary = "Stimmensumme " + num(sum) + " " + (sum > *attendance ? "übersteigt" : "unterschreitet") +
              " die Anwesenden " + num(*attendance);
  f.full_problem = "Ja (" + num(*v.yes) + ") + Nein (" + num(*v.no) + ") + Enthaltungen (" + num(*v.abstain) +
                   ") ergibt " + num(sum) + "; als stimmberechtigt anwesend sind " + num(*attendance) +
                   " Personen abgeleitet. Das kann auf eine fehlerhafte Zahl, Nichtabstimmung oder eine unvollständige "
                   "Anwesenheitsangabe hinweisen.";
  out.push_back(std::move(f));
}

// Unlike vote_sum_rule, a missing count is taken as zero here, so one positive no or abstention
// count is enough, and the message then shows 0 for the missing one. The word is searched as a
// part of the folded text, so "einstimmige" counts too.
void unanimous_rule(const VoteInput& v, const std::string& folded, std::vector<Finding>& out) {
  const std::int64_t no = v.no.value_or(0);
  const std::int64_t abstain = v.abstain.value_or(0);
  if (folded.find("einstimmig") == std::string::npos || (no <= 0 && abstain <= 0)) return;
  Finding f = vote_base(v, "Wortlaut und Zahlen", "Fehler");
  f.summary = "Einstimmig widerspricht Nein-Stimmen oder Enthaltungen";
  f.full_problem = "Der Wortlaut bezeichnet die Entscheidung als einstimmig, zugleich wurden Nein-Stimmen (" + num(no) +
                   ") oder Enthaltungen (" + num(abstain) + ") erkannt.";
  out.push_back(std::move(f));
}

// Both yes and no counts must be known, and a tie gives no finding. With 7 yes and 3 no,
// "abgelehnt" is reported; with 3 yes and 7 no, "beschlossen" is. The two branches exclude each
// other, so a vote gets at most one finding from this rule.
void decision_rule(const VoteInput& v, const std::string& folded, std::vector<Finding>& out) {
  static const Regex rejection("\\b(?:abgelehnt|nicht angenommen)\\b", CI);
  // The lookbehind keeps "nicht angenommen" from counting as an acceptance, which would otherwise
  // report a correctly rejected motion. It expects exactly one blank after "nicht"; compact in
  // folded_evidence ensures that, so this pattern must not be run on uncompacted text.
  static const Regex acceptance("\\b(?:(?<!nicht )angenommen|beschlossen)\\b", CI);
  if (!v.yes || !v.no) return;
  const std::u32string text = text::to_u32(folded);
  const std::string numbers = num(*v.yes) + " Ja- und " + num(*v.no) + " Nein-Stimmen. Zu prüfen ist, ob Text und "
                              "Zahlen zur selben Abstimmung gehören.";
  if (*v.yes > *v.no && rejection.search(text)) {
    Finding f = vote_base(v, "Beschluss und Zahlen", "Warnung");
    f.summary = "Ablehnung trotz mehr Ja- als Nein-Stimmen";
    f.full_problem = "Im Text steht eine Ablehnung, erkannt wurden aber " + numbers;
    out.push_back(std::move(f));
  }
  if (*v.no > *v.yes && acceptance.search(text)) {
    Finding f = vote_base(v, "Beschluss und Zahlen", "Warnung");
    f.summary = "Annahme trotz mehr Nein- als Ja-Stimmen";
    f.full_problem = "Im Text steht eine Annahme oder ein Beschluss, erkannt wurden aber " + numbers;
    out.push_back(std::move(f));
  }
}

// Compacts first and folds afterwards. The wording rules rely on both: their search words are
// lower case and assume single blanks even where the source broke the line.
std::string folded_evidence(const VoteInput& v) { return text::casefold(compact(vote_match_text(v))); }

// --- group D ---

const Regex& head_date_re() {
  // Reads the heading of the minutes: the title word must begin within the first 80 characters or
  // so, and the lazy gap makes the first suitable date after "am" or "vom" win. "Niederschrift
  // über die Sitzung des Rates am Dienstag, dem 05.03.2024" gives group 1 "05.03.2024". The
  // weekday, its comma and "dem" are optional.
  static const Regex re(
      "^.{0,80}\\b(?:niederschrift|protokoll)\\s+(?:über|ueber)\\s+die\\b.{0,360}?\\b(?:am|vom)"
      "(?:\\s+[a-zäöüß]+,?\\s+(?:dem\\s+)?)?\\s*(\\d{1,2}\\.\\d{1,2}\\.\\d{2,4})",
      CI);
  return re;
}

std::optional<Finding> minutes_date_rule(std::int64_t session_id, std::int64_t document_id, const std::u32string& head,
                                         const std::string& source_url, const SessionInput& session) {
  auto m = head_date_re().search(head);
  if (!m) return std::nullopt;
  // The written date is converted so that it can be compared as text with the stored one. A date
  // that cannot be converted, or a session without a date, ends the rule without a finding.
  const auto written = german_date_to_iso(m->group(1));
  const std::string stored = compact(session.session_date);
  if (!written || stored.empty() || *written == stored) return std::nullopt;
  Finding f = base(session_id, document_id, "Sitzungsdatum", "Warnung", source_url);
  f.summary = "Niederschrift nennt " + *written + ", Sitzung ist mit " + stored + " gespeichert";
  f.full_problem =
      "Das im Kopf der Niederschrift erkannte Datum weicht vom gespeicherten Sitzungstag ab. Möglicherweise ist die "
      "Niederschrift einer anderen Sitzung zugeordnet oder ein Datum wurde falsch erkannt.";
  // The whole match is the search word, so the evidence window is placed at the heading and not at
  // some other mention of the same date further down.
  f.match_text = context_around(text::to_u8(head), m->group(), 360);
  return f;
}

// "hh:mm" of a written time; empty for a time of day that cannot exist ("25:99"),
// which is unreadable rather than a contradiction.
std::string clock_text(const text::Match& m, int hour_group, int minute_group) {
  std::string hours = m.group(hour_group);
  const std::string minutes = m.group(minute_group);
  const auto h = text::parse_int(hours);
  const auto mm = text::parse_int(minutes);
  // "24:00" is accepted as the end of the day, while "24:01" and "23:60" yield an empty text.
  // Callers treat empty as "no time given".
  if (!h || !mm || *h > 24 || *mm > 59 || (*h == 24 && *mm != 0)) return {};
  // The times are compared as text, so a one-digit hour is padded: "9.05" becomes "09:05". The
  // patterns already require two digits for the minutes.
  if (hours.size() < 2) hours = "0" + hours;
  return hours + ":" + minutes;
}

// Compares begin and end separately and puts both differences into one finding. A labelled
// "Beginn" or "Ende" takes precedence, and the "Dauer der Sitzung" line fills in whichever label
// is absent. For "Dauer der Sitzung: 18.00 Uhr - 20.15" groups 1 and 2 give 18:00 and groups 3 and
// 4 give 20:15.
std::optional<Finding> minutes_time_rule(std::int64_t session_id, std::int64_t document_id, const std::u32string& head,
                                         const std::string& source_url, const SessionInput& session) {
  static const Regex begin_re("\\b(?:sitzungsbeginn|beginn(?:\\s+der\\s+sitzung)?)\\s*:?\\s*(\\d{1,2})[.:](\\d{2})", CI);
  static const Regex end_re("\\b(?:sitzungsende|ende(?:\\s+der\\s+sitzung)?)\\s*:?\\s*(\\d{1,2})[.:](\\d{2})", CI);
  static const Regex duration_re(
      "\\bdauer\\s+der\\s+sitzung\\s*:?\\s*(\\d{1,2})[.:](\\d{2})\\s*(?:uhr)?\\s*[-–]\\s*(\\d{1,2})[.:](\\d{2})", CI);
  const auto begin = begin_re.search(head);
  const auto end = end_re.search(head);
  const auto duration = duration_re.search(head);
  std::string written_begin, written_end, begin_text, end_text;
  // The fallback depends on whether the label was found, not on whether its time was readable.
  // "Beginn: 25.99" therefore leaves the begin empty, even if a duration line is present.
  if (begin) {
    written_begin = clock_text(*begin, 1, 2);
    begin_text = begin->group();
  } else if (duration) {
    written_begin = clock_text(*duration, 1, 2);
    begin_text = duration->group();
  }
  if (end) {
    written_end = clock_text(*end, 1, 2);
    end_text = end->group();
  } else if (duration) {
    written_end = clock_text(*duration, 3, 4);
    end_text = duration->group();
  }
  // An unreadable begin must not anchor the evidence, so its text is dropped and the end text is
  // used below. The end needs no such step: without a readable end, a difference can come only
  // from the begin, whose text is then set.
  if (written_begin.empty()) begin_text.clear();
  const std::string stored_start = compact(session.start_time);
  const std::string stored_end = compact(session.end_time);
  std::vector<std::string> differences;
  // A time missing on either side is not a difference; both the written and the stored value must
  // exist before they are compared.
  if (!written_begin.empty() && !stored_start.empty() && written_begin != stored_start)
    differences.push_back("Beginn Text " + written_begin + ", gespeichert " + stored_start);
  if (!written_end.empty() && !stored_end.empty() && written_end != stored_end)
    differences.push_back("Ende Text " + written_end + ", gespeichert " + stored_end);
  if (differences.empty()) return std::nullopt;
  Finding f = base(session_id, document_id, "Sitzungszeit", "Warnung", source_url);
  f.summary = "Zeitangabe der Niederschrift weicht von den Sitzungsdaten ab";
  f.full_problem = text::join(differences, "; ") + ". Zu prüfen ist, welche Angabe im Original den Sitzungsverlauf beschreibt.";
  f.match_text = context_around(text::to_u8(head), !begin_text.empty() ? begin_text : end_text, 360);
  return f;
}

}  // namespace

std::vector<Finding> session_rules(const SessionInput& session, const PersonList& present, const PersonList& absent) {
  std::vector<Finding> out;
  if (auto f = date_order_rule(session)) out.push_back(std::move(*f));
  if (auto f = duration_rule(session)) out.push_back(std::move(*f));
  // The explicit string_view selects the UTF-8 form of the calendar check, whereas
  // document_calendar_rule hands over UTF-32 text. The returned vector lives until the loop ends,
  // so its findings can be moved out.
  for (auto& f : calendar_findings(session.id, std::nullopt,
                                   find_calendar_problems(std::string_view(session.raw_text), session.session_date),
                                   session.url))
    out.push_back(std::move(f));
  for (auto& f : attendance_rule(session, present, absent)) out.push_back(std::move(f));
  return out;
}

std::vector<Finding> vote_rules(const VoteInput& vote) {
  std::vector<Finding> out;
  // Folded once and shared by the two wording rules; the two count rules look at numbers alone.
  const std::string folded = folded_evidence(vote);
  vote_count_rule(vote, out);
  vote_sum_rule(vote, out);
  unanimous_rule(vote, folded, out);
  decision_rule(vote, folded, out);
  return out;
}

// Groups votes by session, document and normalised text, then reports each group with at least two
// members once, anchored at its first vote. The same text in two different documents is not a
// duplicate. It needs all votes of a pass together, because one vote cannot show a repetition.
std::vector<Finding> duplicate_text_rule(const std::vector<VoteInput>& votes) {
  static const Regex non_word("\\W+");
  struct Group {
    std::size_t first;
    std::size_t count;
  };
  std::map<std::tuple<std::int64_t, std::int64_t, std::u32string>, Group> groups;
  // The map sorts by key, so this list keeps the order of first appearance and the findings follow
  // the order of the input.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::u32string>> order;
  for (std::size_t i = 0; i < votes.size(); ++i) {
    const std::u32string folded = text::to_u32(folded_evidence(votes[i]));
    // Punctuation becomes a blank, so "Ja: 8, Nein: 3" and "Ja 8 Nein 3" normalise to the same
    // text. Digits are kept, so votes with different counts stay apart.
    std::u32string normalised = non_word.sub(folded, std::u32string_view(U" "));
    // Leading or trailing punctuation has just become a blank. Without this strip, a text with a
    // final full stop would differ from the same text without one.
    normalised = text::to_u32(text::strip(text::to_u8(normalised)));
    // Short formulas recur naturally and would flood the result. The length is counted in
    // characters, not bytes, since the text is UTF-32: 34 characters are skipped, 35 are grouped.
    if (normalised.size() < 35) continue;
    auto key = std::make_tuple(votes[i].session_id, votes[i].document_id, std::move(normalised));
    auto it = groups.find(key);
    if (it == groups.end()) {
      // emplace copies the key here, so moving it into the order list afterwards leaves the map
      // entry intact. This is also why groups.at below finds every listed key.
      groups.emplace(key, Group{i, 1});
      order.push_back(std::move(key));
    } else {
      ++it->second.count;
    }
  }
  std::vector<Finding> out;
  for (const auto& key : order) {
    const Group& group = groups.at(key);
    if (group.count < 2) continue;
    Finding f = vote_base(votes[group.first], "Doppelter Text", "Hinweis");
    f.visibility = "unlinked";
    f.summary = "Abstimmungstext erscheint mehrfach identisch";
    f.full_problem = "Derselbe normalisierte Abstimmungstext wurde " + num(static_cast<std::int64_t>(group.count)) +
                     "-mal im Dokument erkannt. Das kann eine echte Wiederholung oder ein OCR-/PDF-Duplikat sein und "
                     "sollte vor einer Statistik geprüft werden.";
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Finding> document_calendar_rule(std::int64_t session_id, std::int64_t document_id, std::u32string_view text,
                                            const std::string& source_url, const std::optional<std::string>& session_date) {
  return calendar_findings(session_id, document_id, find_calendar_problems(text, session_date), source_url);
}

std::optional<Finding> deadline_rule(std::int64_t session_id, std::int64_t document_id, const DeadlineCheck& check,
                                      const std::string& source_url) {
  // Any status other than this exact text gives no finding. Note and context are taken over from
  // the record as they are, so their wording is decided by the deadline check.
  if (check.status != "auffällig") return std::nullopt;
  Finding f = base(session_id, document_id, "Fristen", "Warnung", source_url);
  f.visibility = "unlinked";
  f.summary = "Frist passt zeitlich nicht zum Sitzungskontext";
  f.full_problem = check.note;
  f.match_text = check.context;
  return f;
}

// A cheap filter of plain substring searches ahead of the costly patterns in content_rules.
// Minutes pass whatever their text says. A new wording in content_rules needs a counterpart here
// if a document is to pass because of it.
bool passes_candidate_test(std::string_view kinds, std::string_view titles, std::string_view text) {
  const std::string k = text::casefold(compact(kinds));
  const std::string t = text::casefold(compact(titles));
  // "protokoll" counts in the kinds but not in the titles; a document merely titled "Protokoll"
  // still has to pass by its text.
  if (k.find("niederschrift") != std::string::npos || k.find("protokoll") != std::string::npos ||
      t.find("niederschrift") != std::string::npos)
    return true;
  // The text is folded but not compacted: "nicht" and "erforderlich" split by a
  // line break are not a candidate of their own.
  const std::string folded = text::casefold(text);
  auto has = [&](const char* part) { return folded.find(part) != std::string::npos; };
  if (has("einstimmig") && has("abgelehnt")) return true;
  for (const char* phrase : {"nicht erforderlich", "nicht notwendig", "nicht beschlussfähig", "kostenneutral",
                             "keine kosten", "keine finanziellen auswirkungen"})
    if (has(phrase)) return true;
  // The three words are tested separately because other words may stand between them, as in
  // "Haushaltsmittel stehen derzeit nicht zur Verfügung".
  if (has("haushaltsmittel") && has("nicht") && has("verfügung")) return true;
  return has("angenommen") && has("abgelehnt");
}

std::vector<Finding> content_rules(std::int64_t session_id, std::int64_t document_id, std::string_view raw_text,
                                   const std::string& source_url, std::string_view kinds,
                                   const std::optional<SessionInput>& session) {
  std::vector<Finding> out;
  // The patterns below see single blanks only. The fixed lookbehind "nicht " and the distances
  // passed to nearby_pair depend on this.
  const std::string text = compact(raw_text);
  // Without the lookbehind, a lone "nicht beschlussfähig" would match both patterns and contradict
  // itself.
  if (auto window = nearby_pair(text, "(?<!nicht )\\bbeschlussfähig\\b", "\\bnicht\\s+beschlussfähig\\b", 360)) {
    Finding f = base(session_id, document_id, "Beschlussfähigkeit", "Warnung", source_url);
    f.summary = "Beschlussfähigkeit wird im selben Zusammenhang bejaht und verneint";
    f.full_problem =
        "Der kurze Textzusammenhang enthält sowohl 'beschlussfähig' als auch 'nicht beschlussfähig'. Dies kann "
        "unterschiedliche Zeitpunkte betreffen und muss an der Niederschrift geprüft werden.";
    f.match_text = *window;
    out.push_back(std::move(f));
  }
  // The lookahead rejects a verb followed by "nicht" within 35 characters, the same gap the
  // negative pattern allows, so one negated sentence cannot supply both sides. Excluding ".!?"
  // keeps each statement inside a single sentence.
  if (auto window = nearby_pair(
          text,
          "\\bhaushaltsmittel\\b[^.!?]{0,120}\\b(?:stehen|sind)\\b(?![^.!?]{0,35}\\bnicht\\b)[^.!?]{0,60}"
          "\\b(?:zur\\s+verfügung|vorhanden)\\b",
          "\\bhaushaltsmittel\\b[^.!?]{0,120}\\b(?:stehen|sind)\\b[^.!?]{0,35}\\bnicht\\b[^.!?]{0,60}"
          "\\b(?:zur\\s+verfügung|vorhanden)\\b",
          360)) {
    Finding f = base(session_id, document_id, "Kostenangaben", "Warnung", source_url);
    f.summary = "Haushaltsmittel erscheinen zugleich verfügbar und nicht verfügbar";
    f.full_problem = "Im selben kurzen Abschnitt wurden gegensätzliche Aussagen zur Verfügbarkeit von Haushaltsmitteln erkannt.";
    f.match_text = *window;
    out.push_back(std::move(f));
  }
  const std::pair<const char*, const char*> adjectives[] = {{"erforderlich", "Erforderlichkeit"},
                                                            {"notwendig", "Notwendigkeit"}};
  // Each adjective is checked on its own, so a document can give two findings. Both carry the
  // category "Erforderlichkeit"; the noun in the summary tells them apart.
  for (const auto& [adjective, noun] : adjectives) {
    auto opposition = same_subject_opposition(text, adjective);
    if (!opposition) continue;
    Finding f = base(session_id, document_id, "Erforderlichkeit", "Warnung", source_url);
    f.summary = std::string(noun) + " wird für denselben Gegenstand bejaht und verneint";
    f.full_problem = "Der ausdrücklich gleiche Textgegenstand '" + opposition->subject_key + "' wird sowohl als " +
                     adjective + " als auch als nicht " + adjective +
                     " bezeichnet. Der zeitliche oder sachliche Kontext ist am Original zu prüfen.";
    f.match_text = opposition->window;
    out.push_back(std::move(f));
  }
  // Amounts such as "1.250,00 €" or "500 Euro" count when they start within 300 characters of the
  // cost-free wording. The word boundary is tied to "eur" and "euro" alone, because "€" is not a
  // word character and a boundary after it would fail before a blank.
  if (auto window = nearby_pair(text,
                                "\\b(?:keine\\s+(?:zusätzlichen?\\s+)?(?:kosten|finanziellen\\s+auswirkungen)|kostenneutral)\\b",
                                "\\b\\d{1,3}(?:[.\\s]\\d{3})*(?:,\\d{1,2})?\\s*(?:€|eur(?:o)?\\b)", 300)) {
    Finding f = base(session_id, document_id, "Kostenangaben", "Hinweis", source_url);
    f.visibility = "unlinked";
    f.summary = "Kostenfreiheit und konkreter Geldbetrag stehen nahe beieinander";
    f.full_problem =
        "Der Abschnitt nennt Kostenfreiheit oder Kostenneutralität und zugleich einen Geldbetrag. Das kann verschiedene "
        "Kostenträger oder bestehende Ausgaben betreffen und ist deshalb ein Prüfhinweis.";
    f.match_text = *window;
    out.push_back(std::move(f));
  }
  const std::string folded_kinds = text::casefold(compact(kinds));
  // The header rules compare with stored session data, so they need an active session and a
  // document whose kind marks it as minutes. A matching title is enough for passes_candidate_test
  // but not here.
  if (session && (folded_kinds.find("niederschrift") != std::string::npos ||
                  folded_kinds.find("protokoll") != std::string::npos)) {
    // Date and times are read from the first 5000 characters of the compacted text, so dates and
    // times mentioned later in the minutes are not mistaken for those of the session.
    const std::u32string head = text::to_u32(text::char_prefix(text, 5000));
    if (auto f = minutes_date_rule(session_id, document_id, head, source_url, *session)) out.push_back(std::move(*f));
    if (auto f = minutes_time_rule(session_id, document_id, head, source_url, *session)) out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace quorvia::analysis
