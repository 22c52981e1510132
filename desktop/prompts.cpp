// The real boxes and dialogs behind Prompts: Qt's message boxes and file dialogs with German
// button texts and the program title.
#include "desktop/prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "desktop/app_constants.h"

namespace quorvia::desktop {

namespace {

void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& text) {
  QMessageBox box(icon, APP_TITLE, text, QMessageBox::Ok, parent);
  box.exec();
}

// Yes/no with German buttons; `yes_default` picks the button Return presses.
bool ask(QMessageBox::Icon icon, QWidget* parent, const QString& text, bool yes_default) {
  QMessageBox box(icon, APP_TITLE, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setButtonText(QMessageBox::Yes, "Ja");
  box.setButtonText(QMessageBox::No, "Nein");
  box.setDefaultButton(yes_default ? QMessageBox::Yes : QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

Prompts default_prompts() {
  Prompts prompts;
  prompts.choose_folder = [](QWidget* parent, const QString& title, const QString& start) -> std::optional<QString> {
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, "Auswählen");
    dialog.setLabelText(QFileDialog::Reject, "Abbrechen");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
  };
  prompts.save_file = [](QWidget* parent, const QString& title, const QString& start,
                         const QString& filter) -> std::optional<QString> {
    QFileDialog dialog(parent, title, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, "Speichern");
    dialog.setLabelText(QFileDialog::Reject, "Abbrechen");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
  };
  prompts.ask_yes_no_cancel = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, APP_TITLE, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    box.setButtonText(QMessageBox::Yes, "Ja");
    box.setButtonText(QMessageBox::No, "Nein");
    box.setButtonText(QMessageBox::Cancel, "Abbrechen");
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes) return Prompts::Answer::Yes;
    if (answer == QMessageBox::No) return Prompts::Answer::No;
    return Prompts::Answer::Cancel;
  };
  prompts.ask_yes_no = [](QWidget* parent, const QString& text) {
    return ask(QMessageBox::Question, parent, text, true);
  };
  prompts.ask_warning_yes_no = [](QWidget* parent, const QString& text) {
    return ask(QMessageBox::Warning, parent, text, false);
  };
  prompts.information = [](QWidget* parent, const QString& text) {
    show_box(QMessageBox::Information, parent, text);
  };
  prompts.warning = [](QWidget* parent, const QString& text) { show_box(QMessageBox::Warning, parent, text); };
  prompts.error_box = [](QWidget* parent, const QString& text) { show_box(QMessageBox::Critical, parent, text); };
  return prompts;
}

}  // namespace quorvia::desktop
