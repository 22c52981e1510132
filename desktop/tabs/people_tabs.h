// The tabs about the portal's people: "Mandatsträger" (office holders, one row per person with
// the newest membership, further name forms on request, the other memberships in a choice
// box, the fetch of historical member pages) and "Personenprüfung" (person identity cases and
// the user's decision on each). Also home of the coverage of the historical member pages per
// election period, which the election-period tabs show too: read once, kept until a run of the
// scan manager ends.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::portal {
class Connection;
}

namespace quorvia::desktop {

class ShellServices;
class TabFamily;

// How far the historical member pages of one election period have been fetched.
struct CoverageRecord {
  std::string id;
  std::string label;
  std::int64_t known_people = 0;
  std::int64_t fetched_people = 0;
  std::int64_t people_with_memberships = 0;
};

// The coverage records, newest period first, from the database.
std::vector<CoverageRecord> read_membership_coverage(portal::Connection& con);

// The cached coverage records. Loads read them on their jobs, so a load that began before the
// cache was dropped must not put its (older) records back: store() takes the generation the
// load saw and keeps nothing when the cache was dropped since.
class MembershipCoverage {
 public:
  const std::optional<std::vector<CoverageRecord>>& records() const { return records_; }
  std::uint64_t generation() const { return generation_; }
  void store(std::uint64_t seen_generation, std::vector<CoverageRecord> records);
  // A run of the scan manager ended: the next load reads the records anew.
  void drop();

 private:
  std::optional<std::vector<CoverageRecord>> records_;
  std::uint64_t generation_ = 0;
};

// The one cache of the window's views (made with the first call; dropped at every run end).
MembershipCoverage& membership_coverage(TabFamily& family);

// "Gefundene Mandate je Wahlperiode | <label>: <n> Personen mit Mandaten; Abrufstatus: ..."
// with the periods oldest first.
std::string historical_coverage_text(const std::vector<CoverageRecord>& records);

// The label of a person's membership record in "Mandat / Mitgliedschaft" (`position` from 0).
std::string people_history_label(const nlohmann::ordered_json& record, std::size_t position);

// The scan manager's crawl of the historical member pages for the chosen period ("Alle": every
// period); the Update / Scan tab comes to the front.
void start_historical_membership_fetch(ShellServices& shell, const QString& period_choice);

void build_people_tab(TabFamily& family);
void build_person_identity_tab(TabFamily& family);

// Stores the decision "same", "different" or "acknowledged" for the selected case, or removes
// it; each refuses what does not fit the case with a box and writes nothing then.
void review_selected_person_identity(TabFamily& family, const std::string& decision);
void clear_selected_person_identity(TabFamily& family);

}  // namespace quorvia::desktop
