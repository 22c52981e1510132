// The contradiction engine: change detection over sessions and session/document
// pairs (digests in logical_scan_cache), the order of the passes, the store of
// findings and deadline rows, and the helpers the rules share. A source's findings
// live until the source changes or disappears; unchanged sources are never touched,
// so their ids, detection times and reviews stay. One transaction, one commit.
#include "analysis/quorvia_logic/quorvia_logic.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "analysis/calendar_consistency/calendar_consistency.h"
#include "analysis/deadline_consistency/deadline_consistency.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/store/db.h"

namespace quorvia::analysis {

using text::Regex;

// --- helpers ---

std::string compact(std::string_view value) { return text::normalize_space(value); }

// Works on the whitespace-normalised text and counts in characters, not bytes, so an umlaut is
// never cut in half. A hit gives up to radius characters before it, the needle's own length, and
// radius characters after it. An empty or missing needle gives the first 2 * radius characters
// instead, and empty text gives an empty string.
std::string context_around(std::string_view raw, std::string_view needle, std::size_t radius) {
  const std::u32string text = text::to_u32(compact(raw));
  if (text.empty()) return {};
  const std::u32string wanted = text::to_u32(compact(needle));
  std::size_t found = std::u32string::npos;
  if (!wanted.empty()) {
    // Fold per character so that a find maps back to the unfolded text (ß folds to ss).
    std::u32string folded;
    // Holds, for each folded character, the index of the character it came from. "Straße" folds to
    // "strasse", and both s of the ß carry index 4, so a match at the final e (folded index 6)
    // leads back to index 5.
    std::vector<std::size_t> origin;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::u32string piece = text::casefold(std::u32string_view(&text[i], 1));
      for (char32_t c : piece) {
        folded.push_back(c);
        origin.push_back(i);
      }
    }
    // The needle is folded the same way as the text; otherwise a needle written with ß would not
    // meet its folded ss.
    const std::size_t at = folded.find(text::casefold(std::u32string_view(wanted)));
    if (at != std::u32string::npos) found = origin[at];
  }
  if (found == std::u32string::npos) return text::to_u8(std::u32string_view(text).substr(0, 2 * radius));
  // The offset is unsigned, so a hit nearer to the start than radius has to clamp to 0 instead of
  // wrapping round.
  const std::size_t from = found > radius ? found - radius : 0;
  const std::size_t to = std::min(text.size(), found + wanted.size() + radius);
  return text::to_u8(std::u32string_view(text).substr(from, to - from));
}

