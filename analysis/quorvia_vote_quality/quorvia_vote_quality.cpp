// The vote-quality sample and the statistics of manually checked votes. The sample's
// order depends only on the vote keys and their confidence, so it stays the same across
// rebuilds that find the same votes; the technical second check reads only numbers
// written directly after a labelled colon and is never counted as a confirmation. The
// report files built from both are written by quorvia_vote_quality_report.cpp.
#include "analysis/quorvia_vote_quality/quorvia_vote_quality.h"

#include <algorithm>
#include <map>
#include <optional>

#include "analysis/calendar_consistency/calendar_dates.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/store/record.h"
#include "portal/store/db.h"

namespace quorvia::analysis {

using Record = nlohmann::ordered_json;

namespace {

// Draws a sample of vote keys, loads the sampled votes with session and review, reads their
// evidence a second time and counts the outcome; a separate query sums the checked votes.
// quality_rows gets its keys from stable_vote_sample_keys, then adds review label, audit result
// and page link to each record. quality_summary needs those finished records, since it counts the
// technical_audit field written there. Order within a group comes from sorting by a SHA-256 of
// label and key, so changing a label draws a different sample. Between calls only the compiled
// patterns are kept.
std::string digest(std::string_view label, const std::string& key) {
  return text::sha256_hex(std::string(label) + "|" + key);
}

// Sorts by the hex digest instead of the key itself, which gives a repeatable order that looks
// random. The incoming order matters only between equal digests, such as a key listed twice.
std::vector<std::string> ordered_by_digest(std::vector<std::string> keys, std::string_view label) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(keys.size());
  // digest finishes before the pair is built, and std::move alone changes nothing, so the key is
  // still intact when it is hashed.
  for (auto& key : keys) keyed.emplace_back(digest(label, key), std::move(key));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& entry : keyed) out.push_back(std::move(entry.second));
  return out;
}

// Gives no value for an absent or null field, so callers can tell a missing count from a real 0.
// Fractions are cut toward zero, 12.9 becoming 12; other kinds are parsed from their text.
std::optional<std::int64_t> number_field(const Record& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
  return text::parse_int(it->is_string() ? it->get<std::string>() : it->dump());
}

// An empty decision means the vote is still open; a decision outside the three known words is
// shown unchanged.
std::string review_label(const Record& row) {
  const std::string decision = portal::record_text(row, "decision");
  if (decision.empty()) return "Offen";
  if (decision == "confirmed") return "Bestätigt";
  if (decision == "corrected") return "Korrigiert";
  if (decision == "rejected") return "Verworfen";
  return decision;
}

}  // namespace

