// Role derivation for attendance and absence entries. The portal's attendance tabs
// mix headings, kinds of collaboration and free-text functions; these rules turn
// them into one role per entry and flag entries whose columns contradict or say nothing.
#include "analysis/attendance_roles/attendance_roles.h"

#include <initializer_list>

#include "portal/common/text.h"

namespace quorvia::analysis {

namespace {

// Searches folded text for word stems, so case and spacing in the source do not matter, while the
// stems in the rules must themselves be written in folded form. classify_attendance_role keeps the
// heading (group) apart from the entry's own columns (evidence), looks for a clash between the
// two, then walks an ordered list of rules in which the first hit decides. infer_organ_type
// supplies the body for the result. classify_absence_role runs the same rules and turns an
// undecided outcome into an expected member.
std::string fold(std::string_view value) { return text::normalize_space(text::casefold(value)); }

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (contains(haystack, needle)) return true;
  }
  return false;
}

bool only_blanks(std::string_view value) { return value.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

std::vector<std::pair<std::string, std::string>> AttendanceRole::as_dict() const {
  return {{"organ_type", organ_type},
          {"role", role},
          {"voting_status", voting_status},
          {"quality_status", quality_status},
          {"quality_reason", quality_reason}};
}

std::string_view quality_label(std::string_view quality_status) {
  for (const auto& [status, label] : QUALITY_LABELS) {
    if (status == quality_status) return label;
  }
  return {};
}

// The first stem found wins, so narrow names come before broad ones: "Amtsausschuss" also contains
// "ausschuss" and would end as a plain "Ausschuss" if that test came first. The blank between the
// two parts stops a stem from matching across their border.
std::string infer_organ_type(std::string_view committee, std::string_view group_name) {
  const std::string joined = fold(committee) + " " + fold(group_name);
  if (contains(joined, "amtsausschuss")) return "Amtsausschuss";
  if (contains(joined, "stadtvertret")) return "Stadtvertretung";
  if (contains(joined, "gemeindeversammlung")) return "Gemeindeversammlung";
  if (contains(joined, "gemeindevertret")) return "Gemeindevertretung";
  if (contains_any(joined, {"zweckverband", "verbandsversammlung"})) return "Zweckverband";
  if (contains(joined, "beirat")) return "Beirat";
  if (contains(joined, "ausschuss")) return "Ausschuss";
  return "Sonstiges Gremium";
}

AttendanceRole classify_attendance_role(std::string_view group_name, std::string_view collaboration_type,
                                        std::string_view committee, std::string_view /*mandant*/,
                                        std::string_view membership, std::string_view function) {
  const std::string group = fold(group_name);
  const std::string evidence = fold(collaboration_type) + " " + fold(membership) + " " + fold(function);
  const std::string role_evidence = group + " " + evidence;
  const std::string organ = infer_organ_type(committee, group_name);

  // Used just to hold back the protocol rule below: a "Protokollführer" listed under "Mitglieder"
  // keeps a member role, while "verwaltung" decides for the administration even next to a member
  // word.
  const bool explicit_member = contains_any(role_evidence, {"bürgerlich", "stadtvertreter", "gemeindevertreter",
                                                            "bürgermeister", "mitglied", "beirat", "beirät",
                                                            "verbandsvorsteh"});
  const bool guest = contains_any(role_evidence, {"gast", "gäste"});
  const bool administration =
      contains(role_evidence, "verwaltung") || (contains(role_evidence, "protokollführ") && !explicit_member);
  // The denial needs its own test because "nicht stimmberechtigt" contains "stimmberecht" too and
  // would otherwise count as a claim to vote. Both flags read the heading alone.
  const bool denies_voting = contains_any(group, {"nicht stimmberecht", "ohne stimmberecht"});
  const bool claims_voting = contains(group, "stimmberecht") && !denies_voting;

  auto make = [&](std::string role, std::string voting, std::string status, std::string reason = {}) {
    return AttendanceRole{organ, std::move(role), std::move(voting), std::move(status), std::move(reason)};
  };

  // The evidence string holds two joining blanks even when its three columns are empty, so empty()
  // would not detect that case.
  if (group.empty() && only_blanks(evidence)) {
    return make("Ohne Zuordnung", "Unklar", "unassigned", "In der Quelle fehlt die Anwesenheitsgruppe.");
  }
  // Comes before the member rules, so "Mitglied der Verwaltung" ends as "Verwaltung". An entry
  // that matches both guest and administration also becomes "Verwaltung".
  if (guest || administration) {
    std::string role = administration ? "Verwaltung" : "Gast";
    // Heading "Stimmberechtigte Mitglieder" with function "Gast" lands here: the role stays "Gast"
    // without a vote, and the status tells that heading and row disagree.
    if (claims_voting) {
      return make(std::move(role), "Nein", "contradiction",
                  "Die Tabellenüberschrift nennt stimmberechtigte Mitglieder, die Einzelzeile aber Gast oder "
                  "Verwaltung.");
    }
    return make(std::move(role), "Nein", "clean");
  }
  // The body can differ from the role: a heading "Beirat" under the committee "Stadtvertretung"
  // gives the organ "Stadtvertretung", hence "Organabhängig" instead of "Im Beirat".
  if (contains_any(role_evidence, {"beirat", "beirät"})) {
    return make("Beiratsmitglied", organ == "Beirat" ? "Im Beirat" : "Organabhängig", "clean");
  }
  if (contains(role_evidence, "bürgerlich")) return make("Bürgerliches Mitglied", "Ja, im Gremium", "clean");
  if (contains(role_evidence, "stadtvertreter")) return make("Gewählte Stadtvertretung", "Ja", "clean");
  if (contains(role_evidence, "gemeindevertreter")) return make("Gewählte Gemeindevertretung", "Ja", "clean");
  if (contains(role_evidence, "bürgermeister")) return make("Bürgermeister/in", "Organabhängig", "clean");
  // Must stay ahead of the "mitglied" rule, or a "Stellvertreter" under the heading "Mitglieder"
  // would become an ordinary member.
  if (contains(role_evidence, "stellvertreter")) return make("Stellvertretendes Mitglied", "Bei Vertretung", "clean");
  if (contains(role_evidence, "verbandsvorsteh")) return make("Verbandsvertretung", "Organabhängig", "clean");
  if (contains(role_evidence, "mitglied") || claims_voting) return make("Mitglied", "Laut Quelle", "clean");
  if (contains_any(group, {"zusätzlich anwesend", "weitere anwesend", "sonstige anwesend"})) {
    return make("Weitere anwesende Person", "Nein", "clean");
  }
  // The opening words are tested at the start of the heading, the organisation words in the
  // entry's own columns only.
  if (text::starts_with(group, "von der ") || text::starts_with(group, "von den ") ||
      text::starts_with(group, "vom ") || contains_any(evidence, {"verein", "betrieb", "gmbh", "amt ostrel-land"})) {
    return make("Organisationsvertretung", "Organabhängig", "clean");
  }
  return make("Nicht eindeutig", "Unklar", "unassigned",
              "Aus Gruppe und Einzelzeile lässt sich keine eindeutige Rolle ableiten.");
}

AttendanceRole classify_absence_role(std::string_view group_name, std::string_view committee,
                                     std::string_view mandant, std::string_view function) {
  AttendanceRole role = classify_attendance_role(group_name, {}, committee, mandant, {}, function);
  if (role.quality_status != "unassigned") return role;
  // Replaces just the undecided outcome; contradictions and derived roles were returned above. The
  // entry becomes "clean" yet carries a reason, unlike the clean results of
  // classify_attendance_role.
  return AttendanceRole{infer_organ_type(committee, group_name), "Erwartetes Mitglied", "Nicht anwesend", "clean",
                        "Die Abwesenheitsliste belegt die erwartete Teilnahme; eine eigene Rollenangabe fehlt in der "
                        "Quelle."};
}

}  // namespace quorvia::analysis