// Reduces a name to lower-case words of a-z, ä, ö, ü and ß with single spaces, the form under
// which attendance and absence rows are matched. "Dr. Ab-Cd" becomes "ab cd". A name without such
// letters gives an empty key, which load() skips. The keys are also part of the session digest, so
// changing this folding makes the sessions whose keys differ count as changed.
std::string person_key(std::string_view name) {
  static const Regex titles("\\b(?:dr|prof|dipl\\s*-?\\s*\\w+)\\.?\\s+");
  // Every attendance row of the project goes through here on each run: plain
  // ASCII names fold without ICU, and only names holding a title word meet the pattern.
  const std::string compacted = compact(name);
  // Both ways lower the letters, but only casefold handles non-ASCII ones and turns ß into ss;
  // plain ASCII names come out the same from either.
  const bool ascii = std::all_of(compacted.begin(), compacted.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string folded = ascii ? text::ascii_lower(compacted) : text::casefold(compacted);
  std::u32string key = text::to_u32(folded);
  // A cheap byte search that may let too much through, such as a name that merely contains "dr" in
  // the middle. The word boundary in the pattern then decides what is really a title.
  if (folded.find("dr") != std::string::npos || folded.find("prof") != std::string::npos ||
      folded.find("dipl") != std::string::npos)
    key = titles.sub(key, std::u32string_view());
  std::u32string out;
  bool gap = false;
  for (char32_t c : key) {
    const bool keep = (c >= U'a' && c <= U'z') || c == U'ä' || c == U'ö' || c == U'ü' || c == U'ß';
    if (!keep) {
      gap = true;
      continue;
    }
    // The space is written only once the next kept letter arrives, so runs of other characters
    // give one space and the key neither starts nor ends with one.
    if (gap && !out.empty()) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return text::to_u8(out);
}

// Finds the two statements to show side by side for a finding. The match text is cut into
// sentences, and for three categories the first sentence on each side of the opposition is chosen
// by wording. Two other outcomes remain: the first two sentences for categories whose sides go by
// position, or the full problem next to the whole match text.
std::pair<std::string, std::string> comparison_evidence(std::string_view category, std::string_view full_problem,
                                                        std::string_view match_text) {
  // Cuts at whitespace after a sentence mark, which stays with its sentence, and at " | ", which
  // is dropped.
  static const Regex splitter("(?<=[.!?;])\\s+|\\s+\\|\\s+");
  static const Regex money("\\d[\\d.\\s]*(?:,\\d+)?\\s*(?:€|eur)");
  const std::string match = compact(match_text);
  const std::string problem = compact(full_problem);
  std::vector<std::string> sentences;
  for (const auto& part : splitter.split(text::to_u32(match))) {
    std::string piece = text::strip(text::to_u8(part));
    if (!piece.empty()) sentences.push_back(std::move(piece));
  }
  auto contains = [](const std::string& s, const char* part) { return s.find(part) != std::string::npos; };
  // Tests see the folded sentence, while the sentence itself is returned in its original spelling.
  // The first hit on each side stays.
  auto pick = [&](auto left_test, auto right_test) -> std::optional<std::pair<std::string, std::string>> {
    std::optional<std::string> left, right;
    for (const auto& sentence : sentences) {
      const std::string folded = text::casefold(sentence);
      if (!left && left_test(folded)) left = sentence;
      if (!right && right_test(folded)) right = sentence;
    }
    // One sentence can pass both tests, for example when it names no costs in one clause and an
    // amount in another. It is no comparison with itself, so the general fallbacks take over.
    if (left && right && *left != *right) return std::make_pair(*left, *right);
    return std::nullopt;
  };
  std::optional<std::pair<std::string, std::string>> sides;
  if (category == "Erforderlichkeit") {
    sides = pick(
        [&](const std::string& s) {
          // The added space lets a sentence that begins with the word match " erforderlich" too,
          // while a longer word that merely ends in it does not count.
          const std::string spaced = " " + s;
          return (contains(spaced, " erforderlich") || contains(spaced, " notwendig")) &&
                 !contains(s, "nicht erforderlich") && !contains(s, "nicht notwendig");
        },
        [&](const std::string& s) { return contains(s, "nicht erforderlich") || contains(s, "nicht notwendig"); });
  } else if (category == "Beschlussfähigkeit") {
    // The negative phrase contains the positive one, so the positive side has to rule it out
    // explicitly.
    sides = pick([&](const std::string& s) { return contains(s, "beschlussfähig") && !contains(s, "nicht beschlussfähig"); },
                 [&](const std::string& s) { return contains(s, "nicht beschlussfähig"); });
  } else if (category == "Kostenangaben") {
    sides = pick(
        [&](const std::string& s) {
          return contains(s, "keine kosten") || contains(s, "kostenneutral") || contains(s, "keine finanziellen");
        },
        [&](const std::string& s) {
          // The sentence is already folded, so the pattern needs only lower-case "eur". "12.500,00
          // €" matches as digits with dots, a decimal part and the currency sign.
          return money.search(text::to_u32(s)).has_value() || (contains(s, "haushaltsmittel") && contains(s, "nicht"));
        });
  }
  if (sides) return *sides;
  // These categories have no wording test; the order of the sentences in the match text decides
  // which is left and which is right.
  if ((category == "Anwesenheit" || category == "Datumsfolge" || category == "Kalenderdatum") && sentences.size() >= 2)
    return {sentences[0], sentences[1]};
  return {problem, match};
}

// Minutes from start to end, always 0 to 1439. An end before the start counts as the next day, so
// 22:30 to 00:15 gives 105. Equal times give 0, and so do 00:00 and 24:00, because a full day
// wraps round.
std::optional<int> duration_minutes(std::string_view start, std::string_view end) {
  // Only "h:mm" on a 24-hour clock: a time that cannot be read ("25:99", "19.00")
  // gives no duration rather than a nonsense one.
  auto minutes = [](std::string_view value) -> std::optional<int> {
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto whole = [](std::string_view part) -> std::optional<int> {
      const std::string trimmed = text::strip(part);
      // At most two digits per part also keeps the sum below from overflowing, and it rejects
      // times with seconds, since "00:30" would be left as the minutes part.
      if (trimmed.empty() || trimmed.size() > 2) return std::nullopt;
      int v = 0;
      for (char c : trimmed) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
      }
      return v;
    };
    const auto h = whole(value.substr(0, colon));
    const auto m = whole(value.substr(colon + 1));
    // 24:00 is accepted as the end of the day, 24:01 is not.
    if (!h || !m || *h > 24 || *m > 59 || (*h == 24 && *m != 0)) return std::nullopt;
    return *h * 60 + *m;
  };
  const auto a = minutes(start);
  const auto b = minutes(end);
  if (!a || !b) return std::nullopt;
  // The remainder of a negative difference is negative in C++. For 22:30 to 00:15 it is 15 - 1350
  // = -1335, and adding 1440 before the second remainder brings it to 105.
  return ((*b - *a) % 1440 + 1440) % 1440;
}

// Looks for a match of each pattern whose starts lie at most radius characters apart, in either
// order, and returns the passage around both with up to 180 characters on each side. The first
// left match that has a partner wins, with its first partner in the text, which need not be the
// closest pair.
std::optional<std::string> nearby_pair(std::string_view raw, std::string_view left_pattern,
                                       std::string_view right_pattern, std::size_t radius) {
  // Compiled patterns are kept for the life of the process and shared between calls. The lock
  // covers lookup and insertion; the returned reference stays valid after it is released because
  // entries are never erased and each Regex sits in its own allocation.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Regex>, std::less<>> cache;
  auto compiled = [&](std::string_view pattern) -> const Regex& {
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it == cache.end())
      it = cache.emplace(std::string(pattern), std::make_unique<Regex>(pattern, Regex::IGNORECASE)).first;
    return *it->second;
  };
  const std::u32string text = text::to_u32(compact(raw));
  // Match positions from the lowered text are used to cut the original one, so lowering has to
  // keep one character for one.
  const std::u32string lowered = text::lower(std::u32string_view(text));
  const auto lefts = compiled(left_pattern).find_all(lowered);
  if (lefts.empty()) return std::nullopt;
  const auto rights = compiled(right_pattern).find_all(lowered);
  for (const auto& l : lefts) {
    for (const auto& r : rights) {
      const std::size_t a = l.start();
      const std::size_t b = r.start();
      // The larger start minus the smaller one, because both are unsigned and a plain difference
      // could wrap.
      if ((a > b ? a - b : b - a) > radius) continue;
      const std::size_t first = std::min(a, b);
      // The passage reaches to the end of the match that starts later. If both start at the same
      // place, the longer one sets the end.
      const std::size_t last_end = a < b ? r.end() : (a > b ? l.end() : std::max(l.end(), r.end()));
      const std::size_t from = first > 180 ? first - 180 : 0;
      const std::size_t to = std::min(text.size(), last_end + 180);
      return text::to_u8(std::u32string_view(text).substr(from, to - from));
    }
  }
  return std::nullopt;
}

