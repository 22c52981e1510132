// The sentence on the scheduled maintenance's next dates, in one place for the check that writes
// them and the desktop that shows them.
#include "portal/scan/maintenance_rhythm.h"

namespace quorvia::scan {

std::string next_maintenance_sentence(const std::string& rescan, const std::string& deep, const std::string& links) {
  return "Nächster Nachscan frühestens " + rescan + ", größerer Lauf " + deep + ", Linkprüfung " + links + ".";
}

}  // namespace quorvia::scan
