// Reading session times and excused absences out of minutes, notices and invitations.
// The phrases follow the council's minute-taking habits ("Beginn: 19.00 Uhr",
// "Entschuldigt fehlten:"); the caller decides which document wins. The clock helpers
// here are the only place where session times are normalised and durations computed.
#include "analysis/session_derivations/session_derivations.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "portal/common/regex.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

namespace {

using text::Regex;

// PDF text can carry this invisible character inside words, where it would keep the patterns below
// from matching.
constexpr char32_t SOFT_HYPHEN = U'\u00AD';
// Eight hours, the longest span accepted from a start and end found together. A pair read as 19:00
// to 07:00 gives 720 minutes and is passed over.
constexpr int MAX_SESSION_MINUTES = 480;
// The three windows are counted in characters, not bytes, since they are applied to the decoded
// text.
constexpr std::size_t START_WINDOW = 12000;
constexpr std::size_t NOTICE_WINDOW = 4000;
constexpr std::size_t ABSENCE_SECTION_WINDOW = 3000;

// Accepts one-digit hours and either separator, as in "9.30" or "19:00"; hours end at 23 and
// minutes need two digits.
const std::string TIME_TOKEN = R"((?:[01]?\d|2[0-3])[:.][0-5]\d)";

// Fills the placeholder by plain text replacement, so quantifiers such as {0,160} in the same
// pattern are left alone.
std::string with_token(std::string pattern) { return text::replace_all(pattern, "{TIME_TOKEN}", TIME_TOKEN); }

// DOTALL lets the bounded gaps in the patterns run across line breaks.
constexpr unsigned FLAGS = Regex::IGNORECASE | Regex::DOTALL;

// Tried in this order by extract_session_times, which reads the groups "start" and "end" by name.
// The first two allow the word "Uhr" to be missing after the start but not after the end. The
// third joins separate start and end statements, with at most 160 characters between them.
const std::vector<Regex>& pair_patterns() {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> list;
    for (const char* p : {
             R"(Dauer\s+der\s+Sitzung\s*:?\s*(?:von\s+)?(?P<start>{TIME_TOKEN})\s*(?:Uhr)?\s*(?:-|–|—|bis)\s*(?P<end>{TIME_TOKEN})\s*Uhr)",
             R"(Sitzungsdauer\s*:?\s*(?:von\s+)?(?P<start>{TIME_TOKEN})\s*(?:Uhr)?\s*(?:-|–|—|bis)\s*(?P<end>{TIME_TOKEN})\s*Uhr)",
             R"(Beginn(?:\s+der\s+Sitzung)?\s*:?\s*(?P<start>{TIME_TOKEN})\s*Uhr.{0,160}?Ende(?:\s+der\s+Sitzung)?\s*:?\s*(?P<end>{TIME_TOKEN})\s*Uhr)",
         }) {
      list.emplace_back(with_token(p), FLAGS);
    }
    return list;
  }();
  return patterns;
}

// Used when no pair was accepted. A pattern added here must name its group "start".
const std::vector<Regex>& start_patterns() {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> list;
    for (const char* p : {
             R"(Beginn(?:\s+der\s+Sitzung)?\s*:?\s*(?P<start>{TIME_TOKEN})\s*Uhr)",
             R"(Sitzungsbeginn\s*:?\s*(?P<start>{TIME_TOKEN})\s*Uhr)",
         }) {
      list.emplace_back(with_token(p), FLAGS);
    }
    return list;
  }();
  return patterns;
}

// The order is a ranking: a later pattern is tried only when the earlier ones match nowhere in the
// text. The first one takes a full closing sentence, with up to 80 characters between the office
// and the word "Sitzung", enough for a name.
const std::vector<Regex>& end_patterns() {
  static const std::vector<Regex> patterns = [] {
    std::vector<Regex> list;
    for (const char* p : {
             R"((?:schließt|schliesst|schloss|beendet)\s+(?:der|die)\s+(?:Vorsitzende|Vorsitzender|Bürgermeister(?:in)?|Sitzungsleiter(?:in)?)?.{0,80}?Sitzung\s+(?:um\s+)?(?P<end>{TIME_TOKEN})\s*Uhr)",
             R"(Sitzung\s+wird\s+(?:um\s+)?(?P<end>{TIME_TOKEN})\s*Uhr\s+(?:geschlossen|beendet))",
             R"(Ende\s+der\s+(?:öffentlichen\s+)?Sitzung\s*:?\s*(?P<end>{TIME_TOKEN})\s*Uhr)",
             R"(Sitzungsende\s*:?\s*(?P<end>{TIME_TOKEN})\s*Uhr)",
         }) {
      list.emplace_back(with_token(p), FLAGS);
    }
    return list;
  }();
  return patterns;
}