// Turns day.month.year into yyyy-mm-dd, so "5.3.24" gives "2024-03-05". It needs exactly three
// non-empty numeric parts, otherwise there is no date. Day and month are checked by range alone (1
// to 31, 1 to 12), not against the length of the month.
std::optional<std::string> german_date_to_iso(std::string_view written) {
  const auto parts = text::split(text::strip(written), ".");
  if (parts.size() != 3) return std::nullopt;
  std::int64_t values[3];
  for (int i = 0; i < 3; ++i) {
    const auto v = text::parse_int(parts[static_cast<std::size_t>(i)]);
    if (!v || parts[static_cast<std::size_t>(i)].empty()) return std::nullopt;
    values[i] = *v;
  }
  std::int64_t year = values[2];
  // Two-digit years all belong to the 2000s: 24 is 2024 and 99 is 2099.
  if (year < 100) year += 2000;
  if (values[0] < 1 || values[0] > 31 || values[1] < 1 || values[1] > 12 || year < 0 || year > 9999) return std::nullopt;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(values[1]), static_cast<long long>(values[0]));
  return std::string(buffer);
}

// Finds a subject that the text calls by the adjective in one place and denies it in another, for
// example "Die Maßnahme ist erforderlich" and "Die Maßnahme ist nicht erforderlich". Both must
// name the subject in the same words apart from case and spacing. The result holds the folded
// subject and the passage that spans both statements.
std::optional<Opposition> same_subject_opposition(std::string_view raw, std::string_view adjective) {
  // Built on each call because the adjective is part of it, and escaped so that it matches
  // literally. A subject is an article or demonstrative plus one to eight words without
  // punctuation other than hyphens, so it cannot run over the end of a sentence.
  const Regex statement(
      "\\b(?P<subject>(?:der|die|das|ein|eine|einer|eines|dieser|diese|dieses)\\s+[a-zäöüß0-9-]+"
      "(?:\\s+[a-zäöüß0-9-]+){0,7})\\s+(?:ist|bleibt|wird)\\s+(?P<negative>nicht\\s+)?(?:weiterhin\\s+)?" +
          text::regex_escape(adjective) + "\\b",
      Regex::IGNORECASE);
  const std::u32string text = text::to_u32(compact(raw));
  struct Sides {
    std::optional<std::pair<std::size_t, std::size_t>> positive, negative;
  };
  std::map<std::string, Sides> by_key;
  statement.for_each(text, [&](const text::Match& m) {
    const std::string key = compact(text::casefold(m.group("subject")));
    Sides& sides = by_key[key];
    auto& slot = m.matched("negative") ? sides.negative : sides.positive;
    // Later repetitions of the same statement are ignored; the first place on each side marks the
    // passage.
    if (!slot) slot = std::make_pair(m.start(), m.end());
    return true;
  });
  // If several subjects contradict themselves, the first in key order is returned, not the first
  // in the text, which keeps the result the same from run to run.
  for (const auto& [key, sides] : by_key) {  // sorted keys
    if (!sides.positive || !sides.negative) continue;
    const auto& earlier = sides.positive->first < sides.negative->first ? *sides.positive : *sides.negative;
    const auto& later = sides.positive->first < sides.negative->first ? *sides.negative : *sides.positive;
    const std::size_t from = earlier.first > 180 ? earlier.first - 180 : 0;
    const std::size_t to = std::min(text.size(), later.second + 180);
    return Opposition{key, text::to_u8(std::u32string_view(text).substr(from, to - from))};
  }
  return std::nullopt;
}

