// The heights of a wrapping label, always for the width it runs at, never wider than its wrap.
#include "ui_kit/wrapped_label.h"

#include <algorithm>

namespace quorvia::ui {

WrappedLabel::WrappedLabel(const QString& text, int width, QWidget* parent) : QLabel(text, parent) {
  setWordWrap(true);
  setMaximumWidth(width);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

int WrappedLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, maximumWidth())); }

QSize WrappedLabel::sizeHint() const {
  return QSize(std::min(QLabel::sizeHint().width(), maximumWidth()), heightForWidth(maximumWidth()));
}

QSize WrappedLabel::minimumSizeHint() const {
  return QSize(QLabel::minimumSizeHint().width(), heightForWidth(maximumWidth()));
}

}  // namespace quorvia::ui
