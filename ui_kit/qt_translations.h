// Qt's own texts in German for both window programs: the standard buttons of message boxes,
// the file and folder dialogs and the context menus of text fields come from Qt, which
// speaks English unless its translation is loaded. Every text of these programs is German,
// whatever language the system is set to.
#pragma once

class QCoreApplication;

namespace quorvia::ui {

// Loads qtbase_de into `app`, looking beside the program first (translations/, as a copied
// installation carries it), then in Qt's own translations folder (on Debian the package
// qt6-translations-l10n). Returns false when neither has it; Qt's texts then stay English.
// Dates that Qt writes itself (the file dialog's date column) follow the system's locale.
bool install_german_qt_translations(QCoreApplication& app);

}  // namespace quorvia::ui