// The identity of a finding, used by add() to drop repeats within a run and to recognise stored
// rows. Severity, full problem and source address are not part of it, so two findings that differ
// only there count as one. A missing document or vote leaves its field empty, but the separators
// stay, so the remaining fields keep their places.
std::string contradiction_key(const Finding& f) {
  return text::sha256_hex(std::to_string(f.session_id) + "|" + (f.document_id ? std::to_string(*f.document_id) : "") +
                          "|" + f.vote_key.value_or("") + "|" + f.category + "|" + f.summary + "|" +
                          text::char_prefix(f.match_text, 180));
}

// --- the engine ---

namespace {

// Gives any column type one text form for the digests. Null becomes an empty string, so a column
// that changes from null to empty does not count as changed.
std::string value_text(const portal::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return {};
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return text::python_float(*d);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return std::get<portal::Blob>(value).bytes;
}

// The input is what the rules receive. The digest fields also cover label, mandant, committee and
// page hash, which load() does not put into the input, so a change in one of these alone has the
// session checked again.
struct LoadedSession {
  SessionInput input;
  std::string digest_fields;  // the eleven compacted fields joined with "|"
};

// One active document in one session. A document that appears in several sessions has a source for
// each, because the session's dates take part in its findings.
struct PairSource {
  std::int64_t session_id = 0;
  std::int64_t document_id = 0;
  std::string document_fields;  // compacted sha256, text_extracted_at, size_bytes, publication_date
  std::string kinds;
  std::string titles;
};

// The form "12:345" is the source_id of document rows in logical_scan_cache. execute() takes it
// apart again and searches it by its "12:" prefix, so the session id has to come first.
std::string pair_id(std::int64_t session_id, std::int64_t document_id) {
  return std::to_string(session_id) + ":" + std::to_string(document_id);
}

// Holds the state of one refresh. Its containers are filled once and never cleared, so an instance
// serves a single execute(). It keeps references to the connection, the time text and the progress
// callback, which have to outlive it.
class Run {
 public:
  Run(portal::Connection& con, const std::string& generated_at, const portal::Progress& progress)
      : con_(con), generated_at_(generated_at), progress_(progress) {}

  std::int64_t execute();

 private:
  void report(std::int64_t current, const std::string& message) {
    if (progress_) progress_(current, 100, message);
  }
  void load();
  void add(const Finding& finding);
  void add_all(const std::vector<Finding>& findings) {
    for (const auto& f : findings) add(f);
  }
  void check_document(const PairSource& pair, const std::string& text, const std::string& url);

  portal::Connection& con_;
  const std::string& generated_at_;
  const portal::Progress& progress_;

  // Source kind and id to stored digest and detector version, as read at the start. It is not
  // updated during the run, so the later steps still compare with the state before it.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> cache_;
  std::vector<LoadedSession> sessions_;
  std::unordered_map<std::int64_t, std::size_t> session_index_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<VoteInput>> votes_;
  // Pairs in the order of their first vote row. votes_ is sorted by ids, so without this list the
  // findings, and the votes handed to duplicate_text_rule, would come in another order.
  std::vector<std::pair<std::int64_t, std::int64_t>> vote_pair_order_;
  std::vector<PairSource> pairs_;
  // Per session, the people by person_key, which makes the same person comparable between both
  // lists.
  std::unordered_map<std::int64_t, PersonList> present_, absent_;

