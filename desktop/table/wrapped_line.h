// A line of text above a table (a coverage line, a summary, a hint, the paging line) that wraps
// at the width it has, or at its own narrower maximum, and takes the height its wrapped text
// needs there: again whenever its width or its text changes.
#pragma once

#include <QLabel>

namespace quorvia::desktop {

class WrappedLine : public QLabel {
 public:
  // `max_width`: the widest the text runs before it wraps (none when not given).
  explicit WrappedLine(QWidget* parent, int max_width = QWIDGETSIZE_MAX);

  // A layout asks for the height at the width of its cell, which may be wider than the line may
  // grow: the answer is for the width the line will really have.
  int heightForWidth(int width) const override;
  QSize minimumSizeHint() const override;
};

}  // namespace quorvia::desktop
