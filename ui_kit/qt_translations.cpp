// Finding and installing Qt's German translation. The translator belongs to the application
// object, so it lives exactly as long as the texts that use it.
#include "ui_kit/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <cstdlib>
#include <optional>
#include <string>

namespace quorvia::ui {

void use_german_locale() {
  // Qt's system locale on Unix comes from LC_ALL (before LC_TIME, LC_NUMERIC, ... and LANG) and
  // LANGUAGE, read at its first use: both name German for that moment only.
  const char* names[] = {"LC_ALL", "LANGUAGE"};
  const char* german[] = {"de_DE.UTF-8", "de_DE:de"};
  std::optional<std::string> saved[2];
  for (int i = 0; i < 2; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
    ::setenv(names[i], german[i], 1);
  }
  (void)QLocale::system();
  for (int i = 0; i < 2; ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

bool install_german_qt_translations(QCoreApplication& app) {
  const QStringList folders = {QDir(QCoreApplication::applicationDirPath()).filePath("translations"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  const QLocale german(QLocale::German, QLocale::Germany);
  for (const QString& folder : folders) {
    auto* translator = new QTranslator(&app);
    if (translator->load(german, "qtbase", "_", folder) && QCoreApplication::installTranslator(translator)) return true;
    delete translator;
  }
  return false;
}

}  // namespace quorvia::ui
