// Preloaded into ratslupe by a test to play the user in front of the software-update dialog:
// once the dialog "Software-Update erforderlich" is shown, its text goes to standard error
// ("DIALOG: <text>"), and two seconds later (the readiness check's time has passed by then) the
// dialog is left the way QUORVIA_TEST_UPDATE_ANSWER says: "Beenden" clicks that button, "frame"
// closes it as its window frame would.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void watch_for_dialog() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (!dialog || !dialog->isVisible() || dialog->windowTitle() != "Software-Update erforderlich") continue;
      timer->stop();
      auto* text = dialog->findChild<QLabel*>("software_update_text");
      std::fprintf(stderr, "DIALOG: %s\n", text ? text->text().toUtf8().constData() : "");
      std::fflush(stderr);
      QTimer::singleShot(2000, dialog, [dialog] {
        const char* answer = std::getenv("QUORVIA_TEST_UPDATE_ANSWER");
        if (answer && std::string(answer) == "frame") {
          dialog->close();
          return;
        }
        for (auto* button : dialog->findChildren<QPushButton*>())
          if (button->text() == "Beenden") button->click();
      });
      return;
    }
  });
  timer->start(100);
}

__attribute__((constructor)) void install() { qAddPreRoutine(watch_for_dialog); }

}  // namespace
