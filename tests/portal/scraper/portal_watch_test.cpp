// Whom the probe asks and what waits for it: the pages a probe of a kind of page asks (those that
// answered in this run first, then session pages spread over the pass's list and over other
// months and years; other kinds from the fetch log, and only when none of the kind is known the
// portal's other pages, which are also asked whether the portal answers at all), and failures
// held by kind until a page of their own kind answers (issue 110: a calendar that answered
// vouched for the session pages, three stored sessions of the same cancelled week for the whole
// portal).
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "portal/scraper/http.h"
#include "portal/scraper/portal_watch.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "support/temp_project.h"

using namespace quorvia::portal;
using quorvia::test_support::TempProject;

namespace {

class PortalWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = std::make_unique<Connection>(project_.connect());
    fresh_scraper();
  }
  void fresh_scraper() {
    ScraperOptions options;
    options.polite_delay = 0;
    options.quiet = true;
    scraper_ = std::make_unique<SessionNetScraper>(*con_, 1, options);
  }
  void TearDown() override { set_clock(nullptr); }

  void session(std::int64_t id, const std::string& date, const std::string& seen) {
    con_->execute("INSERT INTO sessions (id, url, session_date, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                  {static_cast<long long>(id), scraper_->session_url(id), date, seen, seen});
  }
  void logged(const std::string& relative, const std::string& fetched_at, long long status = 200) {
    con_->execute("INSERT INTO pages (url, fetched_at, status_code) VALUES (?, ?, ?)",
                  {BASE_URL() + relative, fetched_at, status});
  }
  std::vector<std::string> asked(std::string_view kind, const std::vector<std::string>& failing,
                                 const std::vector<std::int64_t>& listed = {}) {
    std::set<std::string> urls;
    for (const std::string& url : failing) urls.insert(url);
    std::vector<std::string> out;
    for (const ProbeTarget& target : scraper_->probe_targets(kind, urls, listed)) {
      out.push_back(target.url.substr(BASE_URL().size()));
      if (target.kind == ProbeTarget::Kind::Session) {
        EXPECT_NE(target.session_id, 0) << target.url;
      }
    }
    return out;
  }
  std::string session_page(std::int64_t id) { return scraper_->session_url(id); }

  TempProject project_;
  std::unique_ptr<Connection> con_;
  std::unique_ptr<SessionNetScraper> scraper_;
};

