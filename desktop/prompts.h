// Every message box and file dialog of the desktop goes through one table of functions, so
// tests can script the user's answers. Each box carries the program title and belongs to the
// widget it is given (a tab passes its own page; the box is then modal over the window).
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace quorvia::desktop {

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
};

// The real dialogs, with German buttons.
Prompts default_prompts();

}  // namespace quorvia::desktop
