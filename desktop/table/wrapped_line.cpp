#include "desktop/table/wrapped_line.h"

#include <algorithm>

namespace quorvia::desktop {

WrappedLine::WrappedLine(QWidget* parent, int max_width) : QLabel(parent) {
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setMaximumWidth(max_width);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int WrappedLine::heightForWidth(int width) const {
  return QLabel::heightForWidth(std::min(width, maximumWidth()));
}

// Narrow enough that a long text never holds the window wide, as high as one line.
QSize WrappedLine::minimumSizeHint() const {
  const QSize hint = QLabel::minimumSizeHint();
  return {std::min(hint.width(), fontMetrics().averageCharWidth() * 20), hint.height()};
}

}  // namespace quorvia::desktop