// Matches a time in any sentence of the form "um 19:00 Uhr", so it serves as the last resort, and
// only for notices and invitations.
const Regex& notice_start_pattern() {
  static const Regex pattern(with_token(R"(\bum\s+(?P<start>{TIME_TOKEN})\s*Uhr\b)"), Regex::IGNORECASE);
  return pattern;
}

const Regex& absence_marker() {
  static const Regex pattern(
      R"((?:Entschuldigt\s+(?:fehlen|fehlten)|Es\s+fehlen\s+entschuldigt|entschuldigt\s+abwesend)\s*:?)",
      Regex::IGNORECASE);
  return pattern;
}

// Must begin a line, so that the word inside a sentence does not cut the list short. "^" stands
// for the start of the searched text and "\n" for the later lines.
const Regex& section_end() {
  static const Regex pattern(R"((?:^|\n)\s*Tagesordnung\s*:?)", Regex::IGNORECASE);
  return pattern;
}

// Also bound to the start of a line; what follows it is no longer part of the excused list.
const Regex& unexcused_marker() {
  static const Regex pattern(R"((?:^|\n)\s*Unentschuldigt\s+(?:fehlen|fehlt)\s*:?)", Regex::IGNORECASE);
  return pattern;
}

// The form of address is what marks a line as a person. A line without it is treated as a possible
// group heading.
const Regex& person_line() {
  static const Regex pattern(R"(^\s*(?:Herrn?|Frau)\s+(?P<body>.+?)\s*$)", Regex::IGNORECASE);
  return pattern;
}

// Consumes just the white space before a role word. The role itself is in a lookahead, so it stays
// in the text after the match and becomes the function.
const Regex& role_split() {
  static const Regex pattern(
      R"(\s+(?=(?:\d+\.\s*stellv\.|stellv\.|Bürgermeister|Bürgermeisterin|Vorsitz|Mitglied|Gemeindevertreter|Stadtvertreter|vertreten\s+durch|zu\s+TOP|Protokoll|Schriftführ|Amtsdirektor|Wehrführ|Fraktionsvorsitz|Beirat)))",
      Regex::IGNORECASE);
  return pattern;
}

// Compared with the folded heading, so entries must be in folded lower case and without a final
// colon.
constexpr std::string_view GROUP_WORDS[] = {
    "gemeindevertreter",
    "stimmberechtigte mitglieder",
    "nicht stimmberechtigte mitglieder",
    "stadtvertreter",
    "gäste",
    "seniorenbeirat",
    "kinder- und jugendbeirat",
    "von der verwaltung",
    "von den landgemeinden",
    "von der stadt brandel auf ostrel",
};

// Characters trimmed from both ends of an absence line: list bullets and dashes
// (U+F02D is the dash of the Symbol font that PDF extraction leaves behind).
constexpr std::string_view LINE_TRIM = " \t-\u2013\u2014\u2022\uF02D";
constexpr std::string_view NAME_TRIM = " ,;";

// Decoding to code points here means that match positions and window sizes further on count
// characters and cannot split an umlaut.
std::u32string without_soft_hyphens(std::string_view value) {
  std::u32string text = text::to_u32(value);
  std::erase(text, SOFT_HYPHEN);
  return text;
}

// Value of a run of decimal digits (any script); nothing when a character is no digit.
// Large values saturate: they are out of range for a clock anyway.
std::optional<long> digits_value(std::u32string_view digits) {
  // An empty run is not zero, so ":30" or "19:" does not pass as a time.
  if (digits.empty()) return std::nullopt;
  long value = 0;
  for (char32_t c : digits) {
    if (!text::is_digit(c)) return std::nullopt;
    const int digit = text::digit_value(c);
    if (digit < 0 || digit > 9) return std::nullopt;
    // The cap keeps long runs from overflowing: 1234567 reaches 12345, then stays at 100000, which
    // the range checks reject as they would the true value.
    value = std::min(value * 10 + digit, 100000L);
  }
  return value;
}

// Gives the key of the name index; it must be used in the same way for storing and for looking up.
std::string first_word(std::string_view folded) {
  auto words = text::split_whitespace(folded);
  return words.empty() ? std::string() : words.front();
}

// Number of leading characters of `body` whose case folding gives `folded_length` characters,
// so a known name spelled differently in the line (e.g. "ss" for "ß") is cut at the right place.
std::size_t folded_prefix_length(std::u32string_view body, std::size_t folded_length) {
  // For "Weiß" and a folded length of 5 ("weiss"), W, e and i add one each and ß adds two, so the
  // result is 4 characters.
  std::size_t folded = 0;
  std::size_t count = 0;
  while (count < body.size() && folded < folded_length) {
    folded += text::casefold(body.substr(count, 1)).size();
    ++count;
  }
  return count;
}