  // The sum of what the inserts in add() return; it becomes the result of the refresh.
  std::int64_t written_ = 0;
  std::unordered_set<std::string> seen_keys_;
  std::vector<std::size_t> remembered_;  // candidate pairs, by index into pairs_
};

// Reads everything except the document texts, which are fetched later for changed pairs alone. The
// document fields have to be read before the appearances, which look them up.
void Run::load() {
  con_.for_each(
      "SELECT id, url, session_date, publication_date, start_time, end_time, session_label, mandant, committee, "
      "page_hash, raw_text FROM sessions WHERE status = 'active' ORDER BY id",
      {}, [&](const portal::Row& row) {
        LoadedSession s;
        std::string fields;
        // The count has to match the columns of the query, and their order is part of the digest:
        // adding or moving a column makes every session count as changed on the next run.
        for (std::size_t i = 0; i < 11; ++i) {
          if (i) fields += "|";
          fields += compact(value_text(row.at(i)));
        }
        s.digest_fields = std::move(fields);
        s.input.id = row.int_at(0);
        s.input.url = row.str_at(1);
        s.input.session_date = row.str_at(2);
        s.input.publication_date = row.str_at(3);
        s.input.start_time = row.str_at(4);
        s.input.end_time = row.str_at(5);
        s.input.raw_text = row.str_at(10);
        session_index_[s.input.id] = sessions_.size();
        sessions_.push_back(std::move(s));
        return true;
      });
  // Votes are not filtered by status here. Those of a pair that is not active stay unused, because
  // execute() takes votes by changed pairs.
  con_.for_each(
      "SELECT v.session_id, v.document_id, v.vote_key, v.yes_votes, v.no_votes, v.abstain_votes, v.attendance_count, "
      "v.eligible_attendance_count, v.evidence_text, v.context, COALESCE(NULLIF(v.source_url, ''), d.url) "
      "FROM vote_results v JOIN documents d ON d.id = v.document_id ORDER BY v.id",
      {}, [&](const portal::Row& row) {
        VoteInput v;
        v.session_id = row.int_at(0);
        v.document_id = row.int_at(1);
        v.vote_key = row.str_at(2);
        v.yes = row.integer("yes_votes");
        v.no = row.integer("no_votes");
        v.abstain = row.integer("abstain_votes");
        v.attendance_count = row.integer("attendance_count");
        v.eligible_attendance_count = row.integer("eligible_attendance_count");
        v.evidence_text = row.str_at(8);
        v.context = row.str_at(9);
        v.source_url = row.str_at(10);
        auto& list = votes_[{v.session_id, v.document_id}];
        // Has to be tested before the vote is added, so that each pair enters the order once.
        if (list.empty()) vote_pair_order_.emplace_back(v.session_id, v.document_id);
        list.push_back(std::move(v));
        return true;
      });
  // The document fields come from a covering index: the rows themselves carry the
  // text before these columns.
  std::unordered_map<std::int64_t, std::string> document_fields;
  con_.for_each(
      "SELECT id, sha256, text_extracted_at, size_bytes, publication_date FROM documents WHERE status = 'active'", {},
      [&](const portal::Row& row) {
        document_fields[row.int_at(0)] = compact(value_text(row.at(1))) + "|" + compact(value_text(row.at(2))) + "|" +
                                         compact(value_text(row.at(3))) + "|" + compact(value_text(row.at(4)));
        return true;
      });
  con_.for_each(
      "SELECT session_id, document_id, group_concat(DISTINCT kind), group_concat(DISTINCT title) "
      "FROM document_appearances WHERE status = 'active' GROUP BY session_id, document_id "
      "ORDER BY session_id, document_id",
      {}, [&](const portal::Row& row) {
        auto fields = document_fields.find(row.int_at(1));
        // A document that is not active has no fields, so its pair is left out and later counts as
        // gone.
        if (fields == document_fields.end()) return true;
        PairSource p;
        p.session_id = row.int_at(0);
        p.document_id = row.int_at(1);
        p.document_fields = fields->second;
        p.kinds = row.str_at(2);
        p.titles = row.str_at(3);
        pairs_.push_back(std::move(p));
        return true;
      });
  auto people = [&](const char* sql, std::unordered_map<std::int64_t, PersonList>& lists) {
    con_.for_each(sql, {}, [&](const portal::Row& row) {
      const std::string key = person_key(row.str_at(1));
      // Rows with the same key fall together, and since they come by id, the latest row's spelling
      // and source stay.
      if (!key.empty()) lists[row.int_at(0)][key] = PersonEntry{row.str_at(1), row.str_at(2)};
      return true;
    });
  };
  people(
      "SELECT session_id, person_name, source_url FROM session_attendance "
      "WHERE status = 'active' AND trim(coalesce(person_name, '')) <> '' ORDER BY id",
      present_);
  people(
      "SELECT session_id, person_name, source_url FROM session_absences "
      "WHERE status = 'active' AND trim(coalesce(person_name, '')) <> '' ORDER BY id",
      absent_);
}

// Stores a finding unless its key was already met in this run. The first one wins, so the order of
// the passes decides which of two equal findings is kept.
void Run::add(const Finding& finding) {
  const std::string key = contradiction_key(finding);
  if (!seen_keys_.insert(key).second) return;
  const auto [left, right] = comparison_evidence(finding.category, finding.full_problem, finding.match_text);
  // A key that is stored already belongs to an unchanged source's finding; that
  // row stays as it is.
  written_ += con_.execute(
      "INSERT OR IGNORE INTO logical_contradictions (contradiction_key, session_id, document_id, vote_key, category, "
      "severity, summary, full_problem, match_text, evidence_left, evidence_right, visibility, source_url, detected_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {key, finding.session_id, finding.document_id, finding.vote_key, finding.category, finding.severity,
       finding.summary, compact(finding.full_problem), compact(finding.match_text), left, right, finding.visibility,
       finding.source_url, generated_at_});
}