// Shares the sample evenly among the known confidence levels that have votes, then fills the gaps
// left by small groups from the remaining votes. The result holds the smaller of sample_size and
// the number of votes.
std::vector<std::string> stable_vote_sample_keys(portal::Connection& con, std::int64_t sample_size) {
  // Must come before the cast to size_t below, which would turn a negative size into a huge one.
  if (sample_size <= 0) return {};
  std::vector<std::string> group_names(CONFIDENCE_ORDER.begin(), CONFIDENCE_ORDER.end());
  std::map<std::string, std::vector<std::string>> groups;
  std::size_t votes = 0;
  con.for_each("SELECT vote_key, confidence FROM vote_results ORDER BY id", {}, [&](const portal::Row& row) {
    const std::string confidence = row.text("confidence").value_or("Unbekannt");
    // A confidence outside CONFIDENCE_ORDER gets its own group, appended in order of first
    // appearance; a null one counts as "Unbekannt".
    if (!groups.count(confidence) &&
        std::find(group_names.begin(), group_names.end(), confidence) == group_names.end())
      group_names.push_back(confidence);
    groups[confidence].push_back(row.str_at(0));
    ++votes;
    return true;
  });
  if (votes == 0) return {};
  for (auto& [name, keys] : groups) keys = ordered_by_digest(std::move(keys), SAMPLE_LABEL);

  std::vector<std::string> active;
  for (std::string_view name : CONFIDENCE_ORDER)
    if (!groups[std::string(name)].empty()) active.emplace_back(name);
  // Other groups share the quota only if none of the three known levels has votes. Otherwise their
  // votes can enter the sample only through the fill. As at least one vote exists, active is not
  // empty and the division below is valid.
  if (active.empty())
    for (const auto& name : group_names)
      if (!groups[name].empty()) active.push_back(name);

  const std::size_t target = std::min<std::size_t>(static_cast<std::size_t>(sample_size), votes);
  const std::size_t quota = target / active.size();
  // The remainder goes one each to the first groups: 100 over three groups gives 34, 33 and 33.
  const std::size_t extra = target % active.size();
  std::vector<std::string> taken;
  std::map<std::string, std::size_t> used;
  for (std::size_t g = 0; g < active.size(); ++g) {
    const auto& keys = groups[active[g]];
    const std::size_t count = std::min(keys.size(), quota + (g < extra ? 1 : 0));
    taken.insert(taken.end(), keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count));
    used[active[g]] = count;
  }
  // If the third group has only 10 votes, 34 + 33 + 10 = 77 are taken and 23 are missing. The fill
  // starts behind each group's used keys, so it repeats none of them, and hashes with its own
  // label to mix the groups.
  if (taken.size() < target) {
    std::vector<std::string> rest;
    for (const auto& name : group_names) {
      const auto& keys = groups[name];
      for (std::size_t i = used[name]; i < keys.size(); ++i) rest.push_back(keys[i]);
    }
    rest = ordered_by_digest(std::move(rest), FILL_SAMPLE_LABEL);
    for (std::size_t i = 0; i < rest.size() && taken.size() < target; ++i) taken.push_back(rest[i]);
  }
  return taken;
}

// Searches the evidence for each label followed by a colon and digits, such as "Ja-Stimmen: 12",
// and uses the first match. The checks run in order: all labels found, numbers equal to the stored
// ones, then the comparison with attendance.
TechnicalAudit technical_audit(const Record& row) {
  static const text::Regex yes_re("\\bJa(?:\\s*[-–—]?\\s*Stimm(?:e|en)?)?\\s*:\\s*(\\d+)", text::Regex::IGNORECASE);
  static const text::Regex no_re("\\b(?:Nein(?:\\s*[-–—]?\\s*Stimm(?:e|en)?)?|Gegenstimm(?:e|en)?)\\s*:\\s*(\\d+)",
                                 text::Regex::IGNORECASE);
  static const text::Regex abstain_re("\\b(?:Stimmenenthaltungen?|Enthaltungen?)\\s*:\\s*(\\d+)",
                                      text::Regex::IGNORECASE);
  const std::u32string evidence = text::to_u32(text::normalize_space(portal::record_text(row, "evidence_text")));
  struct Field {
    const text::Regex* re;
    const char* stored;
  };
  const Field fields[] = {{&yes_re, "yes_votes"}, {&no_re, "no_votes"}, {&abstain_re, "abstain_votes"}};
  std::vector<std::optional<std::int64_t>> numbers;
  for (const auto& field : fields)
    if (auto m = field.re->search(evidence)) numbers.push_back(decimal_digits_value(m->group32(1)));
  // Later code indexes numbers by field position. That works only because a single missing label
  // already ends here; with all three found, the entries line up with fields.
  if (numbers.size() < 3)
    return {"Offen", "Nicht alle drei Stimmenfelder stehen im Beleg eindeutig als Zahl direkt hinter dem Doppelpunkt."};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto stored = number_field(row, fields[i].stored);
    // A missing stored count is a deviation too, not a zero. After this loop all three numbers
    // hold a value, so the sum may dereference them.
    if (!stored || !numbers[i] || *numbers[i] != *stored)
      return {"Abweichung", "Die unabhängige Feldlesung stimmt nicht mit den gespeicherten Werten überein."};
  }
  const std::int64_t sum = *numbers[0] + *numbers[1] + *numbers[2];
  // The eligible count takes precedence, and plain attendance is used only when it is missing.
  // With neither, the comparison below is skipped.
  auto attendance = number_field(row, "eligible_attendance_count");
  if (!attendance) attendance = number_field(row, "attendance_count");
  // The three numbers must add up exactly to the attendance: 12 + 3 + 1 = 16 fits 16 but not 17.
  if (attendance && (*numbers[0] > *attendance || *numbers[1] > *attendance || *numbers[2] > *attendance ||
                     sum != *attendance)) {
    return {"Unplausibel", "Die expliziten Zahlen ergeben " + std::to_string(sum) +
                               ", abgeleitet anwesend/stimmberechtigt sind " + std::to_string(*attendance) + "."};
  }
  return {"Plausibel", "Alle drei expliziten Zahlen wurden unabhängig gleich gelesen und sind rechnerisch plausibel."};
}