std::string clean_name_part(std::string_view value) {
  return text::normalize_space(text::strip_chars(value, NAME_TRIM));
}

}  // namespace

// Returns "HH:MM" or nothing: "9.05" becomes "09:05", while "24:00" and "19:00 Uhr" are refused.
// The other clock helpers depend on this fixed five-character form.
std::optional<std::string> normalize_clock(ClockText value) {
  if (!value.value() || value.value()->empty()) return std::nullopt;
  std::u32string text = text::to_u32(text::strip(*value.value()));
  // Just the first separator splits the text. A second one, as in "19.00.00", ends up in the
  // minutes and fails there as a non-digit.
  std::replace(text.begin(), text.end(), U'.', U':');
  const auto colon = text.find(U':');
  if (colon == std::u32string::npos) return std::nullopt;
  const auto hours = digits_value(std::u32string_view(text).substr(0, colon));
  const auto minutes = digits_value(std::u32string_view(text).substr(colon + 1));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  std::string result(5, '0');
  result[0] = static_cast<char>('0' + *hours / 10);
  result[1] = static_cast<char>('0' + *hours % 10);
  result[2] = ':';
  result[3] = static_cast<char>('0' + *minutes / 10);
  result[4] = static_cast<char>('0' + *minutes % 10);
  return result;
}

std::optional<int> clock_minutes(ClockText value) {
  const auto clock = normalize_clock(value);
  if (!clock) return std::nullopt;
  // Reads the digits by position, which normalize_clock guarantees: "19:30" gives 600 + 540 + 30 +
  // 0 = 1170.
  return ((*clock)[0] - '0') * 600 + ((*clock)[1] - '0') * 60 + ((*clock)[3] - '0') * 10 + ((*clock)[4] - '0');
}

std::optional<int> session_duration_minutes(ClockText start, ClockText end) {
  const auto from = clock_minutes(start);
  const auto to = clock_minutes(end);
  if (!from || !to) return std::nullopt;
  int duration = *to - *from;
  // A smaller end time is taken as past midnight: 22:30 to 00:15 gives 15 - 1350 = -1335, plus
  // 1440 is 105 minutes. Equal times give 0, not a full day.
  if (duration < 0) duration += 1440;
  return duration;
}

// A plausible pair settles both times at once. Otherwise start and end are looked for separately,
// and either may stay empty; each time found gets a source text made of the document kind and the
// sort of phrase.
SessionTimes extract_session_times(std::string_view text_utf8, std::string_view document_kind) {
  SessionTimes result;
  const std::u32string text = without_soft_hyphens(text_utf8);
  if (text::normalize_space(text).empty()) return result;

  std::string kind = text::strip(document_kind);
  if (kind.empty()) kind = "Dokument";

  for (const Regex& pattern : pair_patterns()) {
    // Looks at the first match of each pattern. If its times or duration are refused, the next
    // pattern is tried, not a later match of the same one.
    const auto match = pattern.search(text);
    if (!match) continue;
    const auto start = normalize_clock(match->group("start"));
    const auto end = normalize_clock(match->group("end"));
    if (!start || !end) continue;
    const auto duration = session_duration_minutes(*start, *end);
    if (!duration || *duration > MAX_SESSION_MINUTES) continue;
    result.start_time = start;
    result.end_time = end;
    result.start_source = kind + ": Sitzungsdauer";
    result.end_source = kind + ": Sitzungsdauer";
    return result;
  }

  // A start time is expected near the top, so later mentions are ignored; the pair and end
  // patterns search the whole text.
  const std::u32string_view head = std::u32string_view(text).substr(0, START_WINDOW);
  for (const Regex& pattern : start_patterns()) {
    const auto match = pattern.search(head);
    if (!match) continue;
    result.start_time = normalize_clock(match->group("start"));
    result.start_source = kind + ": Sitzungsbeginn";
    break;
  }

  for (const Regex& pattern : end_patterns()) {
    const auto matches = pattern.find_all(text);
    if (matches.empty()) continue;
    // The last match counts, because an earlier one may close just a part of the session. With
    // matches at 20:00 and 21:30 from the same pattern, 21:30 is taken.
    result.end_time = normalize_clock(matches.back().group("end"));
    result.end_source = kind + ": Schlusssatz";
    break;
  }

  const std::string folded_kind = text::casefold(kind);
  // The kind must be exactly one of these words, in any case. In minutes, "um 20:15 Uhr" may well
  // refer to an event during the session.
  if ((folded_kind == "aushang" || folded_kind == "einladung") && !result.start_time) {
    const auto match = notice_start_pattern().search(std::u32string_view(text).substr(0, NOTICE_WINDOW));
    if (match) {
      result.start_time = normalize_clock(match->group("start"));
      result.start_source = kind + ": Terminangabe";
    }
  }
  return result;
}