// Runs the checks that need the full text of one changed pair: calendar dates, then deadlines,
// each of which is stored as a row and may also give a finding. Last it notes whether the pair
// goes on to the costlier content rules.
void Run::check_document(const PairSource& pair, const std::string& text, const std::string& url) {
  std::optional<std::string> session_date;
  // A pair can be active while its session is not; the rules then get no session date.
  if (auto it = session_index_.find(pair.session_id); it != session_index_.end())
    session_date = sessions_[it->second].input.session_date;
  // Converted once here because both the calendar and the deadline search work on it.
  const std::u32string wide = text::to_u32(text);
  add_all(document_calendar_rule(pair.session_id, pair.document_id, wide, url, session_date));
  const std::string session_text = std::to_string(pair.session_id);
  const std::string document_text = std::to_string(pair.document_id);
  for (const DeadlineCheck& check : find_deadline_checks(std::u32string_view(wide), session_date)) {
    // The pair's old rows were deleted before, but two checks in one text can still share a key;
    // the values of the later one then stand.
    con_.execute(
        "INSERT INTO deadline_checks (deadline_key, session_id, document_id, rule_name, phrase, anchor_date, "
        "explicit_date, computed_date, status, note, context, source_url, checked_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(deadline_key) DO UPDATE SET anchor_date = excluded.anchor_date, "
        "explicit_date = excluded.explicit_date, computed_date = excluded.computed_date, status = excluded.status, "
        "note = excluded.note, context = excluded.context, source_url = excluded.source_url, "
        "checked_at = excluded.checked_at",
        {deadline_key(session_text, document_text, check), pair.session_id, pair.document_id, check.rule_name,
         check.phrase, check.anchor_date, check.explicit_date, check.computed_date, check.status, check.note,
         check.context, url, generated_at_});
    if (auto f = deadline_rule(pair.session_id, pair.document_id, check, url)) add(*f);
  }
  // The index is worked out from the address, so pair has to be an element of pairs_ itself, not a
  // copy, and pairs_ must not grow after load().
  if (passes_candidate_test(pair.kinds, pair.titles, text))
    remembered_.push_back(static_cast<std::size_t>(&pair - pairs_.data()));
}

