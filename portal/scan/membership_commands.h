// The two membership crawls of the command line: current memberships from each
// office holder's all-mandants and detail pages, and one page per office holder and
// election period. Also the choice of office holders that both read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portal/store/memberships.h"

namespace quorvia::portal {

class Connection;

// Options of `crawl-people-memberships`.
struct PeopleMembershipArgs {
  std::int64_t limit = 0;  // 0 = all persons
  double polite_delay = 1.0;
  bool quiet = false;
  std::int64_t progress_every = 50;
};

// Options of `crawl-historical-memberships`.
struct HistoricalMembershipArgs {
  std::string period;  // an election period id or label; empty = all
  std::int64_t limit = 0;
  double polite_delay = 0.1;
  bool quiet = false;
  std::int64_t progress_every = 50;
  bool refresh_existing = false;
};

// Persons known from stored person pages and office-holder entities, one per person
// key (the best-scored source names it), in person-name order, then by key.
std::vector<MembershipTarget> discover_person_membership_targets(Connection& con);

// The command bodies; each records one scan run and lets a failure end the command.
void run_crawl_people_memberships(const PeopleMembershipArgs& args);
void run_crawl_historical_memberships(const HistoricalMembershipArgs& args);

}  // namespace quorvia::portal
