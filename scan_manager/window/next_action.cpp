// The panel's texts keep the ASCII spellings of the original window ("Naechster", "laeuft"):
// operators know them by these words. The history row is read by position, so a renamed
// header column changes nothing here.
#include "scan_manager/window/next_action.h"

namespace quorvia::scan {

namespace {

// Looks the value up by column name. A missing column and an empty cell both yield `empty`, so a
// partly filled row still gives a complete sentence.
std::string field(const portal::ScanStatusCsvRow& row, const char* name, const char* empty) {
  auto it = row.find(name);
  if (it == row.end() || it->second.empty()) return empty;
  return it->second;
}

}  // namespace

// Maps the newest row to one of four messages: no row, running, ended badly, or anything else.
// Without a row the panel stays calm and holds nothing back.
NextAction next_action(const std::optional<portal::ScanStatusCsvRow>& row) {
  if (!row) {
    return {"Naechster Schritt: Status lesen. Noch kein Scanstand in reports/scan_status/scan_status.csv gefunden.",
            false, false};
  }
  const std::string id = field(*row, "run_id", "?");
  const std::string mode = field(*row, "run_mode", "unbekannt");
  const std::string status = field(*row, "run_status", "unbekannt");
  // Only this exact status sets data_run_running, which locks the maintenance buttons in the
  // window.
  if (status == "running") {
    return {"WICHTIG: Lauf #" + id + " laeuft (" + mode +
                "). Keine Wartung/Reports parallel starten. Naechster Schritt: warten oder den laufenden Prozess "
                "bewusst pausieren/stoppen. Stand: Dokumente " +
                field(*row, "documents", "?") + ", Index " + field(*row, "indexed_documents", "?") +
                ", Public-Links " + field(*row, "public_links", "?") + ".",
            true, true};
  }
  if (status == "error" || status == "stopped") {
    return {"WICHTIG: Letzter Lauf #" + id + " ist " + status + " (" + mode +
                "). Naechster Schritt: Log pruefen, dann Tiefenscan fortsetzen oder bewusst Wartung/Reports starten.",
            true, false};
  }
  // Every other status lands here, including a missing one: an empty run_status reads "unbekannt"
  // and ends the text with "mode/unbekannt".
  return {"WICHTIG: Kein Scan laeuft. Naechster Schritt: Wartung starten, danach Reports aktualisieren und die "
          "Webseite testen. Letzter Lauf #" +
              id + ": " + mode + "/" + status + ".",
          true, false};
}

// Reads the file anew on each call, so repeated calls follow a scan's progress.
NextAction next_action_for(const std::filesystem::path& project_folder) {
  return next_action(portal::last_scan_status_row(project_folder / "reports" / "scan_status" / "scan_status.csv"));
}

}  // namespace quorvia::scan
