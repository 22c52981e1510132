// The link lists: checked portal URLs and external link targets in one row shape
// (the desktop's Links tab and /api/links show both in one table), the filter of a
// link category, and the German classification of a link's domain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

struct DomainClass {
  std::string domain;       // lower case, "www." dropped; for mailto the address's domain
  std::string domain_type;  // German label
  std::string domain_hint;  // German sentence
  bool operator==(const DomainClass&) const = default;
};

DomainClass classify_external_domain(std::string_view url);

// SQL condition on external_links.target_url for a link category; nothing for any
// other value ("all", check results, …). A fixed text: no input reaches the SQL.
std::optional<std::string> external_link_category_where(std::string_view category);

// source "checks": query_checked_links; anything else: query_external_links.
PageRows query_links(Connection& con, const QueryParams& params);
// q, result (default "problematic"), sort, dir, limit (default 200), offset.
PageRows query_checked_links(Connection& con, const QueryParams& params);
// q, result or else category (default "all"), sort, dir, limit (default 200), offset.
PageRows query_external_links(Connection& con, const QueryParams& params);

}  // namespace quorvia::portal
