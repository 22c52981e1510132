// Person names: normalised forms, the surname-first sort key (behind the PERSONNAME
// collation) and the review cases of the person-identity tab: name variants, office
// changes and possible duplicates, each with a stable identity key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::analysis {

// (current, total, German message)
using Progress = std::function<void(std::int64_t current, std::int64_t total, const std::string& message)>;

// Words dropped from normalised names.
inline constexpr std::string_view TITLE_WORDS[] = {"dr", "ing", "dipl", "frau", "herr", "prof"};

// Case-folded, accents dropped, only the a-z words without titles: "Dr. Hans-Jürgen Müller" -> "hans jurgen muller".
std::string normalized_name(std::string_view name);
// (surname, given names) of the normalised name; "Müller, Hans" names the surname first.
std::pair<std::string, std::string> person_name_sort_key(std::string_view name);
// The same key as parts of `normalized`, the name's normalized_name, for callers that hold it.
std::pair<std::string_view, std::string_view> person_name_sort_key(std::string_view name, std::string_view normalized);
// Three-way comparison by sort key (-1, 0, 1); never throws. Behind the PERSONNAME collation.
int compare_person_names(std::string_view left, std::string_view right) noexcept;

// Last word of the normalised name, or empty.
std::string name_surname(std::string_view name);
// Similarity of two names, 0..100 (equal normalised names 100, same words reordered 97).
int name_similarity(std::string_view left, std::string_view right);
// Ratcliff/Obershelp ratio 2*M/T of two character sequences (1.0 for two empty ones).
double sequence_ratio(std::u32string_view left, std::u32string_view right);

struct PersonMembership {
  std::string date_from;  // ISO date or empty
  std::string date_to;
  std::string mandant;
  std::string committee;
  std::string role;
  std::string period;
  bool operator==(const PersonMembership&) const = default;
};

struct PersonRecord {
  std::string canonical_name;
  std::vector<std::string> names;
  std::vector<PersonMembership> memberships;
  std::vector<std::string> contexts;  // "mandant | committee" texts
};

// Person key (the portal's person number) with its record, in a fixed order.
using PersonList = std::vector<std::pair<std::string, PersonRecord>>;

inline constexpr std::string_view ISSUE_NAME_VARIANT = "Namensvariante";
inline constexpr std::string_view ISSUE_OFFICE_CHANGE = "Amtswechsel";
inline constexpr std::string_view ISSUE_DUPLICATE = "Mögliche Dublette";

// One review case; fields in the order of the review rows.
struct IdentityCandidate {
  std::string candidate_key;
  std::string issue_type;
  std::string person_key_a;
  std::string name_a;
  std::string person_key_b;
  std::string name_b;
  int similarity = 0;
  std::optional<std::string> shared_context;  // office changes and possible duplicates only
  std::string reason;
  bool operator==(const IdentityCandidate&) const = default;
};

// Identity keys: lowercase SHA-256 hex of the "|"-joined fields, beginning with the kind.
std::string pair_key(std::string_view person_key_a, std::string_view person_key_b);
std::string alias_key(std::string_view person_key, std::string_view name_a, std::string_view name_b);
std::string transition_key(std::string_view person_key, const std::vector<PersonMembership>& memberships);

std::vector<IdentityCandidate> build_identity_candidates(const PersonList& people, const Progress& progress = {});

}  // namespace quorvia::analysis