// Returns the sampled votes in sample order. There can be fewer rows than keys, because a vote
// without a matching session drops out of the inner join.
std::vector<Record> quality_rows(portal::Connection& con, std::int64_t sample_size) {
  const std::vector<std::string> keys = stable_vote_sample_keys(con, sample_size);
  if (keys.empty()) return {};
  std::map<std::string, std::size_t> position;
  // The IN query promises no row order, so each key's sample position is remembered to put its row
  // back in place.
  for (std::size_t i = 0; i < keys.size(); ++i) position.emplace(keys[i], i);
  std::vector<std::optional<Record>> ordered(keys.size());
  // Limits the bound parameters per statement; 1200 keys need three queries of 500, 500 and 200.
  constexpr std::size_t CHUNK = 500;
  for (std::size_t from = 0; from < keys.size(); from += CHUNK) {
    const std::size_t to = std::min(keys.size(), from + CHUNK);
    std::string marks;
    portal::Params params;
    for (std::size_t i = from; i < to; ++i) {
      marks += i == from ? "?" : ", ?";
      params.emplace_back(keys[i]);
    }
    // vote_key must stay the first selected column, since the callback reads the key by index 0.
    // The left join keeps votes without a review.
    con.for_each(
        "SELECT v.vote_key, v.session_id, v.document_id, v.vote_index, v.agenda_vote_index, v.agenda_top, "
        "v.topic_core, v.topic_full, v.yes_votes, v.no_votes, v.abstain_votes, v.vote_total, v.attendance_count, "
        "v.excluded_count, v.eligible_attendance_count, v.attendance_comparison, v.confidence, v.evidence_text, "
        "v.source_url, s.session_date, s.session_label, s.mandant, s.committee, r.decision, r.corrected_yes, "
        "r.corrected_no, r.corrected_abstain, r.note, r.reviewed_at "
        "FROM vote_results v JOIN sessions s ON s.id = v.session_id "
        "LEFT JOIN vote_reviews r ON r.vote_key = v.vote_key WHERE v.vote_key IN (" +
            marks + ")",
        params, [&](const portal::Row& row) {
          Record record = portal::record_from_row(row);
          const std::string key = row.str_at(0);
          record["review_status"] = review_label(record);
          const TechnicalAudit audit = technical_audit(record);
          record["technical_audit"] = audit.result;
          record["technical_audit_note"] = audit.note;
          record["local_url"] = "../../cache/session_pages/" + portal::record_text(record, "session_id") +
                                "/index.html#vote-" + portal::record_text(record, "document_id") + "-" +
                                portal::record_text(record, "vote_index");
          ordered[position.at(key)] = std::move(record);
          return true;
        });
  }
  std::vector<Record> rows;
  for (auto& row : ordered)
    if (row) rows.push_back(std::move(*row));
  return rows;
}

