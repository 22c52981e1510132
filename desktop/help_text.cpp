// The text of the "Ausführliche Hilfe" window: the user's manual of this build in 25 sections, each a
// heading line followed by its paragraph (the third has two), separated by empty lines. Labels of the
// program stand in „…“ (a test finds each in the real window), values and messages in »…«.
#include <QStringList>

#include "desktop/info_windows.h"
#include "desktop/table/table_menu.h"

namespace quorvia::desktop {

// Assembles the German help text in one call and returns it by value, with no input, no stored
// state and no widget. The sections go into a local list in reading order, and a single join at
// the end turns them into the finished string. Two sections take a menu entry's wording from the
// constants of the table menu, so a renamed entry changes here by itself. Labels, paths, page
// sizes, intervals and day counts elsewhere in the prose are typed out, so a change to the
// behaviour they describe has to be carried into the text by hand.
QString help_text() {
  // Commas alone separate the sections: neighbouring literals merge into one, so a comma lost
  // between two sections glues the next heading onto the last sentence before it, and a stray one
  // inside a paragraph cuts it in two, both without a compile error. Merging adds no space, hence
  // the blank at the end of a literal whose sentence runs on, as in "des Amtes " before
  // "Ostrel-Kelsand". A single "\n" ends a heading or starts a second paragraph; an empty line
  // inside a section would look like a section border. The QString around a menu constant makes +
  // join strings, and the literals beside it merge before + applies.
  const QStringList sections = {
      "Zweck\n"
      "Dieses Programm durchsucht eine private, lokale Kopie der öffentlichen Bürgerinformationen des Amtes "
      "Ostrel-Kelsand: Sitzungen, Tagesordnungen, Vorlagen, Niederschriften, Anwesenheiten und Mitgliedschaften. "
      "Alle Daten liegen auf diesem Rechner; gesucht, gefiltert und ausgewertet wird ohne Internetverbindung. Ins "
      "Netz gehen nur die Abrufe, die im Register „Update / Scan“ laufen, das Nachladen einzelner Dokumente und die "
      "tägliche Versionsprüfung; sie lesen nur öffentliche Seiten und schreiben nichts in das Portal. Es besteht "
      "keine Zusammenarbeit mit dem Amt. Die Auswertungen lesen Texte maschinell und können sich irren; jede Zahl "
      "lässt sich über die lokale Sitzungsseite oder das Originaldokument nachprüfen. In dieser Hilfe stehen "
      "Beschriftungen des Programms (Register, Schaltflächen, Felder, Auswahlwerte, Spalten, Menüeinträge, Dialoge) "
      "in deutschen Anführungszeichen, Werte aus Tabellen und Meldungen in Winkelzeichen.",

      "Datenordner\n"
      "Das Feld oben im Fenster nennt den Projektordner. Er enthält die Datenbank (data/quorvia.sqlite), die "
      "heruntergeladenen Dokumente (data/documents), die lokalen Sitzungs- und Berichtsseiten (cache), Berichte und "
      "Tabellenexporte (reports), die Laufprotokolle (logs), die Speicherart des Dokumentbestands (config) und den "
      "Stand der Scananzeige. Die Schaltfläche „...“ wählt einen anderen, bereits vorhandenen Ordner, der beim "
      "nächsten Start wieder geöffnet wird. „Status“ übernimmt den Ordner aus dem Feld, prüft die Datenbank und lädt "
      "Statuszeile, Filterwerte und die geöffnete Tabelle neu. Fehlt die Datenbank, legt das Programm eine leere an "
      "und wechselt in das Register „Update / Scan“. Hat eine vorhandene Datenbank ein älteres Format, fragt es: "
      "„Ja“ aktualisiert sie, „Nein“ löscht sie nach einer zweiten Rückfrage (heruntergeladene Dokumente bleiben), "
      "„Abbrechen“ ändert nichts. Die Programmeinstellungen (Mandant, Seitengröße, sichtbare Register, Tiefenscan) "
      "liegen in Ratslupe/settings.json im Benutzerordner.",

      "Dokumente und Sitzungen\n"
      "Das Register „Dokumente“ listet jedes bekannte Dokument mit „Veröffentlicht“, „Sitzungstag“, „Mandant“, "
      "„Dokumentart“, „Sitzung“, „Titel“ und „Datei“. „Volltext“ durchsucht Titel, Dateiname und Text (mehrere "
      "Wörter müssen alle vorkommen, AND, OR und NOT verknüpfen Begriffe), „Anhänge“ den Titel und die Einträge bei "
      "den Sitzungen, „Dateiname“ den Dateinamen. Die Eingabetaste sucht ab der ersten Seite; „Status“ und "
      "„Dokumentart“ wirken beim nächsten „Suchen“, die übrigen Auswahlfelder sofort. Jede Spalte sortiert per Klick "
      "auf die Überschrift, große Ergebnisse erscheinen seitenweise. Ein Doppelklick öffnet das lokale Dokument; "
      "fehlt es noch, wird es mit Fortschrittsanzeige geladen und danach aufbewahrt. Das Register „Sitzungen“ listet "
      "Datum, „Beginn“, „Ende“, „Dauer“, „Gremium“, „Ort“ und die Zahl der „Anhänge“; „Suche“ findet auch "
      "Tagesordnungspunkte und Anwesenheiten. Ein Doppelklick oder „Lokale Sitzungsseite öffnen“ zeigt die lokale "
      "Sitzungsseite im Browser: Tagesordnung, Niederschrift, Teilnehmende, Abstimmungen, Befunde und alle "
      "Dokumente; ein Suchfeld filtert die Seite, und PDF-Dateien öffnen sich in einem eigenen, verschiebbaren "
      "PDF-Fenster der Seite. Das Veröffentlichungsdatum einer Sitzung wird nie aus dem Sitzungstag geraten: Es "
      "stammt aus einer Datumsangabe der Sitzungsseite oder aus dem datierten Kopf der Bekanntmachung oder Einladung "
      "(vor der Sitzung, höchstens ein Jahr davor), sonst bleibt es leer.\n"
      "Die Arbeitsliste zeigt Neues: Die Spalte „Arbeitsliste“ nennt »Neu/geändert« für Dokumente, die Sie nie als "
      "gesehen markiert haben oder deren Quelle sich seither geändert hat, »Gemerkt« für Lesezeichen und sonst "
      "»Gesehen«; das Auswahlfeld „Arbeitsliste“ zeigt nur „Neu oder geändert“ oder nur „Gemerkt“. „Merken / "
      "entfernen“ setzt oder löscht ein Lesezeichen, „Als gesehen markieren“ nimmt ein Dokument aus den Neuigkeiten, "
      "bis sich seine Quelle wieder ändert; auch ein Doppelklick markiert es als gesehen. Beides übersteht jeden "
      "Scan. „TOP-Vollständigkeit“ im Register „Sitzungen“ erzeugt für die eingestellten Filter eine "
      "Vollständigkeitsmatrix der Tagesordnungspunkte: je Punkt, ob Vorlage, Niederschrift und Anlagen lokal "
      "vorliegen.",

      "Bebauungspläne, Haushalt / Finanzen und Satzungen\n"
      "Diese drei Register zeigen lokale PDF-Dokumente, die eine regelbasierte Einordnung dem Sachgebiet zugeordnet "
      "hat, mit „Unterart“, „Verfahrensstand“ („Entwurf“, „Beschlossen“ oder „Unklar“), Sitzung und der „Bewertung“ "
      "des Vorgangs. „Zuordnung“ steht zunächst auf „Aktiv“; ausgeblendete Treffer zeigt „Ausgeblendet“. Vor dem "
      "ersten Laden nach jeder Datenbankprüfung ordnet das Programm neue Dokumente im Hintergrund ein. „Zuordnung "
      "bearbeiten“ korrigiert Unterart, Verfahrensstand und Thema oder blendet einen Fehltreffer aus; manuelle "
      "Korrekturen bleiben auch nach späteren Scans erhalten, „Automatik verwenden“ nimmt sie zurück. „Bewertung "
      "anzeigen“ oder ein Doppelklick in eine Bewertungsspalte öffnet die regelbasierte Bewertung; ihre "
      "„Prüfhinweise“ weisen auf Lücken hin und sind keine rechtliche Prüfung. „Bewertungen neu prüfen“ rechnet alle "
      "Bewertungen lokal neu. Im Register „Bebauungspläne“ bündelt eine Akte die Dokumente eines Verfahrens in sechs "
      "Gruppen (Planzeichnung, Begründung, Umwelt und Artenschutz, Beteiligung und Auslegung, Abwägung, Beschluss); "
      "„Im Bestand fehlend“ nennt die fehlenden. „Dokumentenakte“ öffnet die Akte, „Fristenkalender“ die erkannten "
      "Fristen aller Verfahren, „Kartenansicht“ eine lokale Gemeindekarte. „Fassungen vergleichen“ vergleicht genau "
      "zwei mit Strg+Klick gewählte Zeilen absatzweise.",

      "Kredite\n"
      "Das Register „Kredite“ zeigt Kreditzahlen aus Jahresabschlüssen und Wirtschaftsplänen, je Mandant, Jahr und "
      "Wirtschaftseinheit eine Zeile. „Datenart“ trennt »Ist« (Jahresabschluss) und »Plan« (Wirtschaftsplan); beide "
      "werden nie verrechnet. „Bestand Beginn“ und „Bestand Ende“ sind die Kreditschulden zu Jahresbeginn und -ende, "
      "„Neuaufnahme“ neue Kredite, „Tilgung“ die Rückzahlung, „Schuldendienst“ Tilgung plus „Kreditzinsen“, "
      "„Schuldendienstquote“ der Schuldendienst in Prozent der ordentlichen Erträge desselben Dokuments (Spalte "
      "„Ordentliche Erträge“), „Nettoveränderung“ Neuaufnahme minus Tilgung. „Kassenkreditrahmen“ ist eine "
      "genehmigte Obergrenze, kein Nachweis aufgenommener Schulden. „Prüfung“ sagt, wie belastbar die Zahlen sind: "
      "»Hoch«, »Mittel«, »Teilweise« (gelb, wenige Werte erkannt) oder »Konflikt« (rot, Quellen widersprechen sich); "
      "„Hinweise“ nennt Warnzeichen, die Maus über einer Zahl die Belegstellen. Neue Dokumente prüft das Register "
      "beim Laden selbst; „Kreditdaten neu prüfen“ wertet alles erneut aus. „Quelldokument öffnen“ zeigt den "
      "wichtigsten Beleg. „Kreditvorschau öffnen“ rechnet die Tilgung Jahr für Jahr fort, „Szenarien vergleichen“ "
      "setzt Zinsänderung, Sondertilgung und Neuaufnahme dagegen; es bleibt ausdrücklich eine Modellrechnung.",

      "Abstimmungen\n"
      "Das Register „Abstimmungen“ listet die in den lokalen Niederschriften gefundenen Abstimmungen mit „Ja“, "
      "„Nein“, „Enthaltungen“, „Summe“, „Anwesend“, den wegen Befangenheit Ausgeschlossenen („Ausgeschl.“) und den "
      "Stimmberechtigten („Stimmb.“). „Abgleich“ vergleicht die Summe mit den Stimmberechtigten, „Beleg“ zeigt die "
      "Textstelle. „Sicherheit“ nennt die Lesesicherheit: »Hoch«, wenn alle Zahlen ausdrücklich dastehen und zur "
      "Anwesenheit passen; »Mittel«, wenn sie abgeleitet sind (etwa aus »einstimmig«) oder nicht genau aufgehen; "
      "»Niedrig«, wenn Zahlen fehlen oder die Anwesenden übersteigen. Rot hinterlegt sind rechnerisch "
      "widersprüchliche Zeilen. Eine erkannte Abstimmung ist ein Lesevorschlag, kein amtliches Ergebnis. „Prüfung“ "
      "zeigt Ihren Prüfstand: „Offen“, „Bestätigt“, „Korrigiert“ oder „Verworfen“. „Unsichere prüfen“ zeigt offene "
      "Fälle niedriger Sicherheit; „Prüfung bearbeiten“ öffnet einen Dialog mit dem Beleg aus der Niederschrift, in "
      "dem Sie die Zahlen bestätigen, korrigieren oder verwerfen; „Speichern & Nächster“ führt gleich zum nächsten "
      "Fall. Korrigierte Zahlen ersetzen die erkannten, und Entscheidungen überstehen jede Neuauswertung. „Alle "
      "exportieren“ und „Geprüfte exportieren“ schreiben CSV-Dateien. „100er-Stichprobe“ zeigt eine reproduzierbare "
      "Stichprobe von 100 Abstimmungen, „Qualitätsbericht“ ihren Prüfstand und die gemessene Lesequalität. Ein "
      "Doppelklick öffnet die Sitzungsseite an der Abstimmung, „Zugehörigen Beschluss anzeigen“ den verknüpften "
      "Beschluss.",

      "Beschlüsse und logische Widersprüche\n"
      "„Beschlüsse“ zeigt jede Abstimmung als Beschluss mit Beschlusstext und Stimmen: „Automatik“ ist die "
      "Plausibilitätsbewertung (rot »Auffällig«, gelb »Unvollständig« oder »Unsicher«), „Stimmen geprüft“ Ihr "
      "Prüfstand. „Umsetzung bearbeiten“ speichert Status, Frist, Zuständigkeit und Notiz dauerhaft; „Automatik "
      "zurücksetzen“ nimmt das zurück. „Fristen“ ist das Fristencockpit: „Fälligkeit“ wählt „Offen mit Frist“, "
      "„Überfällig“, „Nächste 30 Tage“, „Nächste 90 Tage“, „Später“, „Ohne Frist“, „Frist prüfen“, „Erledigt“ oder "
      "„Alle“; rot ist überfällig, orange heute fällig, hellgelb bald fällig, grün erledigt, rosa ein ungültiges "
      "Datum. „Logische Widersprüche“ listet Befunde der logischen Prüfungen: Stellen, an denen Stimmenzahlen, "
      "Anwesenheit, Daten, Zeiten oder Beträge einander widersprechen. „Schwere“ ist „Fehler“ (rot), „Warnung“ "
      "(gelb) oder „Hinweis“. „Prüfstand“ wählt „Aktiv“ (alle außer Fehlalarmen, voreingestellt), „Offen“, "
      "„Bestätigt“, „Fehlalarm“ oder „Alle“. „Prüfung bearbeiten“ stellt beide Aussagen nebeneinander; „Bestätigt“ "
      "färbt die Zeile grün, „Fehlalarm“ grau und blendet sie unter „Aktiv“ aus. „Statistik öffnen“ zählt nach "
      "Regel, Mandant, Gremium und Jahr. Ein Befund sagt nur, dass zwei Angaben nicht zusammenpassen, nicht welche "
      "stimmt. Die Erkennung ist ein Prüfhinweis, keine rechtliche oder inhaltliche Tatsachenfeststellung.",

      "Teilnahme und Fehltermine\n"
      "„Teilnahme“ zählt aus den Anwesenheitslisten, wie oft eine Person an den Sitzungen eines Gremiums "
      "teilgenommen hat, je Person, Gremium, „Gremienart“ und „Rolle“. „Erwartet“ sind besuchte und entschuldigte "
      "Sitzungen und bei Mitgliedern alle Sitzungen des Gremiums während der Mitgliedschaft; „Fehltermine“ ist "
      "Erwartet minus „Teilnahmen“, entschuldigt oder ohne Vermerk; „Quote“ sind die Teilnahmen in Prozent des "
      "Erwarteten. Ein Doppelklick öffnet die Teilnahmeübersicht der Person mit jeder Sitzung und dem Vermerk "
      "»Teilgenommen«, »Entschuldigt« oder »Nicht als entschuldigt vermerkt«. Die Rolle wird aus Gruppenüberschrift "
      "und Einzelzeile der Liste abgeleitet, denn »Stimmberechtigte Mitglieder« ist keine einheitliche "
      "Personengruppe: Darunter stehen je nach Gremium gewählte Vertreter, bürgerliche Mitglieder, Stellvertreter, "
      "der Bürgermeister, manchmal Gäste, und Rollen wechseln über die Jahre. Gezählt werden nur stimmige "
      "Zuordnungen; unklare Zeilen stehen im Register „Datenqualität“. Eine niedrige Quote ist kein Urteil über eine "
      "Person: Fehlende Listen oder Lesefehler senken sie ebenso.",

      "Wahlperioden und Mandatshistorie\n"
      "„Wahlperioden“ zeigt je Person, Gremium und Rolle die Mitgliedschaften in den Wahlperioden 2003-2008 bis "
      "2023-2028. Hat eine Zeile mehrere Abschnitte, wählt „Zeitraum / Mitgliedschaft“ einen davon; ein Doppelklick "
      "öffnet die lokale Sitzungsliste des Gremiums für diesen Zeitraum. „Grafik exportieren“ speichert die "
      "Zeitleiste der gezeigten Seite als SVG, PNG, JPG oder BMP; ein weißer Kreis markiert historisch belegte "
      "Abschnitte. Strg+C legt hier die Zeitleiste der markierten Zeilen (ohne Markierung: aller Zeilen der Seite) "
      "als SVG in die Zwischenablage, genau wie „Grafik exportieren“ sie als SVG-Datei schreibt; als Text kopiert "
      "die Zeilen hier der Punkt „" +
          QString(COPY_ROWS_AS_TEXT_MENU_ENTRY) +
          "“ des Tabellenmenüs. „Mandatshistorie“ listet jeden gespeicherten Mitgliedschaftseintrag; „Datenquelle“ "
          "trennt „Aktuelle Personenseite“ und „Historische Wahlperiodenseite“. Beide Register nennen in einer Zeile "
          "die Abdeckung: je Wahlperiode die gefundenen Personen mit Mandaten und die schon abgerufenen Profile. "
          "Ältere Perioden füllt der historische Abruf: „Historische Daten abrufen“ holt die Mandatsträgerseiten der "
          "gewählten „Wahlperiode“ oder aller Perioden; die Abdeckung zeigt das Ergebnis nach dem Ende des Laufs.",

      "Personenprüfung\n"
      "„Personenprüfung“ listet Fälle, die ein Mensch entscheiden sollte: „Mögliche Dublette“ (zwei Personennummern "
      "mit ähnlichem Namen), „Namensvariante“ (eine Person in mehreren Schreibweisen) und „Amtswechsel“ (dieselbe "
      "Person mit wechselnder Funktion). Jede Zeile stellt „Name A“ und „Name B“ mit „Ähnlichkeit“ und „Begründung“ "
      "gegenüber. Sie entscheiden mit „Gleiche Person“, „Getrennte Personen“ oder „Amtswechsel geprüft“; "
      "„Entscheidung zurücksetzen“ nimmt das zurück, „Quelle A“ und „Quelle B“ öffnen die Quellseiten. Es wird "
      "nichts automatisch zusammengeführt: Die Entscheidung wird gespeichert und in der Spalte „Entscheidung“ "
      "gezeigt, an anderen Registern ändert sie nichts. Der Filter „Prüffall“ mit „Amtswechsel“ zeigt nur "
      "Amtswechsel innerhalb derselben Person. Die Fälle werden bei jedem Laden aus allen Personen neu berechnet.",

      "Datenqualität\n"
      "„Datenqualität“ listet Anwesenheits- und Abwesenheitseinträge, deren Rolle unklar ist. „Ohne Zuordnung“ "
      "heißt: Aus Gruppenüberschrift und Einzelzeile ergibt sich keine eindeutige Rolle. „Widerspruch“ heißt: Die "
      "Angaben schließen sich aus, etwa ein Gast unter »Stimmberechtigte Mitglieder«. „Quellgruppe“ und „Quellrolle“ "
      "zeigen, was im Portal steht, „Abgeleitete Rolle“, was das Programm daraus macht, „Begründung“, warum der "
      "Eintrag auffällt. „Priorität“ gibt eine Arbeitsreihenfolge vor: „Hoch“ für Widersprüche, „Mittel“ für "
      "ungeklärte Einträge der letzten zwei Jahre, „Niedrig“ für ältere; „Auswirkung“ nennt den Grund. Ein "
      "Doppelklick öffnet die Sitzungsseite mit der Anwesenheitsliste. Die Einstufung ist eine Arbeitsreihenfolge, "
      "keine Bewertung einer Person.",

      "Sitzungszeiten und Ranglisten\n"
      "„Sitzungszeiten“ zeigt je Sitzung „Beginn“, „Ende“ und „Dauer“ aus Sitzungsseite, Niederschrift oder "
      "Einladung; „Quelle der Zeit“ nennt die Fundstelle, „Prüfung“ markiert Sitzungen über sechs Stunden. Die Zeile "
      "über der Tabelle fasst die Auswahl zusammen: Sitzungen, Durchschnitt, Median, längste Dauer, fehlende Zeiten. "
      "Mit „Wahlperiode“ fassen Sie die Perioden 2003-2008 bis 2023-2028 einzeln zusammen. „Ranglisten“ ordnet "
      "dieselben Kombinationen wie „Teilnahme“ nach der unter „Rangliste“ gewählten Rangliste: „Häufigste "
      "Teilnahme“, „Längste Dauer“ (Jahre zwischen erster und letzter Teilnahme) oder „Geringste Fehlrate“ (höchste "
      "Quote zuerst). Die geringste Fehlrate wird erst ab zehn erwarteten Sitzungen gewertet, damit zwei zufällig "
      "besuchte Sitzungen keine Spitzenquote ergeben. „Rang“ zählt in der gezeigten Sortierung. Ein Doppelklick "
      "öffnet die Teilnahmeübersicht für die Wahlperiode dieses Registers. Ranglisten zählen nur, was die Listen "
      "hergeben.",

      "Mandatsträger, Gremien und Links\n"
      "„Mandatsträger“ listet die Personen der Mandatsträgerseiten mit ihrer neuesten Mitgliedschaft; eine Person "
      "erscheint nur mit gespeicherter Mitgliedschaft. „Namen aufklappen“ zeigt weitere Namensformen als eigene "
      "Zeilen, „Mandat / Mitgliedschaft“ die übrigen Mandate. Sortiert wird nach dem Nachnamen ohne Titel. Findet "
      "eine gewählte Wahlperiode niemanden, weil ihre historischen Seiten noch nicht abgerufen sind, sagt das die "
      "Zeile über der Tabelle; „Historische Daten abrufen“ ergänzt ältere Perioden. Ein Doppelklick öffnet die "
      "Quellseite. „Gremien“ listet jedes Gremium je Mandant mit Zahl der Sitzungen, erster und letzter Sitzung; ein "
      "Doppelklick erzeugt seine lokale Sitzungsliste. „Links“ zeigt unter „Quelle“ mit „external“ die externen "
      "Links der Portalseiten oder mit „checks“ die geprüften Adressen mit Ergebnis; „Filter“ grenzt nach Linkart "
      "oder Prüfergebnis ein, etwa „problematic“ für fehlende und fehlerhafte Adressen. Ein Doppelklick öffnet die "
      "Adresse. Alle Spalten aller Register sind sortierbar.",

      "Tabellenansicht\n"
      "Über jeder Tabelle stehen „Einträge je Seite“ (100 bis 5000), „Zurück“, „Weiter“ und „Suchen“ mit einer Zeile "
      "wie »Einträge 201-400 von 450 Einträgen«. Geladen wird nur eine Seite; ab 2000 Einträgen je Seite wird die "
      "Tabelle spürbar langsamer. Ein Klick auf eine Überschrift sortiert, ein zweiter kehrt die Richtung um; Zahlen "
      "stehen rechtsbündig, und die Maus über einer Überschrift erklärt die Spalte. Ein Rechtsklick auf eine "
      "Überschrift öffnet das Tabellenmenü: „Spalten optimal auf Tabellenbreite verteilen“ passt die Breiten an und "
      "schaltet den Umbruch ein; „Spalten ein- oder ausblenden“ blendet Spalten aus (eine bleibt immer); „Umbruch“ "
      "zeigt lange Inhalte auf bis zu drei Zeilen; „Sichtbare Tabelle exportieren“ speichert die gezeigte Seite mit "
      "den sichtbaren Spalten in acht Formaten, von HTML und Textdatei über CSV, JSON und XML bis ODS und "
      "Excel-kompatiblem XLS, unter reports/table_exports; „" +
          QString(COPY_ROWS_MENU_ENTRY) +
          "“ legt die markierten Zeilen tabulatorgetrennt in die Zwischenablage; „Auf Anfangseinstellung "
          "zurücksetzen“ stellt alles wieder her. Mehrere Zeilen markieren Sie mit Strg+Klick.",

      "Registerleiste\n"
      "Die Registerleiste bricht bei schmalen Fenstern in mehrere Reihen um. Zahlen in Klammern nennen die Einträge "
      "im aktuellen Filter, etwa »Abstimmungen (12.345)«. Grau und gesperrt sind die zehn Auswertungsregister, "
      "solange der nötige lokale Dokumentbestand fehlt; ihr Hinweis nennt den Grund. Ein Rechtsklick auf die Leiste "
      "zeigt eine Auswahlliste aller Register zum Ein- und Ausblenden; mindestens eines bleibt sichtbar. Unter "
      "„Tabprofil“ schalten „Alle Register“ und drei vorbereitete Profile („Recherche“, „Sitzungen“, "
      "„Datenqualität“) Gruppen von Registern um; „Aktuelle Auswahl als eigenes Profil speichern“ und „Eigenes "
      "Profil laden“ verwalten ein eigenes Profil. Die Auswahl bleibt über den Neustart erhalten. Im Register "
      "„Berichte“ speichern Sie Berichtsprofile: „Profilname“, „Berichtstyp“ („Jahresbericht Finanzen“ oder "
      "„Jahresbericht Teilnahme“), „Mandant“ und „Jahr“, gesichert mit „Profil speichern“. „Bericht erzeugen“ "
      "schreibt aus dem gespeicherten Profil einen sortierbaren HTML-Jahresbericht des aktuellen Datenstands und "
      "öffnet ihn; „Profil löschen“ lässt erzeugte Berichte bestehen.",

      "PDF-Texte prüfen / fortsetzen\n"
      "Text aus PDF-Dateien behält die Zeilenumbrüche der Druckseite; am Zeilenende getrennte Wörter kommen in zwei "
      "Teilen an (»Verwaltungs-« und »ausschuss«), und Suche und Auswertungen übersehen sie. „PDF-Texte prüfen / "
      "fortsetzen“ verbindet die Teile, wenn das deutsche Wörterbuch oder eine Zerlegung in bekannte Wortteile das "
      "Wort bestätigt. Quellenprofile passen die Regeln an den Ersteller eines PDFs an, etwa an eingescannte "
      "Dokumente. Ein Bindestrich vor einem Großbuchstaben bleibt stehen, nur der Zeilenumbruch entfällt; "
      "Unentscheidbares bleibt unverändert. Der Lauf darf abgebrochen werden und setzt beim nächsten Start fort; mit "
      "derselben Wörterbuch- und Profilversion geprüfte PDFs werden übersprungen. Danach werden Abstimmungen, "
      "Fristen und logische Befunde aktualisiert. Dauerhafte Ausnahmen (ein Wort immer getrennt lassen oder doch "
      "verbinden) setzen Sie in den internen Prüftabellen, die auch eine Rücknahme erlauben; diese öffnet der Befehl "
      "ratssonde-cli internal-reports im Browser, nicht dieses Fenster.",

      "Erstdaten abrufen / fortsetzen\n"
      "Eine neue Datenbank ist leer. „Erstdaten abrufen / fortsetzen“ im Register „Update / Scan“ startet den "
      "Erstabruf im Scan-Manager ratssonde-cli; seine Ausgaben erscheinen im Protokollbereich darunter. Diese "
      "Fassung liefert keine Liste der Sitzungsadressen mit, da das Portal beim Bau nicht erreichbar war: Der "
      "Erstabruf meldet das und liest die Sitzungen über den Sitzungskalender des Portals ein, wie der Tiefenscan. "
      "Ein unterbrochener Erstabruf lässt sich mit derselben Schaltfläche fortsetzen; bereits gespeicherte Sitzungen "
      "bleiben erhalten. Wie viele PDFs lokal gespeichert werden, bestimmt der Kasten „Lokaler Dokumentbestand“: "
      "„Alle Mandanten vollständig speichern“, „Nur ausgewählte Mandanten vollständig speichern“ (die rechts "
      "markierten, mit geschätztem Speicherbedarf) oder „Dokumente erst beim Ansehen laden“, womit ein Projekt ohne "
      "Datenbank beginnt. „Auswahl speichern“ übernimmt die Wahl für künftige Scans, „Markierte jetzt laden“ und "
      "„Alle jetzt laden“ holen fehlende PDFs sofort. Sitzungen, die keinen Mandanten nennen, stehen dort wie im "
      "Register „Gremien“ als »Ohne Mandant«. Die zehn Auswertungsregister (die drei Sachregister, Kredite, "
      "Abstimmungen, Beschlüsse, Fristen, Widersprüche, Datenqualität, Sitzungszeiten) lesen die Texte der Dokumente "
      "und bleiben ohne vollständigen Bestand des gewählten Mandanten gesperrt, mit Begründung. „Sicherung "
      "erstellen“ kopiert wahlweise Datenbank (auf Konsistenz geprüft), PDF-Dokumente und Einstellungen in einen "
      "neuen Sicherungsordner; „Sicherung wiederherstellen“ prüft eine Sicherung, legt vor dem Ersetzen der "
      "Datenbank eine Sicherheitskopie unter backup an und ergänzt Dokumente, ohne welche zu löschen. Während eines "
      "Abrufs ist beides gesperrt.",

      "Vorscan\n"
      "„Vorscan jetzt starten“ liest den Sitzungskalender vom laufenden Monat bis zum Ende des nächsten Jahres und "
      "lädt bekannte und neu veröffentlichte künftige Sitzungen mit Tagesordnung und Dokumenten; danach laufen die "
      "logischen Prüfungen. So erscheinen Einladungen und Vorlagen bald nach ihrer Veröffentlichung. Nach dem "
      "Programmstart läuft dieser Scan höchstens einmal pro Kalendertag verborgen im Hintergrund: etwa fünf Sekunden "
      "nach dem Start, sobald keine Datenbankprüfung und kein anderer Abruf läuft, mit dem Umfang des Kastens "
      "„Lokaler Dokumentbestand“; ein gescheiterter wird stündlich erneut versucht. Solange das Projekt noch "
      "keinen abgeschlossenen Erstabruf (oder Tiefenscan) hat, wartet er darauf, und das Band oben bittet um den "
      "Erstabruf. Er erscheint im Kasten „Scanfortschritt“ als »Automatischer täglicher Vorscan«.",

      "Nachscan jetzt starten\n"
      "„Nachscan jetzt starten“ liest zuerst die Kalender vom laufenden Monat bis zum Ende des nächsten Jahres wie "
      "der Vorscan und danach die bekannten Sitzungen der letzten acht Wochen erneut, denn Niederschriften, "
      "Abstimmungsergebnisse und Nachträge erscheinen oft erst Wochen nach der Sitzung. Geänderte Dokumente werden "
      "neu gespeichert, verschwundene als entfernt markiert; beides zeigt das Register „Änderungen“. Nach mehr als "
      "sieben Tagen ohne erfolgreichen Datenabruf mahnt das Band oben mit »WICHTIG« einen Nachscan an.",

      "Tiefenscan starten\n"
      "Der Tiefenscan liest den gewählten Jahresbereich vollständig: Sitzungskalender mit allen Sitzungen, dann die "
      "öffentlichen Seiten des Portals, bis keine neuen Links mehr auftauchen, die Mandatsträgerseiten aller "
      "Wahlperioden und, mit „ungeprüfte Links mitprüfen“, alle noch ungeprüften Links. Im Kasten "
      "„Tiefenscan-Einstellungen“ gilt für „Jahre“ etwa 2024 oder 2019:2021; auto bedeutet 2003 bis zum folgenden "
      "Kalenderjahr. „Pause je Abruf“ (mindestens 0.1 Sekunden) schont das Portal. Gespeicherte Daten bleiben "
      "erhalten. Ein Tiefenscan kann Stunden dauern und lässt sich stoppen und später fortsetzen.",

      "Vollscan Sitzungen und Vollständigkeitsbericht\n"
      "„Vollscan Sitzungen“ liest nach einer Rückfrage alle bekannten vergangenen Sitzungen neu und prüft, ob jede "
      "verlinkte Datei lokal vorliegt; die Spalten „Vollständig geprüft“ und „Dokumentbestand“ im Register "
      "„Sitzungen“ zeigen das Ergebnis. Danach liegen die Berichte unter reports/completeness, und die Abstimmungen "
      "werden neu ausgewertet. „Vollständigkeitsbericht öffnen“ zeigt den Bericht je Sitzung, „Übersicht öffnen“ die "
      "Vollständigkeit nach Jahr, Mandant und Gremium, „Änderungen öffnen“ den Vergleich mit dem Schnappschuss des "
      "vorigen Vollscans. Die Scananzeige zeigt Fortschritt, Restzeit und Ende und bleibt nach dem Lauf stehen; nach "
      "Läufen ab einer Minute erscheint unten rechts eine kurze Benachrichtigung.",

      "Prozess stoppen und Neustart\n"
      "Abrufe laufen einzeln im Scan-Manager. „Prozess stoppen“ beendet den gesamten Prozessbaum des Abrufs; die "
      "Scananzeige meldet »abgebrochen«. Das gilt auch für einen Abruf, den ein früheres Fenster gestartet hat und "
      "den die Scananzeige weiter verfolgt; solange er läuft, startet dieses Fenster keinen weiteren Abruf. Ein "
      "späterer Start setzt mit den bereits gespeicherten Daten fort, denn "
      "jede Sitzung wird als Ganzes gespeichert. Im Register „Protokoll“ kann ein gestoppter Lauf als „running“ "
      "stehen bleiben, bis ein späterer Lauf ihn als „stopped“ schließt. Schließen Sie das Fenster während eines "
      "Abrufs, beendet „Ja“ den Abruf, „Nein“ lässt ihn im Hintergrund weiterlaufen und „Abbrechen“ lässt das "
      "Fenster offen.",

      "Automatische Daten-Updates\n"
      "Solange das Programm offen ist, startet es den täglichen Vorscan selbst. Außerhalb des Programms sorgt ein "
      "Eintrag in der crontab des Benutzers für die Wartung (Programm crontab aus dem Paket cron; fehlt es, sagt der "
      "Kasten, was zu installieren ist): Stündlich startet er eine kurze Prüfung des Scan-Managers für diesen "
      "Projektordner, die höchstens einmal am Tag etwas tut und dabei selbst entscheidet, was fällig ist: alle 3 Tage "
      "ein Nachscan der letzten 8 Wochen, alle 3 Wochen ein größerer Lauf, alle 3 Monate eine Linkprüfung. War der "
      "Rechner am fälligen Tag aus oder lief gerade ein anderer Abruf, holt die nächste Prüfung es nach. Die erste "
      "Prüfung richtet sich nach den Läufen, die die Datenbank schon kennt: Nach einem Erstabruf oder Tiefenscan "
      "kommt der größere Lauf erst drei Wochen danach, die Linkprüfung drei Monate nach der letzten. Fehlt der "
      "Projektordner (gelöscht, Laufwerk nicht eingehängt), legt die Prüfung nichts an. Was sie ausgibt, steht in "
      "logs/scheduled-maintenance.log im Projektordner. Der Kasten „Automatische Daten-Updates“ zeigt für den "
      "gerade geöffneten Projektordner, ob der Eintrag eingerichtet ist, und nennt dann die nächsten Termine; läuft "
      "der cron-Dienst nicht, sagt er es und wie er zu starten ist (sudo service cron start). Ein Eintrag, dessen "
      "Programm fehlt oder nicht dieser Scan-Manager ist, gilt als nicht eingerichtet. „Update dem Aufgabenplaner "
      "hinzufügen“ legt das mitgelieferte Skript install_quorvia_scheduled_task.sh in den Projektordner, wenn es "
      "dort fehlt, richtet mit ihm den Eintrag ein und nennt die Uhrzeit der ersten Prüfung; den Eintrag eines "
      "anderen Ordners stellt es nach Rückfrage auf diesen um, denn es gibt nur einen. Der Eintrag besteht aus einer "
      "Kommentarzeile, die mit "
      "# \\KelsandSoftware\\Quorvia Wartungsplan 3T-3W-3M; Projektordner: beginnt, und der Zeile direkt danach; "
      "andere Zeilen der crontab bleiben unberührt. Eine Schaltfläche zum Entfernen gibt es nicht; der Befehl, der "
      "genau diese zwei Zeilen entfernt, steht in der README im Abschnitt über automatische Daten-Updates. Das Band "
      "oben zeigt, wie alt "
      "der letzte erfolgreiche Datenabruf ist.",

      "Software-Updates und 60-Tage-Frist\n"
      "Höchstens einmal am Tag liest das Programm die Versionsdatei update.json der Produktseite; aus der Datenbank "
      "wird dabei nichts gesendet. Nennt sie eine neuere Version, darf diese Fassung noch 60 Tage genutzt werden "
      "(oder so lange, wie die Datei angibt); ein gelbes Band zeigt die verbleibenden Tage. Danach wird gesperrt: "
      "Ein Dialog lässt nur, die Update-Seite zu öffnen oder das Programm zu beenden. Ist die Seite nicht "
      "erreichbar, wird nicht gesperrt. In dieser Fassung ist die Adresse ein Platzhalter "
      "(https://quorvia.invalid/update.json), der nie erreichbar ist: Keine Prüfung gelingt, jeder Versuch steht nur "
      "als »Software-Update-Pruefung nicht moeglich: …« in startup.log (im Ordner logs neben dem Programm), kein "
      "Band erscheint, und das Programm sperrt sich nie.",

      "Protokolle, Änderungen und Diagnose\n"
      "Das Register „Protokoll“ listet jeden Lauf mit „Beginn“, „Ende“, „Dauer“, „Art“, „Status“ und "
      "„Ergebnisnotiz“; ein Doppelklick öffnet seine Detailseite mit den Änderungen, die er fand. „Änderungen“ "
      "listet jede erkannte Änderung, etwa „Dokument hinzugefügt“ oder „Dokumentinhalt geändert“; ein Doppelklick "
      "öffnet die Sitzungsseite beim Dokument oder, ohne Sitzung, eine Detailseite. Bei einem Fehler bleiben die "
      "bereits gespeicherten Daten erhalten; derselbe Lauf kann erneut gestartet werden. Zur Diagnose: Der "
      "Protokollbereich im Register „Update / Scan“ zeigt die Ausgaben jedes Laufs und jede Fehlermeldung; Fehler "
      "stehen auch als »Fehler Titel: Meldung« in der Statuszeile. Jeder Lauf des Scan-Managers schreibt ein "
      "Laufprotokoll in den Ordner logs des Projekts.",
  };
  // The separator goes only between entries, so 25 sections get 24 empty lines and the text
  // neither starts nor ends with one; a section that ended in its own "\n" would widen the gap
  // after it. The comma after the last section adds no empty entry, so a new section can be
  // appended in the same form as the others. Order in the list is order in the text, as nothing
  // sorts or numbers the sections.
  return sections.join("\n\n");
}

}  // namespace quorvia::desktop