TEST_F(PortalWatch, SessionPagesAreProbedAcrossTheListAndOtherMonthsAndYears) {
  set_clock([] { return std::chrono::system_clock::from_time_t(1717236000); });  // June 2024
  // Failing: three sessions of one January week; the three stored sessions seen last lie in the
  // same month, as a cancelled series does.
  for (std::int64_t id : {2001, 2002, 2003}) session(id, "2024-01-10", "2024-05-01T10:00:00+02:00");
  session(2004, "2024-01-20", "2024-05-30T10:00:00+02:00");
  session(2005, "2024-01-21", "2024-05-30T09:00:00+02:00");
  session(2006, "2024-01-22", "2024-05-30T08:00:00+02:00");
  session(2009, "2024-03-01", "2024-05-20T10:00:00+02:00");
  session(2007, "2023-11-05", "2024-05-10T10:00:00+02:00");
  session(2008, "2022-05-03", "2024-05-09T10:00:00+02:00");
  session(2010, "2024-02-01", "2024-05-31T10:00:00+02:00");
  record_unread_session(*con_, 2010, session_page(2010), "HTTP-Fehler 404", 1);
  con_->commit();
  const std::vector<std::string> failing = {session_page(2001), session_page(2002), session_page(2003)};
  const std::vector<std::int64_t> listed = {2001, 2002, 2003, 3001, 3002, 3003, 3004, 2010};

  struct Case {
    const char* name;
    std::vector<std::int64_t> listed;
    std::int64_t read_last;  // the session page read last in this run (0: none)
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      // The last listed and one from the middle (not those failing, not one unread before), then a
      // stored session of another year and one of another month, then the newest seen.
      {"a pass over a list", listed, 0, {3004, 3003, 2007, 2009, 2004}},
      {"the session read last first", listed, 2005, {2005, 3004, 3003, 2007, 2009}},
      {"nothing listed", {}, 0, {2007, 2009, 2004, 2005, 2006}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_scraper();
    if (c.read_last) scraper_->note_answered(session_page(c.read_last));
    std::vector<std::string> expected;
    for (std::int64_t id : c.expected) expected.push_back("si0057.php?__ksinr=" + std::to_string(id));
    EXPECT_EQ(asked(SESSION_PAGE_KIND, failing, c.listed), expected);
  }

  // A small project whose every session fails: nobody is left to ask, whatever else answered.
  scraper_->note_answered(BASE_URL() + "si0040.php?__cjahr=2024&__cmonat=6");
  std::vector<std::string> every;
  for (std::int64_t id : {2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009}) every.push_back(session_page(id));
  EXPECT_TRUE(asked(SESSION_PAGE_KIND, every).empty());
}

// A first load of twelve listed sessions, none stored: the session pages that answered in this run
// are asked first (the last one, then the first one), an earlier probe's too, then the list
// spread from its end and middle to its quarters and beyond, up to five pages, never one that
// failed in this run (before, only the last listed and one from the middle were asked, and a first
// load whose pages failed at both ends of its list ended with nothing stored).
TEST_F(PortalWatch, AFirstLoadAsksThePagesThatAnsweredInThisRunThenSpreadsOverItsList) {
  std::vector<std::int64_t> listed;
  for (std::int64_t id = 1000; id <= 1011; ++id) listed.push_back(id);
  const auto range = [](std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = from; id <= to; ++id) ids.push_back(id);
    return ids;
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> answered;  // in this run, in this order
    std::vector<std::int64_t> failed;    // in this run, after they answered if they did
    std::vector<std::int64_t> unread;    // recorded as unread
    std::vector<std::int64_t> failing;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"nothing answered yet", {}, {}, {}, range(1000, 1002), {1011, 1007, 1005, 1009, 1004}},
      {"an earlier probe found one answering and one not", {1007}, {1011}, range(1000, 1002), range(1003, 1005),
       {1007, 1010, 1008, 1009, 1006}},
      {"three answered, the last three listed failing", range(1006, 1008), {}, range(1000, 1005), range(1009, 1011),
       {1008, 1006, 1007}},
      {"the last one that answered failed since", range(1006, 1008), {1008}, range(1000, 1005), range(1009, 1011),
       {1007, 1006}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    con_->execute("DELETE FROM unread_sessions");
    for (std::int64_t id : c.unread) record_unread_session(*con_, id, session_page(id), "HTTP-Fehler 404", 1);
    con_->commit();
    fresh_scraper();
    for (std::int64_t id : c.answered) scraper_->note_answered(session_page(id));
    for (std::int64_t id : c.failed) scraper_->note_failed(session_page(id));
    std::vector<std::string> failing;
    for (std::int64_t id : c.failing) failing.push_back(session_page(id));
    std::vector<std::string> expected;
    for (std::int64_t id : c.expected) expected.push_back("si0057.php?__ksinr=" + std::to_string(id));
    EXPECT_EQ(asked(SESSION_PAGE_KIND, failing, listed), expected);
  }
}

