// Deadline checks on German text: absolute deadlines ("bis zum" and a date) and
// relative ones ("innerhalb von vier Wochen nach Beschlussfassung"), each checked
// against the day of the session the text belongs to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::analysis {

struct DateMention;

// One deadline found in a text. Absent dates are empty texts, never missing values.
struct DeadlineCheck {
  std::string rule_name;      // "Absolute Frist" or "Relative Frist"
  std::string phrase;         // the deadline wording
  std::string anchor_date;    // session day (ISO) or empty
  std::string explicit_date;  // date written in the text (ISO) or empty
  std::string computed_date;  // date computed from a relative deadline (ISO) or empty
  std::string status;         // "plausibel", "auffällig", "nicht eindeutig" or "berechnet"
  std::string note;           // German sentence explaining the status
  std::string context;        // text around the deadline
  // The eight fields keyed by their names, in declaration order.
  std::vector<std::pair<std::string, std::string>> as_dict() const;
};

// The deadlines of one text: absolute ones first, then relative ones. `session_date`
// is an ISO date; empty, unreadable or absent means the session day is unknown.
std::vector<DeadlineCheck> find_deadline_checks(std::string_view text,
                                                const std::optional<std::string>& session_date);
std::vector<DeadlineCheck> find_deadline_checks(std::u32string_view text,
                                                const std::optional<std::string>& session_date);
// The same with the text's date mentions already at hand (from date_mentions of
// the same text), for callers that also run the calendar checks on it.
std::vector<DeadlineCheck> find_deadline_checks(std::u32string_view text, const std::vector<DateMention>& mentions,
                                                const std::optional<std::string>& session_date);

// Identity of a stored deadline row: lowercase hex SHA-256 of session id, document
// id, rule name, phrase and context joined with "|".
std::string deadline_key(std::string_view session_id, std::string_view document_id, const DeadlineCheck& check);

}  // namespace quorvia::analysis
