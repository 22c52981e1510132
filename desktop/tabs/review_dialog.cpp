/*
 * Runs reviews of table rows one at a time, in a dialog whose saving and removing are supplied by
 * the caller. `edit_selected_review` turns the selection into a row position; `open_review_at`
 * builds the dialog for it and attaches the handler that buttons and keys call. The handler
 * writes, closes the dialog and reloads the table, and for save and next it opens the following
 * row through `open_review_at` again. Table and dialog are watched by QPointers, since either can
 * vanish between these steps.
 */
#include "desktop/tabs/review_dialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/table_view.h"
#include "desktop/table/wrapped_line.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "ui_kit/screen_fit.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

QLabel* wrapped_label(QWidget* parent, const QString& text, int width) {
  auto* label = new WrappedLine(parent, width);
  label->setText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

ReviewDialog::ReviewDialog(QWidget* parent, const ReviewDialogShape& shape) : QDialog(parent), wrap_width_(shape.wrap_width) {
  setWindowTitle(shape.title);
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_DeleteOnClose);
  ui::fit_window(this, shape.size, shape.minimum);

  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(12, 12, 12, 12);
  auto* heading = wrapped_label(this, shape.heading, shape.wrap_width);
  QFont bold("Segoe UI", 10);
  bold.setBold(true);
  heading->setFont(bold);
  grid_->addWidget(heading, 0, 0);

  field_line_ = new QHBoxLayout;
  // The stretch must be in the line before the first `add_field`, which inserts in front of the
  // last item.
  field_line_->addStretch(1);
  decision_box_ = new ChoiceBox(this, shape.decisions, shape.decision);
  decision_box_->set_width_in_characters(16);
  add_field("Prüfentscheidung", decision_box_);
  grid_->addLayout(field_line_, 1, 0);

  grid_->addWidget(new QLabel("Prüfnotiz", this), 3, 0);
  note_ = new QPlainTextEdit(shape.note, this);
  note_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  note_->setTabChangesFocus(true);
  const int line = note_->fontMetrics().lineSpacing();
  // Four text lines plus margins: with a line spacing of 16 and a document margin of 4 this is 64
  // + 8 + 4 = 76 pixels.
  note_->setFixedHeight(4 * line + 2 * static_cast<int>(note_->document()->documentMargin()) + 4);
  grid_->addWidget(note_, 4, 0);

  auto* panes = new QHBoxLayout;
  for (const auto& [title, text] : shape.panes) {
    auto* frame = new QGroupBox(title, this);
    auto* inner = new QVBoxLayout(frame);
    auto* view = new QPlainTextEdit(text, frame);
    view->setReadOnly(true);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    inner->addWidget(view);
    panes->addWidget(frame, 1);
  }
  grid_->addLayout(panes, 5, 0);
  grid_->setRowStretch(5, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // `handler_` is tested at the click because it is set only after construction; until then the
  // action buttons do nothing.
  buttons->addWidget(ui::button(this, "Prüfung entfernen", [this] { if (handler_) handler_(Action::Remove); },
                                shape.remove_tip));
  buttons->addWidget(ui::button(this, "Speichern", [this] { if (handler_) handler_(Action::Save); }, shape.save_tip));
  // "&&": a single "&" would mark a shortcut letter instead of showing itself.
  buttons->addWidget(ui::button(this, "Speichern && Nächster", [this] { if (handler_) handler_(Action::SaveNext); },
                                shape.next_tip));
  buttons->addWidget(ui::button(this, "Abbrechen", [this] { reject(); }, "Dialog ohne Änderung schließen."));
  grid_->addLayout(buttons, 6, 0);
  for (auto* button : findChildren<QPushButton*>()) button->setAutoDefault(false);

  // Ctrl+Return also from inside the note field, which would otherwise take the key.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
    connect(new QShortcut(QKeySequence(Qt::CTRL | key), this), &QShortcut::activated, this, [this] {
      if (handler_) handler_(Action::SaveNext);
    });
}

void ReviewDialog::add_field(const QString& label, QWidget* field) {
  // With only the stretch present, count is 1 and `end` is 0: the label goes to 0, the field to 1,
  // the stretch moves to 2. The next pair then lands at 2 and 3.
  const int end = field_line_->count() - 1;  // the stretch
  field_line_->insertWidget(end, new QLabel(label, this));
  field_line_->insertWidget(end + 1, field);
}

void ReviewDialog::add_info_line(const QString& text) {
  // Row 2 was left free between the fields and the note label for this. The row number is not
  // advanced, so there is room for one such line.
  grid_->addWidget(wrapped_label(this, text, wrap_width_), info_row_, 0);
}

QString ReviewDialog::decision() const { return decision_box_->value(); }
QString ReviewDialog::note() const { return note_->toPlainText(); }

// Expects the text as displayed, with a single "&", and returns null when no button matches.
QPushButton* ReviewDialog::button(const QString& text) const {
  for (auto* candidate : findChildren<QPushButton*>())
    if (QString(candidate->text()).replace("&&", "&") == text) return candidate;
  return nullptr;
}

void ReviewDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & Qt::ControlModifier)) {
    if (handler_) handler_(Action::SaveNext);
    return;
  }
  // Return alone neither saves nor closes: only the buttons and Ctrl+Return act.
  if (enter) return;
  QDialog::keyPressEvent(event);  // Escape rejects
}