TEST_F(PortalWatch, OtherPagesAreProbedByTheirKind) {
  logged("kp0050.php?__kpenr=1", "2024-05-01T10:00:00+02:00");
  logged("kp0050.php?__kpenr=2", "2024-05-03T10:00:00+02:00");
  logged("kp0050.php?__kpenr=3", "2024-05-02T10:00:00+02:00");
  logged("gr0054.php?__kgrnr=7", "2024-05-04T10:00:00+02:00");
  logged("si0040.php?__cmandant=2", "2024-05-05T10:00:00+02:00");
  logged("info.php", "2024-05-05T10:00:00+02:00");
  con_->execute(
      "INSERT INTO public_pages (url, fetched_at, status_code, title, page_kind, text, status, first_seen_at, "
      "last_seen_at) VALUES (?, 'x', 200, 'Gremium', 'gremium', 'Text', 'active', 'x', '2024-05-04T10:00:00+02:00')",
      {BASE_URL() + "gr0054.php?__kgrnr=7"});
  con_->commit();
  // Persons: the other persons, newest first; never the calendar nor a committee.
  EXPECT_EQ(asked("kp0050.php", {BASE_URL() + "kp0050.php?__kpenr=2"}),
            (std::vector<std::string>{"kp0050.php?__kpenr=3", "kp0050.php?__kpenr=1"}));
  // The page read last of the kind comes first.
  scraper_->note_answered(BASE_URL() + "kp0050.php?__kpenr=1");
  EXPECT_EQ(asked("kp0050.php", {BASE_URL() + "kp0050.php?__kpenr=2"}),
            (std::vector<std::string>{"kp0050.php?__kpenr=1", "kp0050.php?__kpenr=3"}));
  // The start page has no other page of its kind: the portal's other pages that answered stand in.
  EXPECT_EQ(asked("info.php", {BASE_URL() + "info.php"}),
            (std::vector<std::string>{"kp0050.php?__kpenr=1", "gr0054.php?__kgrnr=7"}));

  // Whether the portal answers at all, when no page of a kind does: the last page of each other
  // kind that answered in this run, the kinds read last first, then the stored public pages; never
  // a page of the failing kind, nor one that failed in this run.
  con_->execute(
      "INSERT INTO public_pages (url, fetched_at, status_code, title, page_kind, text, status, first_seen_at, "
      "last_seen_at) VALUES (?, 'x', 200, 'Vorlage', 'vorlage', 'Text', 'active', 'x', '2024-05-03T10:00:00+02:00')",
      {BASE_URL() + "vo0050.php?__kvonr=5"});
  con_->commit();
  scraper_->note_answered(BASE_URL() + "si0040.php?__cmandant=2");
  scraper_->note_answered(BASE_URL() + "to0050.php?__ktonr=4");
  scraper_->note_failed(BASE_URL() + "to0050.php?__ktonr=4");
  std::vector<std::string> portal;
  for (const ProbeTarget& target : scraper_->portal_probe_targets("kp0050.php", {BASE_URL() + "kp0050.php?__kpenr=2"}))
    portal.push_back(target.url.substr(BASE_URL().size()));
  EXPECT_EQ(portal, (std::vector<std::string>{"si0040.php?__cmandant=2", "gr0054.php?__kgrnr=7", "vo0050.php?__kvonr=5"}));
}

TEST_F(PortalWatch, AHeldFailureWaitsForAPageOfItsOwnKind) {
  HeldFailures held(*scraper_, HeldFailures::Subject::Pages);
  int recorded = 0;
  const std::string person = BASE_URL() + "kp0050.php?__kpenr=5";
  try {
    throw HttpError(HttpError::Kind::Content, 200, person, "Unerwartete Antwort bei " + person);
  } catch (const std::exception& error) {
    held.failed(error, person, [&] { ++recorded; });
  }
  EXPECT_EQ(held.held(), 1u);
  // A committee page and the calendar answer: they tell nothing of the person pages.
  held.answered(BASE_URL() + "gr0054.php?__kgrnr=7");
  held.answered(BASE_URL() + "si0040.php?__cmandant=2");
  EXPECT_EQ(held.held(), 1u);
  EXPECT_EQ(recorded, 0);
  held.answered(BASE_URL() + "kp0050.php?__kpenr=6");
  EXPECT_EQ(held.held(), 0u);
  EXPECT_EQ(recorded, 1);

  // This computer's failure travels on unchanged; nothing is held for it.
  try {
    try {
      throw std::bad_alloc();
    } catch (const std::exception& error) {
      held.failed(error, person, [&] { ++recorded; });
    }
    ADD_FAILURE() << "held";
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(held.held(), 0u);
}

}  // namespace
