// Person identity review: what the local copy knows about each person number (names,
// addresses, memberships), the review cases derived from it (name variants, office
// changes, possible duplicates) joined with the reviewer's stored decisions, and the
// writers of those decisions. The writers commit; the query writes nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/person_identity/person_identity.h"
#include "portal/common/progress.h"
#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

struct IdentityPerson {
  analysis::PersonRecord record;  // names, contexts, memberships, canonical name ("" when missing)
  std::vector<std::string> source_urls;
  std::optional<std::string> canonical_name;
  std::optional<std::string> source_url;  // the person's main address
};
// Person number -> what is known, in the order the numbers were first met.
using IdentityPeople = std::vector<std::pair<std::string, IdentityPerson>>;

IdentityPeople _identity_people(Connection& con, const Progress& progress = {});

// Keys: q, issue_type, decision (default "open"; "all"/"alle" for every case), limit, offset,
// sort (default similarity), dir (default desc). Progress runs from 0 to 100.
PageRows query_person_identity_quality(Connection& con, const QueryParams& params, const Progress& progress = {});

// Decision "same" or "different" for two person numbers, "acknowledged" for one; commits.
// Throws UserError (German) before touching the database on an invalid decision.
void save_person_identity_review(Connection& con, const std::string& candidate_key, const std::string& person_key_a,
                                 const std::string& person_key_b, const std::string& decision);
// Removes the decision of the case (nothing when there is none); commits.
void clear_person_identity_review(Connection& con, const std::string& candidate_key);

}  // namespace quorvia::portal