std::optional<std::size_t> next_review_position(const std::vector<portal::Record>& rows, std::size_t former,
                                                const std::string& key_field, const std::string& saved_key) {
  if (rows.empty()) return std::nullopt;
  std::size_t position = former;
  // If position 2 of 5 still holds the saved key, the next is 3. If the saved row has dropped out
  // of the page, its successor has already moved up to 2. Saving the last row, 4, gives 5, which
  // is cut back to 4. The empty page is handled first because `size() - 1` would wrap around.
  if (position < rows.size() && portal::record_text(rows[position], key_field) == saved_key) ++position;
  return std::min(position, rows.size() - 1);
}

void select_table_row(TableView& table, std::size_t row) {
  const QModelIndex index = table.model()->index(static_cast<int>(row), 0);
  table.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table.setFocus();
  table.scrollTo(index);
}

namespace {

void open_review_at(ShellServices& shell, QPointer<TableView> table, std::shared_ptr<const ReviewKind> kind,
                    std::size_t position) {
  if (!table || position >= table->rows().size()) return;
  // A copy, since the reload replaces the table's rows while the handler still needs this one.
  const portal::Record row = table->rows()[position];
  QWidget* owner = table->window();
  std::unique_ptr<ReviewDialog> made = kind->make(owner, row);
  // The unique_ptr gives up ownership here; from now on the dialog deletes itself on closing.
  QPointer<ReviewDialog> dialog = made.release();
  const std::string saved_key = portal::record_text(row, kind->key_field);
  dialog->set_action_handler([&shell, table, kind, dialog, row, position, saved_key](ReviewDialog::Action action) {
    // A dialog already closing (a second Ctrl+Return, a double click) does nothing more.
    if (!dialog || !dialog->isVisible()) return;
    try {
      // Thrown inside the try so that a blank key ends in the same error box as a failed write. It
      // stops removal as well as saving.
      if (text::strip(saved_key).empty()) throw UserError(kind->missing_key.toStdString());
      if (action == ReviewDialog::Action::Remove)
        kind->remove(row);
      else
        kind->save(row, *dialog);
    } catch (const std::exception& error) {
      shell.prompts().error_box(dialog, QString("Die Prüfung konnte nicht gespeichert werden:\n\n%1")
                                            .arg(QString::fromStdString(failure_text(error))));
      return;
    }
    // Closing comes before the reload, so a repeated key press meets an invisible dialog and is
    // dropped by the check above.
    dialog->accept();
    if (!table) return;
    if (action != ReviewDialog::Action::SaveNext) {
      table->reload_page();
      return;
    }
    table->reload_page([&shell, table, kind, position, saved_key](bool arrived) {
      if (!arrived || !table) return;
      const auto next = next_review_position(table->rows(), position, kind->key_field, saved_key);
      if (!next) return;
      select_table_row(*table, *next);
      // The timer is bound to the table and does not fire once that is destroyed. `open_review_at`
      // checks the position again, because the rows may have changed in the meantime.
      QTimer::singleShot(50, table, [&shell, table, kind, next] { open_review_at(shell, table, kind, *next); });
    });
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace

void edit_selected_review(ShellServices& shell, TableView& table, std::shared_ptr<const ReviewKind> kind) {
  const portal::Record* row = table.row_for_selection();
  if (!row) {
    shell.prompts().information(&table, kind->missing_selection);
    return;
  }
  // Pointer arithmetic, valid only because the selected row lies inside `table.rows()`: a pointer
  // to the fourth element gives 3.
  const auto position = static_cast<std::size_t>(row - table.rows().data());
  open_review_at(shell, &table, std::move(kind), position);
}

}  // namespace quorvia::desktop
