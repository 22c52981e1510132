// Finding and installing Qt's German translation. The translator belongs to the application
// object, so it lives exactly as long as the texts that use it.
#include "ui_kit/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

namespace quorvia::ui {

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
