// A label that wraps its text at a width of its own (a hint, a state line, the scan manager's
// next-action panel) and asks for the height of that text wrapped where it really runs.
// Layouts ask a wrapping label for its height at the width of its cell, which may be wider than
// the label may grow; and a plain label's own guess of its size (the text as a narrow block of
// lines) is neither the height it needs nor its smallest. Both answers here are for the width
// the label will have, so no layout cuts its lines at top and bottom.
#pragma once

#include <QLabel>

namespace quorvia::ui {

class WrappedLabel : public QLabel {
 public:
  // `width`: the widest the text runs before it wraps.
  WrappedLabel(const QString& text, int width, QWidget* parent);

  int heightForWidth(int width) const override;
  // The height of the text wrapped at its full width (a narrower cell asks for more through
  // heightForWidth).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

}  // namespace quorvia::ui
