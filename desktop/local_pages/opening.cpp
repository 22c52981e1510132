// Opening files and addresses through the shell's opener, with the refusal of addresses that
// would make the default handler run or read something local.
#include "desktop/local_pages/opening.h"

#include <QString>

#include "desktop/opener.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/table/table_view.h"
#include "portal/common/text.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace {

using ui::q;

}  // namespace

bool openable_web_address(std::string_view address) {
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return false;
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = text::ascii_lower(address.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool open_local_file(ShellServices& shell, const std::filesystem::path& file, const QString& title) {
  if (shell.opener().open_file && shell.opener().open_file(file)) return true;
  shell.show_error(title, "Die Datei konnte nicht an das Standardprogramm übergeben werden: " + q(file.string()));
  return false;
}

void open_scraped_address(ShellServices& shell, QWidget* parent, const std::string& address) {
  const std::string trimmed = text::strip(address);
  if (!openable_web_address(trimmed)) {
    shell.prompts().information(parent, "Diese Adresse wird aus Sicherheitsgründen nicht geöffnet: " + q(trimmed));
    return;
  }
  if (shell.opener().open_web && shell.opener().open_web(trimmed)) return;
  shell.show_error("Webadresse", "Der Webbrowser konnte nicht gestartet werden: " + q(trimmed));
}

void open_selected_url(ShellServices& shell, TableView& table, const std::string& field) {
  const portal::Record* row = table.row_for_selection();
  if (!row) return;
  const std::string address = text::strip(portal::record_text(*row, field));
  if (address.empty()) return;
  open_scraped_address(shell, &table, address);
}

void open_selected_vote_source(ShellServices& shell, TableView& table) {
  const portal::Record* row = table.row_for_selection();
  const std::string address = row ? text::strip(portal::record_text(*row, "source_url")) : std::string();
  if (address.empty()) {
    shell.prompts().information(&table, "Bitte zuerst eine Abstimmung mit Quellenlink auswählen.");
    return;
  }
  open_scraped_address(shell, &table, address);
}

}  // namespace quorvia::desktop