// Cuts out the section after the first marker, then walks through its lines: headings set the
// current group, person lines become records carrying that group. Known names fix the spelling and
// show where the name ends; without a known name, a role word does.
std::vector<AbsenceRecord> extract_absences(std::string_view text_utf8, const std::vector<std::string>& known_names) {
  std::vector<AbsenceRecord> records;
  const std::u32string text = without_soft_hyphens(text_utf8);
  const auto marker = absence_marker().search(text);
  if (!marker) return records;

  const std::u32string_view remainder = std::u32string_view(text).substr(marker->end());
  std::u32string_view section;
  // With a following "Tagesordnung" heading the section runs up to it, however long; the character
  // limit applies when there is none.
  if (const auto end = section_end().search(remainder)) {
    section = remainder.substr(0, end->start());
  } else {
    section = remainder.substr(0, ABSENCE_SECTION_WINDOW);
  }
  if (const auto unexcused = unexcused_marker().search(section)) section = section.substr(0, unexcused->start());

  // First word of the folded name -> (folded name, name), longest first.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> index;
  for (const auto& raw : known_names) {
    std::string name = text::normalize_space(raw);
    if (name.empty()) continue;
    std::string folded = text::casefold(name);
    // The index key is computed before emplace_back takes the string over; std::move by itself
    // does not empty it.
    index[first_word(folded)].emplace_back(std::move(folded), std::move(name));
  }
  for (auto& [word, entries] : index) {
    // Longer names must be tried first. Otherwise "anna muster" would match a line for "anna
    // muster beispiel" and leave "beispiel" as the function. Names of equal length keep the
    // caller's order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return text::char_length(a.first) > text::char_length(b.first);
    });
  }

  std::string group_name;
  std::set<std::string> seen;
  for (const auto& raw_line : text::splitlines(text::to_u8(section))) {
    // Bullets and dashes have to go first, because person_line expects the form of address at the
    // start of the line.
    const std::string line = text::normalize_space(text::strip_chars(raw_line, LINE_TRIM));
    if (line.empty()) continue;
    const std::u32string line32 = text::to_u32(line);
    const auto person = person_line().match(line32);
    if (!person) {
      std::string heading = text::casefold(line);
      while (!heading.empty() && heading.back() == ':') heading.pop_back();
      for (auto word : GROUP_WORDS) {
        // The space after the word makes it match whole words: "Gäste der Stadt:" is a group,
        // "Gästebuch" is not. Lines that match no group leave the current one in force.
        if (heading == word || text::starts_with(heading, std::string(word) + " ")) {
          group_name = line;
          while (!group_name.empty() && group_name.back() == ':') group_name.pop_back();
          break;
        }
      }
      continue;
    }
    // Catches persons marked as unexcused in their own line, which the heading test above does not
    // see.
    if (text::casefold(line).find("unentschuldigt") != std::string::npos) continue;

    const std::string body = text::strip(person->group("body"));
    const std::string folded_body = text::casefold(body);
    std::string name;
    std::string function;
    bool known = false;
    if (const auto it = index.find(first_word(folded_body)); it != index.end()) {
      for (const auto& [folded_name, known_name] : it->second) {
        // The line must equal the name or continue after a space; a name followed directly by a
        // comma is left to the role split below.
        if (folded_body == folded_name || text::starts_with(folded_body, folded_name + " ")) {
          const std::u32string body32 = text::to_u32(body);
          // The match was made on folded text, but the cut is made in the original, whose length
          // can differ.
          const std::size_t cut = folded_prefix_length(body32, text::to_u32(folded_name).size());
          name = known_name;
          function = text::strip_chars(text::to_u8(std::u32string_view(body32).substr(cut)), NAME_TRIM);
          known = true;
          break;
        }
      }
    }
    if (!known) {
      const std::u32string body32 = text::to_u32(body);
      if (const auto split = role_split().search(body32)) {
        // For "A. Muster, zu TOP 3" the split falls on the space before "zu": the name becomes "A.
        // Muster", without its comma, and the function "zu TOP 3".
        name = clean_name_part(text::to_u8(std::u32string_view(body32).substr(0, split->start())));
        function = clean_name_part(text::to_u8(std::u32string_view(body32).substr(split->end())));
      } else {
        name = clean_name_part(body);
      }
    }
    if (name.empty()) continue;
    // A person listed twice is kept once, with the group and function of the first line. Case does
    // not matter, and known names already share one spelling here.
    if (!seen.insert(text::casefold(name)).second) continue;
    records.push_back(AbsenceRecord{name, group_name, function, "entschuldigt"});
  }
  return records;
}

}  // namespace quorvia::analysis
