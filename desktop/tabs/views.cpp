// The views of the window: every tab of the tab list built on its page in tab order, then what
// ties them to the shell (the option refill, the stock listeners, the shared mandant).
#include "desktop/tabs/views.h"

#include "desktop/local_pages/report_pages.h"
#include "desktop/scan/document_stock.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/shell_services.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/tab_list.h"

namespace quorvia::desktop {

Views::Views(ShellServices& shell) : family_(std::make_unique<TabFamily>(shell)) {}

Views::~Views() = default;

std::unique_ptr<Views> build_views(ShellServices& shell) {
  auto views = std::make_unique<Views>(shell);
  TabFamily& family = views->family();
  for (const TabEntry& tab : tab_list())
    if (tab.build) tab.build(family);
  add_completeness_buttons(shell);
  shell.set_option_refill([&family] { family.load_mandants(); });
  // The stock's status line follows a document stored on demand and the database every full
  // refill has just read (after a readiness check: files may have come or gone meanwhile), so
  // its figures are read anew; the tabs' availability that follows shares them.
  auto refresh_stock_status = [&shell] {
    shell.document_stock().forget_completion();
    shell.document_stock().refresh_document_storage_status();
  };
  shell.add_document_stock_listener(refresh_stock_status);
  // The mandant list follows the data as well: a first load, a download or a restore brings
  // mandants and sizes the list did not know. Its refill reads the status line too. A scan
  // manager's run ends in the readiness check, whose full refill brings it here.
  family.add_refill_listener([&shell] {
    shell.document_stock().forget_completion();
    shell.document_stock().refill_storage_mandants();
  });
  family.arm_shared_mandant();
  return views;
}

}  // namespace quorvia::desktop
