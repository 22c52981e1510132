// The frame both review dialogs share (votes and logical findings): a modal window over the
// main window with a bold heading, a line of decision fields, a note, framed evidence panes
// that take the spare height, and the buttons "Prüfung entfernen", "Speichern",
// "Speichern & Nächster" and "Abbrechen" (Ctrl+Return, Escape).
//
// The sequence of a review:
//   open for the selected row --save fails--> error box over the dialog; it stays with the input
//                             --save/remove--> dialog closes, the table reloads (same page)
//                             --save & next--> ... and when the reload has rows, the next case is
//                                 selected and its dialog opens 50 ms later
// The dialog is shown without a nested event loop; it works on the row it was opened for.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "portal/store/record.h"

class QGridLayout;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

namespace quorvia::desktop {

class ChoiceBox;
class ShellServices;
class TableView;

struct ReviewDialogShape {
  QString title;
  QSize size;
  QSize minimum;
  int wrap_width = 720;
  QString heading;
  std::vector<QString> decisions;  // the decision box's choices
  QString decision;                // its preset
  QString note;
  std::vector<std::pair<QString, QString>> panes;  // framed evidence: title, text (side by side)
  QString remove_tip, save_tip, next_tip;
};

class ReviewDialog : public QDialog {
 public:
  ReviewDialog(QWidget* parent, const ReviewDialogShape& shape);

  // A label and its field on the line of the decision box, after the fields before it; every
  // field stands beside its label, the line's free width stays at its end. A vote adds its
  // three counts here.
  void add_field(const QString& label, QWidget* field);
  // A wrapped line under the fields (the vote's attendance line).
  void add_info_line(const QString& text);
  QString decision() const;
  ChoiceBox* decision_box() const { return decision_box_; }
  QString note() const;
  QPlainTextEdit* note_field() const { return note_; }
  QPushButton* button(const QString& text) const;

  enum class Action { Remove, Save, SaveNext };
  void set_action_handler(std::function<void(Action)> handler) { handler_ = std::move(handler); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QGridLayout* grid_ = nullptr;
  QHBoxLayout* field_line_ = nullptr;
  ChoiceBox* decision_box_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  int info_row_ = 2;
  int wrap_width_ = 720;
  std::function<void(Action)> handler_;
};

// Where "Speichern & Nächster" goes in the reloaded page: the row at the saved row's former
// position, or the row after it when that row is the saved item itself (same key); past the end
// the last row; nothing for an empty page.
std::optional<std::size_t> next_review_position(const std::vector<portal::Record>& rows, std::size_t former,
                                                const std::string& key_field, const std::string& saved_key);

// One kind of review: how its dialog is made and what its writes do (both throw; the text of
// the failure follows "Die Prüfung konnte nicht gespeichert werden:" in the error box).
struct ReviewKind {
  std::string key_field;  // "vote_key", "contradiction_key"
  QString missing_selection;  // "Bitte zuerst ..."
  // Why a row without key cannot be reviewed: its review could not find its item again.
  QString missing_key;
  std::function<std::unique_ptr<ReviewDialog>(QWidget* parent, const portal::Record& row)> make;
  std::function<void(const portal::Record& row, const ReviewDialog& dialog)> save;
  std::function<void(const portal::Record& row)> remove;
};

// Opens the review of the selected row of `table` (the box `missing_selection` without one).
void edit_selected_review(ShellServices& shell, TableView& table, std::shared_ptr<const ReviewKind> kind);

// Selects, focuses and scrolls to the n-th row of `table`.
void select_table_row(TableView& table, std::size_t row);

}  // namespace quorvia::desktop
