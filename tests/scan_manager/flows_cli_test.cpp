// The flows as the desktop starts them: ratssonde-cli against the fixture portal. A
// first load end to end, and a rescan killed with SIGKILL while it reads the calendar,
// followed by the next rescans.
#include <gtest/gtest.h>

#include <fstream>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ChildResult;
using testing::run_ratssonde;

class FlowsCli : public ::testing::Test {
 protected:
  test_support::TempProject project;
  std::string root() const { return project.root().string(); }
  std::vector<std::string> runs() {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    std::vector<std::string> rows;
    for (const auto& row : con.query("SELECT mode, status, note FROM scrape_runs ORDER BY id"))
      rows.push_back(row.str("mode") + "|" + row.str("status") + "|" + row.str("note"));
    return rows;
  }
};

TEST_F(FlowsCli, FirstLoadRunsTheSeedScanWithItsArguments) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  quorvia::testing::FixturePortal portal(options);
  const fs::path seeds = project.path("seeds.csv");
  std::ofstream(seeds) << "url\n" << portal.url("si0057.php?__ksinr=812") << "\n";
  ChildResult r = run_ratssonde({"bootstrap", "--project-root", root(), "--seed-file", seeds.string(),
                                 "--limit-sessions", "1", "--download-mandant", "Amt Ostrel", "--download-mandant",
                                 "Kelsand", "--delay", "0", "--status-every", "0"},
                                {{"QUORVIA_BASE_URL", portal.base_url()}});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_TRUE(r.has_line(">>> quorvia seed-scan --polite-delay 0.0 --progress-every 25 --seed-file " +
                         seeds.string() + " --limit-sessions 1 --download-mandant Amt Ostrel --download-mandant Kelsand"))
      << r.out;
  EXPECT_TRUE(r.has_line("Quorvia Tiefenscan-Manager: Erstabruf startet in " + root()));
  EXPECT_TRUE(r.has_line("Erstabruf abgeschlossen. Für Namen/Gremien und Linkraum kann anschließend bewusst ein "
                         "Tiefenscan gestartet werden."));
  EXPECT_TRUE(r.has_line("Seed-Sitzung: 1/1 session_id=812"));
  EXPECT_EQ(runs(), (std::vector<std::string>{runs().front()}));
  EXPECT_TRUE(text::starts_with(runs().front(), "seed-scan|ok|"));
}

TEST_F(FlowsCli, KilledRescanLeavesItsPrescanRunningUntilTheNextRescanClosesIt) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  quorvia::testing::FixturePortal portal(options);
  portal.set_fault("si0040.php", quorvia::testing::FixtureFault{0, -1, 5000});
  const testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  {
    Child child(testing::ratssonde_cli(), {"rescan", "--project-root", root(), "--delay", "0", "--status-every", "0"},
                env);
    ASSERT_TRUE(child.read_until([](const std::string& out) { return out.find("Kalender 1:") != std::string::npos; }));
    child.kill_group();
    EXPECT_EQ(child.wait().code, -SIGKILL);
  }
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], "prescan|running|future sessions and documents");
  portal.reset();

  // The lock went with the process: the next writer starts at once.
  ChildResult kept = run_ratssonde({"rescan", "--project-root", root(), "--delay", "0", "--status-every", "0",
                                    "--keep-stale-runs"},
                                   env);
  EXPECT_NE(kept.code, 3) << kept.err;
  EXPECT_EQ(kept.out.find("stale"), std::string::npos);
  EXPECT_EQ(runs()[0], "prescan|running|future sessions and documents");

  ChildResult closing = run_ratssonde({"rescan", "--project-root", root(), "--delay", "0", "--status-every", "0"}, env);
  EXPECT_TRUE(closing.has_line("1 stale laufende Datenbankmarkierung(en) geschlossen.")) << closing.out;
  EXPECT_EQ(runs()[0], "prescan|stopped|Vom Nachscan-Manager als stale geschlossen");
}

}  // namespace
}  // namespace quorvia::scan
