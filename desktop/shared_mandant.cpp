/*
 * Holds the chosen mandant, replacing an empty one by ALL_OPTION both at construction, which
 * signals nothing, and in set, which stores before it signals.
 */
#include "desktop/shared_mandant.h"

#include "desktop/app_constants.h"

namespace quorvia::desktop {

SharedMandant::SharedMandant(const std::string& initial, QObject* parent)
    : QObject(parent), value_(initial.empty() ? ALL_OPTION : initial) {}

void SharedMandant::set(const std::string& value) {
  value_ = value.empty() ? ALL_OPTION : value;
  emit changed(QString::fromStdString(value_));
}

}  // namespace quorvia::desktop