// Compares digests, clears the findings of changed sources, runs the passes over them, then
// removes sources that are gone and stores the new digests. The percentages passed to report()
// follow these stages.
std::int64_t Run::execute() {
  report(0, "Prüf-Cache wird gelesen.");
  // On a first run the table is new and empty, so every source counts as changed.
  con_.execute(
      "CREATE TABLE IF NOT EXISTS logical_scan_cache (source_kind TEXT NOT NULL, source_id TEXT NOT NULL, "
      "content_hash TEXT NOT NULL, detector_version TEXT NOT NULL, checked_at TEXT NOT NULL, "
      "PRIMARY KEY (source_kind, source_id))");
  con_.for_each("SELECT source_kind, source_id, content_hash, detector_version FROM logical_scan_cache", {},
                [&](const portal::Row& row) {
                  cache_[{row.str_at(0), row.str_at(1)}] = {row.str_at(2), row.str_at(3)};
                  return true;
                });
  load();

  // Digests of every current source.
  std::map<std::pair<std::string, std::string>, std::string> current;
  std::vector<std::size_t> changed_sessions;
  std::vector<std::size_t> changed_pairs;
  std::set<std::pair<std::int64_t, std::int64_t>> changed_pair_set;
  auto is_changed = [&](const std::pair<std::string, std::string>& source, const std::string& digest) {
    auto it = cache_.find(source);
    // A source without a stored digest, with another digest or from another detector version is
    // changed. A new DETECTOR_VERSION therefore has everything checked again.
    return it == cache_.end() || it->second.first != digest || it->second.second != DETECTOR_VERSION;
  };
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    const LoadedSession& s = sessions_[i];
    std::vector<std::string> signature;
    for (const auto& [key, entry] : present_[s.input.id]) signature.push_back(key);
    // Keeps the two lists apart: a person who moves from present to absent turns "a|b|absent:"
    // into "a|absent:|b". No key can be mistaken for the marker, since keys hold only letters and
    // spaces.
    signature.emplace_back("absent:");
    for (const auto& [key, entry] : absent_[s.input.id]) signature.push_back(key);
    const std::string digest = text::sha256_hex(s.digest_fields + "|" + text::join(signature, "|"));
    std::pair<std::string, std::string> source{"session", std::to_string(s.input.id)};
    if (is_changed(source, digest)) changed_sessions.push_back(i);
    current[source] = digest;
  }
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    const PairSource& p = pairs_[i];
    std::string votes;
    if (auto it = votes_.find({p.session_id, p.document_id}); it != votes_.end()) {
      for (const VoteInput& v : it->second) {
        // A missing number becomes "-", so it differs from a real 0: a vote may read
        // "k/12/3/0/-/15".
        auto n = [](const std::optional<std::int64_t>& x) { return x ? std::to_string(*x) : std::string("-"); };
        if (!votes.empty()) votes += "|";
        votes += v.vote_key + "/" + n(v.yes) + "/" + n(v.no) + "/" + n(v.abstain) + "/" + n(v.attendance_count) + "/" +
                 n(v.eligible_attendance_count);
      }
    }
    // The session's date and times belong to the pair too: calendar, deadline and
    // minutes findings of the document depend on them.
    std::string session_fields = "||";
    // Without an active session the fields stay "||", the same shape as three empty values.
    if (auto it = session_index_.find(p.session_id); it != session_index_.end()) {
      const SessionInput& s = sessions_[it->second].input;
      session_fields = compact(s.session_date) + "|" + compact(s.start_time) + "|" + compact(s.end_time);
    }
    const std::string digest = text::sha256_hex(p.document_fields + "|" + votes + "|session:" + session_fields);
    std::pair<std::string, std::string> source{"document", pair_id(p.session_id, p.document_id)};
    if (is_changed(source, digest)) {
      changed_pairs.push_back(i);
      changed_pair_set.insert({p.session_id, p.document_id});
    }
    current[source] = digest;
  }
  report(10, "Neue und geänderte Quellen sind bestimmt.");

  // Old findings have to go before any pass runs. Inserts ignore keys that exist, so a later
  // delete would remove the old row after the new one had been skipped. Findings with a document
  // belong to its pair and are left to the next loop.
  for (std::size_t i : changed_sessions)
    con_.execute("DELETE FROM logical_contradictions WHERE session_id = ? AND document_id IS NULL",
                 {sessions_[i].input.id});
  for (std::size_t i : changed_pairs) {
    con_.execute("DELETE FROM logical_contradictions WHERE session_id = ? AND document_id = ?",
                 {pairs_[i].session_id, pairs_[i].document_id});
    con_.execute("DELETE FROM deadline_checks WHERE session_id = ? AND document_id = ?",
                 {pairs_[i].session_id, pairs_[i].document_id});
  }

  for (std::size_t i : changed_sessions) {
    const SessionInput& s = sessions_[i].input;
    add_all(session_rules(s, present_[s.id], absent_[s.id]));
  }
  report(20, "Sitzungsdaten sind geprüft.");

  std::vector<VoteInput> pass_votes;
  for (const auto& pair : vote_pair_order_) {
    if (!changed_pair_set.count(pair)) continue;
    for (const VoteInput& v : votes_[pair]) {
      add_all(vote_rules(v));
      pass_votes.push_back(v);
    }
  }
  // Needs the votes of all changed pairs together, so it runs after the loop.
  add_all(duplicate_text_rule(pass_votes));
  report(30, "Abstimmungsangaben sind geprüft.");

  // At least 1, so that the progress formula never divides by zero.
  const std::int64_t total = std::max<std::int64_t>(1, static_cast<std::int64_t>(changed_pairs.size()));
  std::int64_t position = 0;
  auto step = [&] {
    ++position;
    if (position % 500 == 0) {
      // This stage spans 30 to 85 percent: 500 of 2000 pairs give 30 + 13.75, reported as 44.
      const auto percent = std::min<std::int64_t>(
          85, static_cast<std::int64_t>(std::nearbyint(30.0 + static_cast<double>(position) * 55.0 / static_cast<double>(total))));
      report(percent, "Volltexte und Kalenderdaten: " + std::to_string(position) + " von " + std::to_string(total) + ".");
    }
  };
  // Both ways check the same pairs. The bulk read counts only pairs with text as steps, while the
  // single reads count each pair, so the last bulk message can stay below the total.
  if (changed_pairs.size() > 1000) {
    // One pass over all texts is cheaper than a thousand single reads.
    std::unordered_map<std::string, std::size_t> wanted;
    for (std::size_t i : changed_pairs) wanted[pair_id(pairs_[i].session_id, pairs_[i].document_id)] = i;
    con_.for_each(
        "SELECT a.session_id, a.document_id, d.text, d.url FROM document_appearances a "
        "JOIN documents d ON d.id = a.document_id "
        "WHERE a.status = 'active' AND d.status = 'active' AND coalesce(d.text, '') <> '' "
        "GROUP BY a.session_id, a.document_id ORDER BY a.session_id, a.document_id",
        {}, [&](const portal::Row& row) {
          auto it = wanted.find(pair_id(row.int_at(0), row.int_at(1)));
          if (it == wanted.end()) return true;
          step();
          check_document(pairs_[it->second], row.str_at(2), row.str_at(3));
          return true;
        });
  } else {
    for (std::size_t i : changed_pairs) {
      auto row = con_.query_one("SELECT text, url FROM documents WHERE id = ?", {pairs_[i].document_id});
      step();
      // A pair without text gets no text checks, but its digest is still stored below, so it is
      // not read again until it changes.
      if (!row || row->str_at(0).empty()) continue;
      check_document(pairs_[i], row->str_at(0), row->str_at(1));
    }
  }
  report(85, "Kalenderangaben sind geprüft.");

  // The bulk read visits pairs in another order; candidates go in pair order.
  std::sort(remembered_.begin(), remembered_.end());
  const std::int64_t candidates = std::max<std::int64_t>(1, static_cast<std::int64_t>(remembered_.size()));
  std::int64_t done = 0;
  for (std::size_t i : remembered_) {
    const PairSource& pair = pairs_[i];
    // Read a second time because only indexes were remembered, which avoids holding all candidate
    // texts in memory.
    auto row = con_.query_one("SELECT text, url FROM documents WHERE id = ?", {pair.document_id});
    if (row && !row->str_at(0).empty()) {
      std::optional<SessionInput> session;
      if (auto it = session_index_.find(pair.session_id); it != session_index_.end())
        session = sessions_[it->second].input;
      add_all(content_rules(pair.session_id, pair.document_id, row->str_at(0), row->str_at(1), pair.kinds, session));
    }
    if (++done % 100 == 0) {
      // This stage spans 85 to 95 percent: 100 of 500 candidates give 87.
      const auto percent = std::min<std::int64_t>(
          95, static_cast<std::int64_t>(std::nearbyint(85.0 + static_cast<double>(done) * 10.0 / static_cast<double>(candidates))));
      report(percent, "Inhaltliche Gegenprüfungen: " + std::to_string(done) + " von " + std::to_string(candidates) + ".");
    }
  }
  report(95, "Volltexte und Kalenderangaben sind geprüft.");

  // Sources that are gone. A session that is no longer active also loses the cache
  // rows of its pairs, so their findings are made again when it comes back.
  std::set<std::string> dropped_pairs;
  // Goes through the sources known before the run and skips those that still exist.
  for (const auto& [source, stored] : cache_) {
    if (current.count(source)) continue;
    if (source.first == "session") {
      const auto id = text::parse_int(source.second);
      if (id) {
        con_.execute("DELETE FROM logical_contradictions WHERE session_id = ?", {*id});
        // The colon belongs to the prefix; without it session 1 would also take the pairs of
        // session 12.
        const std::string prefix = source.second + ":";
        for (const auto& [other, value] : cache_)
          if (other.first == "document" && other.second.rfind(prefix, 0) == 0) dropped_pairs.insert(other.second);
      }
    } else {
      const auto colon = source.second.find(':');
      const auto session_id = text::parse_int(source.second.substr(0, colon));
      // An id without a colon names no pair; only its cache row is removed then.
      const auto document_id = colon == std::string::npos ? std::nullopt : text::parse_int(source.second.substr(colon + 1));
      if (session_id && document_id) {
        con_.execute("DELETE FROM logical_contradictions WHERE session_id = ? AND document_id = ?", {*session_id, *document_id});
        con_.execute("DELETE FROM deadline_checks WHERE session_id = ? AND document_id = ?", {*session_id, *document_id});
      }
    }
    con_.execute("DELETE FROM logical_scan_cache WHERE source_kind = ? AND source_id = ?", {source.first, source.second});
  }
  // A pair listed here may have lost its row in the loop already; deleting it again changes
  // nothing.
  for (const auto& id : dropped_pairs)
    con_.execute("DELETE FROM logical_scan_cache WHERE source_kind = 'document' AND source_id = ?", {id});

  for (const auto& [source, digest] : current) {
    // Such a pair can still be active itself. Storing its digest would mark it as checked although
    // the findings of its session were just deleted.
    if (source.first == "document" && dropped_pairs.count(source.second)) continue;
    auto it = cache_.find(source);
    // Unchanged sources keep their row, and with it the time of their last real check.
    if (it != cache_.end() && it->second.first == digest && it->second.second == DETECTOR_VERSION) continue;
    con_.execute(
        "INSERT OR REPLACE INTO logical_scan_cache (source_kind, source_id, content_hash, detector_version, checked_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {source.first, source.second, digest, std::string(DETECTOR_VERSION), generated_at_});
  }
  report(98, "Prüf-Cache wird gespeichert.");
  // Findings, deadline rows and digests are committed together, so a stored digest never stands
  // for a check whose results were not kept.
  con_.commit();
  report(100, "Prüfergebnisse sind gespeichert.");
  return written_;
}

}  // namespace

// Each call works with a new Run, so what one refresh knows of the last comes from the database
// alone. Returns the count of findings written.
std::int64_t refresh_logical_contradictions(portal::Connection& con, const std::string& generated_at,
                                            const portal::Progress& progress) {
  return Run(con, generated_at, progress).execute();
}

}  // namespace quorvia::analysis
