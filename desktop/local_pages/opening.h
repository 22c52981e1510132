// Handing something to the system's default handlers: a written file or page, and the web
// addresses the portal's pages carry (links, sources, a session's portal page). Scraped
// addresses come from outside, so only http, https and mailto addresses are handed on; any
// other (file:, javascript:, a program's own scheme) is refused with a message naming it.
#pragma once

#include <filesystem>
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

// Opens `file` with the default handler; when the handler cannot be started, show_error with
// `title`. True when it was handed on.
bool open_local_file(ShellServices& shell, const std::filesystem::path& file, const QString& title);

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
