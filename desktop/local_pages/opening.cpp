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

// Bytes are read as unsigned, since a signed char would make the bytes of an umlaut negative and
// thus look like control characters. The scheme is all text before the first colon, in lower case:
// "HTTPS:" passes, "javascript:" and the "C:" of a drive path do not, nor does text without a
// colon. A leading space would become part of the scheme, so callers strip the address first.
bool openable_web_address(std::string_view address) {
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return false;
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = text::ascii_lower(address.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void open_local_file(ShellServices& shell, const std::filesystem::path& file, const QString& title,
                     std::function<void()> opened) {
  const QString path = q(file.string());
  // One failure path serves both a missing opener and a reported failure. The title and path are
  // captured by value because the report can come after this function has returned.
  auto failed = [&shell, title, path](const std::string& reason) {
    shell.show_error(title, "Die Datei konnte nicht mit dem Standardprogramm geöffnet werden (" + q(reason) +
                                "); sie lässt sich von Hand öffnen: " + path);
  };
  if (!shell.opener().open_file) return failed("kein Standardprogramm eingerichtet");
  // The verdict comes later; the window drops it when it has gone meanwhile (guarded_opener).
  shell.opener().open_file(file, [failed, opened = std::move(opened)](const std::optional<std::string>& failure) {
    if (failure) return failed(*failure);
    if (opened) opened();
  });
}

void open_scraped_address(ShellServices& shell, QWidget* parent, const std::string& address) {
  // The stripped text is the one that is checked, shown and handed on, so the address that passed
  // the check is exactly the one that opens.
  const std::string trimmed = text::strip(address);
  if (!openable_web_address(trimmed)) {
    shell.prompts().information(parent, "Diese Adresse wird aus Sicherheitsgründen nicht geöffnet: " + q(trimmed));
    return;
  }
  auto failed = [&shell, trimmed](const std::string& reason) {
    shell.show_error("Webadresse", q("Der Webbrowser konnte die Adresse nicht öffnen (" + reason +
                                     "); sie lässt sich von Hand im Browser öffnen: " + trimmed));
  };
  if (!shell.opener().open_web) return failed("kein Webbrowser eingerichtet");
  shell.opener().open_web(trimmed, [failed](const std::optional<std::string>& failure) {
    if (failure) failed(*failure);
  });
}

// A missing row or a blank field ends silently here, unlike in open_selected_vote_source, which
// tells the user what to select.
void open_selected_url(ShellServices& shell, TableView& table, const std::string& field) {
  const portal::Record* row = table.row_for_selection();
  if (!row) return;
  const std::string address = text::strip(portal::record_text(*row, field));
  if (address.empty()) return;
  open_scraped_address(shell, &table, address);
}

void open_selected_vote_source(ShellServices& shell, TableView& table) {
  const portal::Record* row = table.row_for_selection();
  // No selection and a vote without a link both give an empty address, so one message covers both
  // cases.
  const std::string address = row ? text::strip(portal::record_text(*row, "source_url")) : std::string();
  if (address.empty()) {
    shell.prompts().information(&table, "Bitte zuerst eine Abstimmung mit Quellenlink auswählen.");
    return;
  }
  open_scraped_address(shell, &table, address);
}

}  // namespace quorvia::desktop
