// The real boxes and dialogs behind Prompts: Qt's message boxes and file dialogs with German
// button texts and the program title.
#include "desktop/prompts.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/app_constants.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

// Builds modal Qt boxes and dialogs and hands them out as a table of functions. The helpers that
// show a message, ask yes or no, or offer check boxes each create their window on the stack and
// block in exec() until the user answers, so nothing outlives the call. default_prompts() wires
// them into the table beside the folder, save and three-way dialogs, which it builds in place.
// Cancelling comes back as an empty optional, No or Cancel rather than as an error.
void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& text) {
  QMessageBox box(icon, APP_TITLE, text, QMessageBox::Ok, parent);
  box.exec();
}

// The German label of one of a box's standard buttons (Qt's own are translated only where a
// translation is installed).
void name_button(QMessageBox& box, QMessageBox::StandardButton which, const char* label) {
  // button() returns null for a standard button the box was not built with, so naming an absent
  // one does nothing.
  if (QAbstractButton* button = box.button(which)) button->setText(label);
}

// Yes/no with German buttons; `yes_default` picks the button Return presses.
bool ask(QMessageBox::Icon icon, QWidget* parent, const QString& text, bool yes_default) {
  QMessageBox box(icon, APP_TITLE, text, QMessageBox::Yes | QMessageBox::No, parent);
  name_button(box, QMessageBox::Yes, "Ja");
  name_button(box, QMessageBox::No, "Nein");
  box.setDefaultButton(yes_default ? QMessageBox::Yes : QMessageBox::No);
  // Escape and the window's close button then answer No, whichever button is the default.
  box.setEscapeButton(QMessageBox::No);
  // exec() returns the value of the standard button pressed, so it compares directly with Yes.
  return box.exec() == QMessageBox::Yes;
}

constexpr const char* NOTE_STYLE = "color: #555f5b;";

// The outcome reaches the caller only through request.accept, as exec()'s result is dropped.
void show_components_dialog(QWidget* parent, const ComponentsDialog& request) {
  QDialog dialog(parent);
  dialog.setWindowTitle(request.title);
  dialog.setModal(true);
  auto* rows = new QVBoxLayout(&dialog);
  rows->setContentsMargins(14, 14, 14, 14);
  // Ties the dialog to its layout's size hint, so the user cannot resize it.
  rows->setSizeConstraint(QLayout::SetFixedSize);
  auto* grid = new QGridLayout();
  // Holds the boxes in the order of request.parts; the ticks are read back by that position.
  std::vector<QCheckBox*> boxes;
  for (const ComponentOption& part : request.parts) {
    auto* box = new QCheckBox(part.label, &dialog);
    box->setChecked(part.checked);
    box->setEnabled(part.enabled);
    if (!part.tooltip.isEmpty()) new ui::ToolTip(box, part.tooltip);
    // Taken before the push_back below, so the first part gets row 0, the second row 1.
    const int row = static_cast<int>(boxes.size());
    grid->addWidget(box, row, 0);
    if (!part.explanation.isEmpty()) {
      auto* explanation = new QLabel(part.explanation, &dialog);
      explanation->setStyleSheet(NOTE_STYLE);
      if (!part.tooltip.isEmpty()) new ui::ToolTip(explanation, part.tooltip);
      grid->addWidget(explanation, row, 1);
    }
    boxes.push_back(box);
  }
  // The grid was created without a parent; adding it here gives it to the dialog's layout, which
  // deletes it.
  rows->addLayout(grid);
  if (!request.note.isEmpty()) {
    auto* note = new QLabel(request.note, &dialog);
    note->setStyleSheet(NOTE_STYLE);
    rows->addWidget(note);
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  // Capturing by reference is sound because boxes, request and dialog all live until exec() below
  // returns.
  buttons->addWidget(ui::button(&dialog, request.accept_label, [&] {
    std::vector<bool> ticked;
    // Disabled boxes count with the tick they were given, so the vector has one entry per part:
    // three parts with the middle one unticked give true, false, true.
    for (QCheckBox* box : boxes) ticked.push_back(box->isChecked());
    // The dialog stays open with its ticks when accept returns false or is not set.
    if (request.accept && request.accept(&dialog, ticked)) dialog.accept();
  }, request.accept_tooltip));
  // Closes the dialog without calling request.accept.
  buttons->addWidget(ui::button(&dialog, "Abbrechen", [&dialog] { dialog.reject(); }, request.cancel_tooltip));
  rows->addLayout(buttons);
  dialog.exec();
}

}  // namespace

Prompts default_prompts() {
  // The functions set below capture nothing, so the table can be copied and used after this call.
  Prompts prompts;
  prompts.choose_folder = [](QWidget* parent, const QString& title, const QString& start) -> std::optional<QString> {
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, "Auswählen");
    dialog.setLabelText(QFileDialog::Reject, "Abbrechen");
    // The check for an empty list keeps front() below from reading a missing element.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
  };
  prompts.save_file = [](QWidget* parent, const QString& title, const QString& start,
                         const QString& filter) -> std::optional<QString> {
    QFileDialog dialog(parent, title, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user enter a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, "Speichern");
    dialog.setLabelText(QFileDialog::Reject, "Abbrechen");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
  };
  prompts.ask_yes_no_cancel = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, APP_TITLE, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    name_button(box, QMessageBox::Yes, "Ja");
    name_button(box, QMessageBox::No, "Nein");
    name_button(box, QMessageBox::Cancel, "Abbrechen");
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes) return Prompts::Answer::Yes;
    if (answer == QMessageBox::No) return Prompts::Answer::No;
    // Whatever is neither Yes nor No ends here, including Escape and closing the box.
    return Prompts::Answer::Cancel;
  };
  prompts.ask_yes_no = [](QWidget* parent, const QString& text) {
    return ask(QMessageBox::Question, parent, text, true);
  };
  prompts.ask_warning_yes_no = [](QWidget* parent, const QString& text) {
    // Return alone therefore declines; agreeing to a warning takes a deliberate choice of "Ja".
    return ask(QMessageBox::Warning, parent, text, false);
  };
  prompts.information = [](QWidget* parent, const QString& text) {
    show_box(QMessageBox::Information, parent, text);
  };
  prompts.warning = [](QWidget* parent, const QString& text) { show_box(QMessageBox::Warning, parent, text); };
  prompts.error_box = [](QWidget* parent, const QString& text) { show_box(QMessageBox::Critical, parent, text); };
  prompts.choose_components = show_components_dialog;
  // The dialog stays the caller's; it is only run here, not deleted.
  prompts.run_dialog = [](QDialog& dialog) { return dialog.exec(); };
  return prompts;
}

}  // namespace quorvia::desktop
