// Qt's own texts in the two window programs: with the German translation installed, the
// standard buttons and the folder dialog read German. (A screenshot of the real dialogs under
// a virtual display is no test; these are the texts the dialogs take.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>

#include "ui_kit/qt_translations.h"

namespace {

TEST(QtTranslations, StandardButtonsAndTheFolderDialogReadGerman) {
  ASSERT_TRUE(quorvia::ui::install_german_qt_translations(*qApp))
      << "qtbase_de.qm fehlt (Paket qt6-translations-l10n, scripts/install-deps)";
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Abbrechen");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text().toStdString(), "Öffnen");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "Suchen in:");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Directory:").toStdString(), "Verzeichnis:");
  // The other tests of this program see Qt as it starts.
  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
}

}  // namespace