// Reviewed counts any non-empty decision, so it can exceed the sum of confirmed, corrected and
// rejected. Unresolved covers each audit result other than "Plausibel", including evidence that
// could not be read.
Record quality_summary(const std::vector<Record>& rows) {
  std::int64_t reviewed = 0, confirmed = 0, corrected = 0, rejected = 0, plausible = 0;
  for (const auto& row : rows) {
    const std::string decision = portal::record_text(row, "decision");
    if (!decision.empty()) ++reviewed;
    if (decision == "confirmed") ++confirmed;
    if (decision == "corrected") ++corrected;
    if (decision == "rejected") ++rejected;
    if (portal::record_text(row, "technical_audit") == "Plausibel") ++plausible;
  }
  const auto size = static_cast<std::int64_t>(rows.size());
  Record summary;
  summary["sample_size"] = size;
  summary["reviewed"] = reviewed;
  summary["open"] = size - reviewed;
  summary["confirmed"] = confirmed;
  summary["corrected"] = corrected;
  summary["rejected"] = rejected;
  // The rate is a share of the reviewed votes, not of the sample: 17 confirmed of 20 reviewed
  // gives 85.0. Without reviews it is null, which avoids a division by zero and differs from a
  // real 0 percent.
  summary["confirmed_rate"] =
      reviewed ? Record(text::round_half_even(static_cast<double>(confirmed) * 100.0 / static_cast<double>(reviewed), 1))
               : Record(nullptr);
  summary["technical_plausible"] = plausible;
  summary["technical_unresolved"] = size - plausible;
  return summary;
}

std::vector<Record> verified_vote_statistics(portal::Connection& con) {
  std::vector<Record> rows;
  // Corrections apply field by field: if only corrected_yes is filled, no and abstain keep the
  // extracted numbers. SUM skips nulls while COUNT(*) does not, so a vote lacking a number still
  // raises vote_count.
  con.for_each(
      "SELECT substr(s.session_date, 1, 4) AS year, s.mandant, s.committee, COUNT(*) AS vote_count, "
      "SUM(CASE WHEN r.decision = 'corrected' AND r.corrected_yes IS NOT NULL THEN r.corrected_yes ELSE v.yes_votes END) "
      "AS yes_votes, "
      "SUM(CASE WHEN r.decision = 'corrected' AND r.corrected_no IS NOT NULL THEN r.corrected_no ELSE v.no_votes END) "
      "AS no_votes, "
      "SUM(CASE WHEN r.decision = 'corrected' AND r.corrected_abstain IS NOT NULL THEN r.corrected_abstain "
      "ELSE v.abstain_votes END) AS abstain_votes "
      "FROM vote_results v JOIN sessions s ON s.id = v.session_id JOIN vote_reviews r ON r.vote_key = v.vote_key "
      "WHERE r.decision IN ('confirmed', 'corrected') "
      "GROUP BY substr(s.session_date, 1, 4), s.mandant, s.committee",
      {}, [&](const portal::Row& row) {
        rows.push_back(portal::record_from_row(row));
        return true;
      });
  // Newest year first, a group without year last; then mandant and committee in
  // plain text order, a missing value first.
  auto text_key = [](const Record& row, const char* key) {
    const auto it = row.find(key);
    const bool missing = it == row.end() || it->is_null();
    // False sorts before true, which puts a missing value ahead of an empty text.
    return std::pair<bool, std::string>(!missing, missing ? std::string() : portal::record_text(row, key));
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Record& a, const Record& b) {
    const std::string ya = portal::record_text(a, "year");
    const std::string yb = portal::record_text(b, "year");
    // Exactly one year is missing here, and the row that has a year goes first. Without this step
    // the descending text comparison would have to place the empty year.
    if (ya.empty() != yb.empty()) return yb.empty();
    if (ya != yb) return ya > yb;
    if (text_key(a, "mandant") != text_key(b, "mandant")) return text_key(a, "mandant") < text_key(b, "mandant");
    return text_key(a, "committee") < text_key(b, "committee");
  });
  return rows;
}

}  // namespace quorvia::analysis
