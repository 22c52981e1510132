// Handing something to the system's default handlers: a written file or page, and the web
// addresses the portal's pages carry (links, sources, a session's portal page). Scraped
// addresses come from outside, so only http, https and mailto addresses are handed on; any
// other (file:, javascript:, a program's own scheme) is refused with a message naming it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class QString;
class QWidget;

namespace quorvia::desktop {

class ShellServices;
class TableView;

// An address that may go to the web browser: http, https or mailto (any letter case), no
// control characters.
bool openable_web_address(std::string_view address);

// Opens `file` with the default handler; `opened` runs once the handler took it (the place for
// a "geöffnet" in the status line). When it did not (the system's opener failed or could not be
// started), show_error with `title` (status line and log) names the file's path, so that the
// user can open it by hand.
void open_local_file(ShellServices& shell, const std::filesystem::path& file, const QString& title,
                     std::function<void()> opened = {});

// Opens a scraped address in the web browser, or says "Diese Adresse wird aus
// Sicherheitsgründen nicht geöffnet: <address>" and opens nothing.
void open_scraped_address(ShellServices& shell, QWidget* parent, const std::string& address);

// The address in `field` of the table's selected row (Links: `url`, Mandatsträger:
// `source_url`); nothing without a selected row or an address.
void open_selected_url(ShellServices& shell, TableView& table, const std::string& field);

// The `source_url` of the selected vote; without one "Bitte zuerst eine Abstimmung mit
// Quellenlink auswählen.".
void open_selected_vote_source(ShellServices& shell, TableView& table);

}  // namespace quorvia::desktop
