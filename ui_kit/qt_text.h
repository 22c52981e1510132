// The one conversion of the core's UTF-8 texts into Qt's: both windows show what the core
// returns as std::string through q(). Also the width both windows give a field for a few digits.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QWidget>
#include <string>

namespace quorvia::ui {

inline QString q(const std::string& value) { return QString::fromStdString(value); }

// The width of a field or button for `chars` digits in `widget`'s font, its frame included.
inline int char_width(const QWidget* widget, int chars) {
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 14;
}

}  // namespace quorvia::ui
