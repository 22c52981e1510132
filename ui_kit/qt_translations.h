// Qt's own texts in German for both window programs: the standard buttons of message boxes,
// the file and folder dialogs and the context menus of text fields come from Qt, which
// speaks English unless its translation is loaded, and the dates, month names and numbers Qt
// writes itself follow its locale. Every text of these programs is German, whatever language
// the system is set to.
#pragma once

class QCoreApplication;

namespace quorvia::ui {

// Makes German (Germany) Qt's locale, the default one and the one Qt takes for the system's
// (the file dialog writes its dates with the latter), whatever the environment says. Call it
// before the QApplication exists: Qt reads the system's locale once. The C library's locale and
// the environment that child processes inherit stay as they were.
void use_german_locale();

// Loads qtbase_de into `app`, looking beside the program first (translations/, as a copied
// installation carries it), then in Qt's own translations folder (on Debian the package
// qt6-translations-l10n). Returns false when neither has it; Qt's texts then stay English.
bool install_german_qt_translations(QCoreApplication& app);

}  // namespace quorvia::ui
