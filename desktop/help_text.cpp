// The text of the "Ausführliche Hilfe" window: 25 sections, each a heading line followed by its
// paragraph, separated by empty lines.
#include <QStringList>

#include "desktop/info_windows.h"

namespace quorvia::desktop {

QString help_text() {
  const QStringList sections = {
      "Zweck\n"
      "Dieses Programm durchsucht eine private, lokale Kopie der öffentlichen Bürgerinformationen des Amtes "
      "Ostrel-Kelsand: Sitzungen, Tagesordnungen, Vorlagen, Niederschriften, Anwesenheiten und Mitgliedschaften. "
      "Alle Daten liegen auf diesem Rechner; gesucht, gefiltert und ausgewertet wird ohne Internetverbindung. "
      "Es besteht keine Zusammenarbeit mit dem Amt.",

      "Datenordner\n"
      "Der oben im Fenster angezeigte Projektordner enthält die Datenbank, die heruntergeladenen Dokumente, die "
      "lokalen Sitzungsseiten, die Protokolle und den Scanstand. Über die Schaltfläche „...“ wählen Sie einen "
      "anderen, bereits vorhandenen Ordner; „Status“ liest Stand, Filterwerte und die geöffnete Tabelle neu ein.",

      "Dokumente und Sitzungen\n"
      "In den Tabellen Dokumente und Sitzungen suchen Sie über die Suchfelder im Volltext, im Dateinamen oder in "
      "den Anlagen. Jede Spalte lässt sich per Klick auf die Überschrift sortieren, große Ergebnisse werden "
      "seitenweise angezeigt. Ein Doppelklick öffnet das lokale Dokument oder die lokale Sitzungsseite; PDF-Dateien "
      "erscheinen dort in einem eigenen PDF-Fenster. Das Veröffentlichungsdatum einer Sitzung stammt nur aus dem "
      "datierten Kopf der Bekanntmachung oder Einladung.\n"
      "Die Arbeitsliste zeigt neue und geänderte Dokumente. Mit Lesezeichen merken Sie sich Dokumente, mit „Als "
      "gesehen markieren“ nehmen Sie sie aus der Liste der Neuigkeiten; die Vollständigkeitsmatrix der "
      "Tagesordnungspunkte zeigt, wo Vorlage oder Niederschrift fehlen.",

      "Bebauungspläne, Haushalt / Finanzen und Satzungen\n"
      "Lokale PDF-Dokumente werden regelbasiert diesen drei Sachgebieten zugeordnet, mit Verfahrensstand Entwurf, "
      "beschlossen oder unklar. Filter grenzen nach Mandant, Zeitraum und Unterart ein; manuelle Korrekturen "
      "bleiben auch nach späteren Scans erhalten. Zu jedem Bebauungsplanverfahren gibt es eine Akte mit sechs "
      "Dokumentgruppen, einen Fristenkalender und eine Gemeindekarte. Regelbasierte Bewertungen weisen auf Lücken "
      "hin; „Fassungen vergleichen“ vergleicht genau zwei mit Strg+Klick gewählte Zeilen.",

      "Kredite\n"
      "Die Kreditansicht zeigt erkannte Kreditzahlen je Mandant, Jahr und Wirtschaftseinheit. Ist- und Planwerte "
      "werden getrennt geführt; jede Spalte nennt Anfangsbestand, Aufnahme, Tilgung, Endbestand und Zinsen. "
      "Warnzeichen und Zeilenfarben markieren Widersprüche und unsichere Werte. Kreditvorschau und Szenarien "
      "rechnen die Tilgung fort – es bleibt ausdrücklich eine Modellrechnung.",

      "Abstimmungen\n"
      "Abstimmungsergebnisse werden aus den lokalen Niederschriften gelesen, mit einer Lesesicherheit hoch, mittel "
      "oder niedrig. Sie können jedes Ergebnis prüfen und korrigieren und die Liste als CSV-Datei ausgeben. Eine "
      "reproduzierbare Stichprobe von 100 Abstimmungen mit Qualitätsbericht zeigt, wie verlässlich das Lesen ist. "
      "Von jeder Zeile springen Sie zur Sitzungsseite und zum verknüpften Beschluss.",

      "Beschlüsse und logische Widersprüche\n"
      "Beschlüsse werden den Abstimmungen gegenübergestellt; die Umsetzung lässt sich mit Status, Frist und "
      "Verantwortlichen verfolgen. Das Fristencockpit zeigt fällige und überfällige Aufträge farbig nach "
      "Fälligkeit. Die logischen Prüfungen suchen Widersprüche zwischen Daten, Zeiten und Zahlen; Sie können jeden "
      "Befund bestätigen oder als Fehlalarm markieren und die Statistik öffnen. Die Erkennung ist ein Prüfhinweis, "
      "keine rechtliche oder inhaltliche Tatsachenfeststellung.",

      "Teilnahme und Fehltermine\n"
      "Aus den Anwesenheitslisten wird gezählt, an wie vielen erwarteten Sitzungen eine Person teilgenommen hat, wie "
      "oft sie entschuldigt oder ohne Vermerk fehlte und welche Teilnahmequote sich ergibt. „Stimmberechtigte "
      "Mitglieder“ ist keine einheitliche Personengruppe, weil Gremien und Rollen wechseln. Unklare Zeilen bleiben "
      "in der Tabelle Datenqualität.",

      "Wahlperioden und Mandatshistorie\n"
      "Mitgliedschaften werden je Wahlperiode gezeigt; ein Abschnitt wählt die Periode, zu der lokale "
      "Sitzungslisten erzeugt werden. Die Zeitleiste lässt sich als SVG, PNG, JPG oder BMP speichern und mit "
      "Strg+C als SVG kopieren. Eine Zeile nennt die Abdeckung der historischen Daten; der historische Abruf "
      "ergänzt fehlende Perioden.",

      "Personenprüfung\n"
      "Hier erscheinen Namensvarianten und mögliche Dubletten. Sie entscheiden, ob es sich um dieselbe oder um "
      "verschiedene Personen handelt; es wird nichts automatisch zusammengeführt. Ein Filter zeigt Amtswechsel "
      "innerhalb derselben Person.",

      "Datenqualität\n"
      "Nicht zugeordnete Zeilen sind Anwesenheiten ohne erkennbare Mitgliedschaft, Widersprüche sind Zeilen, deren "
      "Angaben sich gegenseitig ausschließen. Die Priorität gibt eine Arbeitsreihenfolge vor. Die Einstufung ist "
      "eine Arbeitsreihenfolge, keine Bewertung einer Person.",

      "Sitzungszeiten und Ranglisten\n"
      "Beginn, Ende und Dauer jeder Sitzung werden gezeigt und nach den Wahlperioden 2003-2008 bis 2023-2028 "
      "zusammengefasst. Drei Ranglisten ordnen nach Teilnahme; die niedrigste Fehlquote wird erst ab zehn "
      "erwarteten Sitzungen gewertet.",

      "Mandatsträger, Gremien und Links\n"
      "Mandatsträger erscheinen nur mit gespeicherter Mitgliedschaft, in ihren verschiedenen Namensformen; der "
      "historische Abruf ergänzt ältere Perioden. Sortiert wird nach Nachnamen ohne Titel. Zu jedem Gremium gibt "
      "es lokale Sitzungslisten; alle Spalten sind sortierbar.",

      "Tabellenansicht\n"
      "Ein Rechtsklick auf eine Spaltenüberschrift öffnet das Tabellenmenü: Spaltenbreiten anpassen, Zeilen "
      "umbrechen, Spalten ein- und ausblenden, Ansicht zurücksetzen und die Tabelle in acht Formaten ausgeben. "
      "Mit Strg+C kopieren Sie die gewählten Zeilen.",

      "Registerleiste\n"
      "Die Registerleiste bricht bei schmalen Fenstern in mehrere Reihen um. Ein Rechtsklick zeigt eine "
      "Auswahlliste aller Register; mindestens eines bleibt sichtbar. Drei vorbereitete Profile und ein eigenes "
      "Profil schalten Gruppen von Registern um; Zahlen in Klammern nennen die Einträge. Berichtsprofile werden "
      "im Register Berichte gespeichert.",

      "PDF-Texte prüfen / fortsetzen\n"
      "Getrennte Wörter am Zeilenende werden mit dem deutschen Wörterbuch geprüft und nach Quellenprofil "
      "verbunden. Ein Bindestrich vor einem Großbuchstaben bleibt stehen, nur der Zeilenumbruch entfällt. "
      "Dauerhafte Ausnahmen pflegen Sie in den internen Prüftabellen; ein abgebrochener Lauf setzt beim nächsten "
      "Start fort.",

      "Erstdaten abrufen / fortsetzen\n"
      "Der Erstabruf lädt Sitzungen und Dokumente und kann jederzeit fortgesetzt werden. Der lokale "
      "Dokumentbestand kann vollständig, nur für gewählte Mandanten oder nur bei Bedarf geladen werden. "
      "Auswertungen, die Dokumente brauchen, sind sonst mit Begründung abgeschaltet. Sicherung und "
      "Wiederherstellung bewahren Datenbank, Dokumente und Einstellungen.",

      "Vorscan\n"
      "Der Vorscan prüft bekannte und neu veröffentlichte künftige Sitzungen bis zum Ende des nächsten Jahres. "
      "Nach dem Programmstart läuft dieser Scan höchstens einmal pro Kalendertag verborgen im Hintergrund.",

      "Nachscan jetzt starten\n"
      "Der Nachscan liest die Kalender vom aktuellen Monat bis zum Ende des nächsten Jahres und danach die "
      "bekannten Sitzungen der letzten acht Wochen erneut, damit Niederschriften und Nachträge ankommen.",

      "Tiefenscan starten\n"
      "Der Tiefenscan liest den gewählten Jahresbereich vollständig. auto bedeutet 2003 bis zum folgenden "
      "Kalenderjahr. Er liest auch die Mandatsträgerseiten aller Wahlperioden; die Pause zwischen zwei Abrufen "
      "schont das Portal.",

      "Vollscan Sitzungen und Vollständigkeitsbericht\n"
      "Der Vollscan liest alle vergangenen Sitzungen erneut und markiert, ob ihr Bestand vollständig ist. Die "
      "Berichte liegen unter reports/completeness und vergleichen jeden Lauf mit dem vorigen Schnappschuss. Die "
      "Scananzeige bleibt nach dem Lauf stehen; nach langen Läufen erscheint eine Benachrichtigung.",

      "Prozess stoppen und Neustart\n"
      "„Stoppen“ beendet den gesamten Prozessbaum des Scans. Ein späterer Start setzt mit den bereits "
      "gespeicherten Daten fort.",

      "Automatische Daten-Updates\n"
      "Eine geplante Aufgabe kann Wartungsläufe selbständig starten. Das farbige Band oben zeigt, wie alt der "
      "letzte erfolgreiche Datenabruf ist.",

      "Software-Updates und 60-Tage-Frist\n"
      "Höchstens einmal am Tag wird die Versionsdatei der Produktseite gelesen. Nach einer neueren Version darf "
      "diese Fassung noch 60 Tage genutzt werden; ein gelbes Band zeigt die Frist, danach wird gesperrt. Ist die "
      "Seite nicht erreichbar, wird nicht gesperrt. Aus der Datenbank wird dabei nichts gesendet.",

      "Protokolle, Änderungen und Diagnose\n"
      "Das Register Protokoll listet jeden Lauf mit einer Detailseite, das Register Änderungen jede erkannte "
      "Änderung. Bei einem Fehler bleiben die bereits gespeicherten Daten erhalten; derselbe Lauf kann erneut "
      "gestartet werden.",
  };
  return sections.join("\n\n");
}

}  // namespace quorvia::desktop
