// The readers that several lists share: a choice that filters nothing ("all", and "Alle"
// where lists take labels), the ordering asked for, and the search text, mandant, committee and election period most lists filter by.
// Page bounds have their own table in the read layer's tests.
#include <gtest/gtest.h>

#include "portal/store/query_params.h"

namespace quorvia::portal {
namespace {

TEST(QueryParamReaders, ChoicesFilterNothingOnlyWhenEmptyOrAll) {
  struct Case {
    QueryParams params;
    std::string choice;  // trimmed, "all" filters nothing
    std::string filter;  // blanks normalised, "all" filters nothing
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{{"mandant", {}}}, "", ""},
      {make_params({{"mandant", ""}}), "", ""},
      {make_params({{"mandant", "   "}}), "", ""},
      {make_params({{"mandant", "all"}}), "", ""},
      {make_params({{"mandant", " all "}}), "", ""},
      // The desktop turns its "Alle" entry into an empty value; sent as text it is a name.
      {make_params({{"mandant", "Alle"}}), "Alle", "Alle"},
      {make_params({{"mandant", "ALL"}}), "ALL", "ALL"},
      {make_params({{"mandant", " Amt  Ostrel "}}), "Amt  Ostrel", "Amt Ostrel"},
      {{{"mandant", {"all", "Amt"}}}, "", ""},
      {{{"mandant", {"Amt", "all"}}}, "Amt", "Amt"},
  };
  for (const auto& c : cases) {
    const std::string sent = c.params.empty() || c.params.begin()->second.empty() ? "-" : c.params.begin()->second[0];
    EXPECT_EQ(choice_param(c.params, "mandant"), c.choice) << sent;
    EXPECT_EQ(filter_param(c.params, "mandant"), c.filter) << sent;
  }
}

TEST(QueryParamReaders, AllOrAlleInAnyCaseNamesEveryValue) {
  for (std::string_view value : {"all", "ALL", "Alle", "aLLe"}) EXPECT_TRUE(names_all(value)) << value;
  // Callers trim first; an empty text is a choice of its own for some lists.
  for (std::string_view value : {"", " all", "alles", "al", "Allee"}) EXPECT_FALSE(names_all(value)) << value;
}

TEST(QueryParamReaders, ASentDirectionWinsOverTheListsDefault) {
  struct Case {
    QueryParams params;
    std::string key;
    bool ascending_by_default_desc;
    bool ascending_by_default_asc;
  };
  const std::vector<Case> cases = {
      {{}, "", false, true},
      {make_params({{"sort", " title "}}), "title", false, true},
      {make_params({{"dir", " ASC "}}), "", true, true},
      {make_params({{"dir", "desc"}}), "", false, false},
      // Any other word is a direction that was sent: descending, whatever the list's default.
      {make_params({{"dir", "up"}}), "", false, false},
      {make_params({{"dir", "  "}}), "", false, true},
  };
  for (const auto& c : cases) {
    const SortRequest sort = read_sort_request(c.params);
    EXPECT_EQ(sort.key, c.key);
    EXPECT_EQ(sort.ascending("desc"), c.ascending_by_default_desc) << sort.direction;
    EXPECT_EQ(sort.ascending("asc"), c.ascending_by_default_asc) << sort.direction;
    EXPECT_EQ(sort.ascending(), c.ascending_by_default_desc) << sort.direction;
  }
}

TEST(QueryParamReaders, ScopeFilterReadsPeriodsByIdOrLabel) {
  struct Case {
    QueryParams params;
    ScopeFilter expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {make_params({{"q", "  Haushalt "}, {"mandant", "all"}, {"committee", " Bauausschuss "}}),
       {"Haushalt", "", "Bauausschuss", "", ""}},
      {make_params({{"period", "5"}}), {"", "", "", "2023-06-01", "2028-05-31"}},
      {make_params({{"period", " 2018-2023 "}}), {"", "", "", "2018-06-01", "2023-05-31"}},
      {make_params({{"period", "all"}}), {}},
      {make_params({{"period", "2019"}}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_scope_filter(c.params), c.expected);
}

}  // namespace
}  // namespace quorvia::portal
