// The deep scan's pause reading and question text.
#include "desktop/scan/deep_scan_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop/app_constants.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"

namespace quorvia::desktop {

std::string deep_scan_delay_text(std::string_view field_text) {
  std::string text = text::strip(field_text);
  // A blank field takes the default before the comma replacement and the checks, so the default
  // passes the same steps as typed text.
  if (text.empty()) text = DEFAULT_DELAY;
  std::replace(text.begin(), text.end(), ',', '.');
  const std::optional<double> value = text::parse_double(text);
  // "inf" and "nan" read as numbers but are no pause the scan manager could keep.
  if (!value || !std::isfinite(*value))
    throw UserError("Bitte bei 'Pause je Abruf' eine Zahl eintragen, zum Beispiel 0.1 oder 1.0.");
  // The bound itself is allowed: 0.1 passes, while 0.09 and negative values throw. A NaN would
  // compare false here, so the finite check has to come first.
  if (*value < 0.1) throw UserError("Die Pause je Abruf darf nicht kleiner als 0.1 Sekunden sein.");
  char buffer[64];
  // `%g` drops trailing zeros and keeps six significant digits: "2,50" becomes 2.5 and returns
  // "2.5", while 0.1234567 returns "0.123457".
  std::snprintf(buffer, sizeof buffer, "%g", *value);
  return buffer;
}

// `begins_there` fills only the text after the last "- ", so it brings its own full stop but no
// dash or line break.
std::string deep_scan_intro_text(const std::string& years, const std::string& delay, bool check_links,
                                 const std::optional<std::string>& begins_there) {
  // The conditional needs its parentheses, since `+` binds tighter than `?:`.
  return "Tiefenscan starten?\n\nEinstellungen: Jahre=" + years + ", Pause je Abruf=" + delay + "s, " +
         (check_links ? "ungeprüfte Links werden mitgeprüft" : "Linkprüfung wird übersprungen") +
         ".\n\n"
         "Was passiert:\n"
         "- Sitzungen, Termine, Tagesordnungen und Dokumentlisten werden neu abgeglichen.\n"
         "- Neue oder geänderte Dokumente werden übernommen und für die Suche vorbereitet.\n"
         "- Quorvia-interne öffentliche Seiten werden weiter verfolgt, bis keine neuen passenden Links mehr "
         "auftauchen.\n"
         "- " +
         begins_there.value_or("Bereits gespeicherte Daten bleiben erhalten; nachträglich verschwundene Dokumente "
                               "werden markiert, nicht aus dem Index gelöscht.") +
         "\n\n"
         "Abbrechen ist vorgesehen: Der Knopf 'Prozess stoppen' beendet den Lauf. Bereits gespeicherte Ergebnisse "
         "bleiben erhalten, und ein späterer Start kann fortsetzen. Direkt während einer einzelnen Webabfrage kann es "
         "kurz dauern, bis der Stopp sichtbar wird.";
}

}  // namespace quorvia::desktop
