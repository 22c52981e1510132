// The tab "Update / Scan": the update policy text, the run buttons, the local document stock
// controls, the deep-scan settings, the state of the automatic data updates, backup and restore,
// the scan dashboard ("Scanfortschritt") and the scan log pane. Its controls, with their labels,
// tooltips and operations, come from one table in the unit; the operations are the shell's (the
// scan-manager child, the document stock, the automatic updates, backup and restore). The
// dashboard, the deep-scan fields and the log are the shell's scan panel (scan/scan_panel.h),
// which this tab places on its page.
//
// Grid rows of the page, top to bottom: 0 policy text, 1 run buttons, 2 "Lokaler
// Dokumentbestand", 3 "Tiefenscan-Einstellungen", 4 "Automatische Daten-Updates", 5
// "Sicherung und Wiederherstellung", 6 "Scanfortschritt", 7 the scan log (the only row that
// grows). The rows sit in a scroll area, so a small window scrolls instead of clipping a row.
#pragma once

namespace quorvia::desktop {

class TabFamily;

// Builds the tab's contents into its page; the document stock and the automatic updates get
// their widgets once they exist.
void build_update_scan_tab(TabFamily& family);

}  // namespace quorvia::desktop
