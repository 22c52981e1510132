// The one conversion of the core's UTF-8 texts into Qt's: both windows show what the core
// returns as std::string through q().
#pragma once

#include <QString>
#include <string>

namespace quorvia::ui {

inline QString q(const std::string& value) { return QString::fromStdString(value); }

}  // namespace quorvia::ui
