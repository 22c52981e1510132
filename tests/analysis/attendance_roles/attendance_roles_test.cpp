// Derived roles of attendance and absence entries.
#include "analysis/attendance_roles/attendance_roles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvia::analysis {
namespace {

// Several rows contain more than one known word, so they pin the order of the checks.
// "Amtsausschuss" also ends in "ausschuss" but must not fall to the general "Ausschuss", and
// "Hauptausschuss" with the group "Gemeindevertreter" gives "Gemeindevertretung", so the
// representation words outrank the committee word too.
TEST(OrganType, FirstMatchingWordDecides) {
  struct Case {
    std::string committee, group, expected;
  };
  // Besides precedence the rows cover input handling: a doubled blank, capitals throughout, an
  // organ named by the group alone, and two empty texts, which give "Sonstiges Gremium" and not an
  // empty string.
  const std::vector<Case> cases = {
      {"Amtsausschuss Ostrel-Land", "", "Amtsausschuss"},
      {"Stadtvertretung Brandel", "", "Stadtvertretung"},
      {"", "Stadtvertreter", "Stadtvertretung"},
      {"Gemeindeversammlung Kleindorf", "", "Gemeindeversammlung"},
      {"Gemeindevertretung  Kleindorf", "", "Gemeindevertretung"},
      {"Zweckverband Wasser", "", "Zweckverband"},
      {"Verbandsversammlung", "", "Zweckverband"},
      {"Seniorenbeirat", "", "Beirat"},
      {"Finanzausschuss", "Stimmberechtigte Mitglieder", "Ausschuss"},
      {"Hauptausschuss", "Gemeindevertreter", "Gemeindevertretung"},  // group heading joins the text
      {"Arbeitsgruppe Schule", "", "Sonstiges Gremium"},
      {"", "", "Sonstiges Gremium"},
      {"AMTSAUSSCHUSS", "", "Amtsausschuss"},
  };
  // These rows have no name, so committee and group are printed to identify a failing one.
  for (const auto& c : cases) EXPECT_EQ(infer_organ_type(c.committee, c.group), c.expected) << c.committee << c.group;
}

// One row of the rule table: its name, the five varied inputs, then the three expected results.
// Rows are filled by position and each field is a string, so two swapped values still compile and
// only show up as a failing or misleading case.
struct RoleCase {
  std::string name;
  std::string group, collaboration, committee, membership, function;
  std::string role, voting, status;
};

// Pins which hint wins when the texts disagree. A guest under the voting heading stays "Gast" but
// is marked "contradiction"; under "Nicht stimmberechtigte Mitglieder" the same guest is "clean",
// although that heading contains the voting word as well. A minute-taker counts as "Verwaltung"
// only when no membership is given; with "Mitglied" beside it the membership wins.
TEST(AttendanceRoleClassification, RuleTable) {
  // Some neighbouring rows differ by one detail on purpose. "Stellvertretender Bürgermeister" is a
  // mayor while a bare "Stellvertreterin" is a deputy member, so the mayor word must win over the
  // deputy word. "Unassigned" appears with two roles: "Ohne Zuordnung" when the entry gives
  // nothing, "Nicht eindeutig" when it has texts from which no role follows.
  const std::vector<RoleCase> cases = {
      {"nothing known", "", "", "Finanzausschuss", "", "", "Ohne Zuordnung", "Unklar", "unassigned"},
      {"guest under voting heading", "Stimmberechtigte Mitglieder", "Gast", "Finanzausschuss", "", "", "Gast", "Nein",
       "contradiction"},
      {"guest under non-voting heading", "Nicht stimmberechtigte Mitglieder", "Gast", "Finanzausschuss", "", "", "Gast",
       "Nein", "clean"},
      {"guests heading", "Gäste", "", "Finanzausschuss", "", "", "Gast", "Nein", "clean"},
      {"administration anywhere", "Von der Verwaltung", "", "Finanzausschuss", "Mitglied", "", "Verwaltung", "Nein",
       "clean"},
      {"administration under voting heading", "Stimmberechtigte Mitglieder", "", "Finanzausschuss", "",
       "Verwaltung", "Verwaltung", "Nein", "contradiction"},
      {"minute-taker who is a member", "Stimmberechtigte Mitglieder", "Mitglied", "Finanzausschuss", "",
       "Protokollführer", "Mitglied", "Laut Quelle", "clean"},
      {"minute-taker alone", "", "", "Finanzausschuss", "", "Protokollführerin", "Verwaltung", "Nein", "clean"},
      {"advisory board member in a board", "Mitglieder", "Beiratsmitglied", "Seniorenbeirat", "", "", "Beiratsmitglied",
       "Im Beirat", "clean"},
      {"advisory board member elsewhere", "", "Beirätin", "Finanzausschuss", "", "", "Beiratsmitglied",
       "Organabhängig", "clean"},
      {"citizen member", "", "Bürgerliches Mitglied", "Bauausschuss", "", "", "Bürgerliches Mitglied",
       "Ja, im Gremium", "clean"},
      {"elected town representative", "", "Stadtvertreter", "Stadtvertretung", "", "", "Gewählte Stadtvertretung",
       "Ja", "clean"},
      {"elected municipal representative", "Gemeindevertreter", "", "Gemeindevertretung", "", "",
       "Gewählte Gemeindevertretung", "Ja", "clean"},
      {"deputy mayor counts as mayor", "", "Stellvertretender Bürgermeister", "Hauptausschuss", "", "",
       "Bürgermeister/in", "Organabhängig", "clean"},
      {"deputy", "", "Stellvertreterin", "Hauptausschuss", "", "", "Stellvertretendes Mitglied", "Bei Vertretung",
       "clean"},
      {"association head", "", "Verbandsvorsteher", "Zweckverband Wasser", "", "", "Verbandsvertretung",
       "Organabhängig", "clean"},
      {"voting heading alone", "Stimmberechtigte Mitglieder", "", "Finanzausschuss", "", "", "Mitglied",
       "Laut Quelle", "clean"},
      {"committee name alone says nothing about the role", "Mitglieder", "", "Seniorenbeirat", "", "", "Mitglied",
       "Laut Quelle", "clean"},
      {"membership column", "", "", "Finanzausschuss", "Vorsitzender Mitglied", "", "Mitglied", "Laut Quelle",
       "clean"},
      {"further attendees", "Zusätzlich anwesend", "", "Finanzausschuss", "", "", "Weitere anwesende Person", "Nein",
       "clean"},
      {"representatives of the villages", "Von den Landgemeinden", "", "Amtsausschuss", "", "",
       "Organisationsvertretung", "Organabhängig", "clean"},
      {"company in the evidence", "", "Sachkundige", "Werkausschuss", "", "Stadtwerke GmbH",
       "Organisationsvertretung", "Organabhängig", "clean"},
      {"nothing derivable", "Anwesend", "Sachkundige Einwohnerin", "Finanzausschuss", "", "", "Nicht eindeutig",
       "Unklar", "unassigned"},
  };
  for (const auto& c : cases) {
    // The fourth argument is the same "Gemeinde" for each row, so this table shows nothing about
    // its influence on the result.
    const auto result =
        classify_attendance_role(c.group, c.collaboration, c.committee, "Gemeinde", c.membership, c.function);
    EXPECT_EQ(result.role, c.role) << c.name;
    EXPECT_EQ(result.voting_status, c.voting) << c.name;
    EXPECT_EQ(result.quality_status, c.status) << c.name;
    // The organ type must equal what infer_organ_type gives for committee and group alone;
    // collaboration, membership and function must not shift it.
    EXPECT_EQ(result.organ_type, infer_organ_type(c.committee, c.group)) << c.name;
    // Comparing the two truth values checks both directions: a clean result carries no reason, and
    // any other status must explain itself. Absence entries do not follow this rule, as the test
    // for them shows.
    EXPECT_EQ(result.quality_reason.empty(), c.status == "clean") << c.name;
  }
}

// The reason texts are compared word for word, so a change of wording in the classifier has to be
// repeated here. The calls with three arguments also rely on the defaults of the remaining
// parameters.
TEST(AttendanceRoleClassification, ReasonsAndRecordShape) {
  // An empty group gets its own reason; the last of the three reasons applies when a group is
  // present but neither it nor the row yields a role.
  EXPECT_EQ(classify_attendance_role("", "", "Finanzausschuss").quality_reason,
            "In der Quelle fehlt die Anwesenheitsgruppe.");
  EXPECT_EQ(classify_attendance_role("Stimmberechtigte Mitglieder", "Gast", "").quality_reason,
            "Die Tabellenüberschrift nennt stimmberechtigte Mitglieder, die Einzelzeile aber Gast oder Verwaltung.");
  EXPECT_EQ(classify_attendance_role("Anwesend", "Einwohner", "").quality_reason,
            "Aus Gruppe und Einzelzeile lässt sich keine eindeutige Rolle ableiten.");

  const auto role = classify_attendance_role("Gäste", "", "Seniorenbeirat");
  // A list of pairs and not a map, so the order of the fields is part of what is checked.
  const std::vector<std::pair<std::string, std::string>> expected = {{"organ_type", "Beirat"},
                                                                      {"role", "Gast"},
                                                                      {"voting_status", "Nein"},
                                                                      {"quality_status", "clean"},
                                                                      {"quality_reason", ""}};
  EXPECT_EQ(role.as_dict(), expected);

  EXPECT_EQ(quality_label("clean"), "Stimmige Zuordnung");
  EXPECT_EQ(quality_label("unassigned"), "Ohne Zuordnung");
  EXPECT_EQ(quality_label("contradiction"), "Widerspruch");
  // An unknown status gives an empty label and no error.
  EXPECT_EQ(quality_label("other"), "");
}

// Being on the absence list is itself taken as proof that the person was expected, so an entry
// without a derivable role becomes "Erwartetes Mitglied".
TEST(AbsenceRoleClassification, NeverUnassigned) {
  // The same empty group makes an attendance entry "unassigned". Here the status is "clean" and a
  // reason is still filled in, so code reading these records must not take a non-empty reason for
  // a problem.
  EXPECT_EQ(classify_absence_role("", "Gemeindevertretung Kleindorf"),
            (AttendanceRole{"Gemeindevertretung", "Erwartetes Mitglied", "Nicht anwesend", "clean",
                            "Die Abwesenheitsliste belegt die erwartete Teilnahme; eine eigene Rollenangabe fehlt in "
                            "der Quelle."}));
  EXPECT_EQ(classify_absence_role("Anwesend", "Finanzausschuss", "Gemeinde", "").role, "Erwartetes Mitglied");
  // A derivable role is kept as it is.
  EXPECT_EQ(classify_absence_role("Gemeindevertreter", "Gemeindevertretung").role, "Gewählte Gemeindevertretung");
  // The abbreviated "stellv." and the feminine form still lead to the mayor's role, in line with
  // the deputy mayor in the attendance table.
  EXPECT_EQ(classify_absence_role("", "Hauptausschuss", "", "stellv. Bürgermeisterin").role, "Bürgermeister/in");
  // The fallback replaces only a missing role. A conflict between heading and entry is still
  // reported as a contradiction.
  EXPECT_EQ(classify_absence_role("Stimmberechtigte Mitglieder", "", "", "Gast").quality_status, "contradiction");
}

}  // namespace
}  // namespace quorvia::analysis
