// Every message box and file dialog of the desktop goes through one table of functions, so
// tests can script the user's answers. Each box carries the program title and belongs to the
// widget it is given (a tab passes its own page; the box is then modal over the window).
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace quorvia::desktop {

// One part the user may tick in a parts dialog.
struct ComponentOption {
  QString label;
  QString tooltip;
  QString explanation;  // in grey beside the box; empty for none
  bool checked = false;
  bool enabled = true;
};

// A modal, fixed-size dialog titled `title`: one check box per part, an optional grey note
// under them, an accept and a cancel button. The accept button calls `accept` with the ticks in
// part order and the dialog as the parent of further boxes; true closes the dialog.
struct ComponentsDialog {
  QString title;
  std::vector<ComponentOption> parts;
  QString note;
  QString accept_label;
  QString accept_tooltip;
  QString cancel_tooltip;
  std::function<bool(QWidget* dialog, const std::vector<bool>& ticked)> accept;
};

struct Prompts {
  enum class Answer { Yes, No, Cancel };

  // Folder dialog titled `title`, opening at `start`; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& start)> choose_folder;
  // Save dialog titled `title`, proposing the path `start`, offering `filter` (Qt's "Name
  // (*.ext);;..." form); asks before replacing a file; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& start,
                                       const QString& filter)>
      save_file;
  // Yes/no/cancel with "Ja" as default; closing the box counts as cancel.
  std::function<Answer(QWidget* parent, const QString& text)> ask_yes_no_cancel;
  // Plain question, "Ja" as default; true for yes (closing the box counts as no).
  std::function<bool(QWidget* parent, const QString& text)> ask_yes_no;
  // Yes/no with a warning icon and "Nein" as default; true for yes.
  std::function<bool(QWidget* parent, const QString& text)> ask_warning_yes_no;
  std::function<void(QWidget* parent, const QString& text)> information;
  std::function<void(QWidget* parent, const QString& text)> warning;
  std::function<void(QWidget* parent, const QString& text)> error_box;
  // Shows `dialog` until its accept closes it or the user cancels.
  std::function<void(QWidget* parent, const ComponentsDialog& dialog)> choose_components;
  // Runs a modal dialog of a tab until it closes; returns its result code (accepted or not).
  std::function<int(QDialog& dialog)> run_dialog;
};

// The real dialogs, with German buttons.
Prompts default_prompts();

}  // namespace quorvia::desktop
