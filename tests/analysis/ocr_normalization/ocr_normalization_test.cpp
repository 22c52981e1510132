// Line-end hyphen normaliser: decisions and reasons of each place, profile
// selection, dictionary and compound checks, and concurrent use of the caches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <unistd.h>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/regex.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "support/foreign_files.h"

namespace fs = std::filesystem;
using namespace quorvia::analysis;

namespace {

// The tests feed short texts with hyphens at line ends to the normaliser and check the new text
// together with the record kept for each place. A profile is chosen from the URL and text status,
// then each place is judged by reviewer decisions, capitals, continuation words, the profile's
// lists, the dictionary and the compound check. Further tests take these stages one by one,
// including the lookup of the resource files. Two tests use generated texts, to compare threads
// with a single-threaded run and the normaliser with a plain pattern scan.
constexpr const char* REASON_REVIEW_JOIN = "Lokaler oder mitgelieferter Startbestand: bestätigt";
// The reason texts are compared whole, so a change of wording in the normaliser has to be repeated
// here.
constexpr const char* REASON_CAPITAL = "Großbuchstabe am Anfang der Folgezeile: beabsichtigtes Bindestrichwort";
// The apply test in ocr_decisions_test.cpp searches the stored occurrences for this same text, so
// both places have to change together.
constexpr const char* REASON_REVIEW_KEEP = "Lokales Quellenprofil: Bindestrich beibehalten";
constexpr const char* REASON_INTERNAL = "Interne Großschreibung: Wortgrenze oder OCR-Fehler möglich";
constexpr const char* REASON_CONTINUATION = "Folgeglied ist ein eigenständiges Bindewort";
constexpr const char* REASON_HUNSPELL = "Hunspell-Wörterbuch";
constexpr const char* REASON_COMPOUND = "Deutsche Wortzusammensetzung";
constexpr const char* REASON_UNKNOWN = "Nicht im Wörterbuch oder als Zusammensetzung bestätigt";
constexpr const char* REASON_PROFILE_REJECTED = "Quellenprofil: abgelehnt";
constexpr const char* REASON_PROFILE_ACCEPTED = "Quellenprofil: bestätigt";

// A project root of its own with a given profiles file; removed at the end of the test.
class TempProject {
 public:
  // The process id keeps test programs running side by side apart, and the counter keeps the
  // projects within one process apart. Only the config directory is created; until write_profiles
  // is called there is no profiles file and the shipped one applies.
  TempProject() {
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            ("quorvia-ocr-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(root_ / "config");
  }
  ~TempProject() {
    std::error_code ec;
    // The error_code overload reports a failure to remove files instead of throwing, since an
    // exception leaving a destructor would end the program.
    fs::remove_all(root_, ec);
  }
  void write_profiles(const std::string& json) const {
    // Opening the stream truncates the file, so a second call replaces the earlier profiles. The
    // stream is closed at the end of the statement, before a test reads the file.
    std::ofstream(root_ / "config" / "ocr_profiles.json") << json;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::string portal_document_url() {
  // The host is taken from the settings instead of being written out, so the URL follows the
  // configured portal.
  std::string netloc = quorvia::portal::BASE_NETLOC();
  return "https://" + netloc + "/sessionnet/bi/getfile.php?id=4711";
}

// One row of the decision table. The keys in decisions are the two fragments in lower case, as in
// kita/gebühren for a text with Kita and Gebühren. Several reasons are allowed where either the
// dictionary or the compound check may accept the word.
struct PlaceCase {
  const char* name;
  std::string text;
  ProfileDecisions decisions;
  std::string expected_text;
  std::string decision;        // empty: no occurrence expected
  std::vector<std::string> reasons;  // any of these
};

}  // namespace

TEST(OcrNormalizationPlaces, DecisionTableInOrder) {
  // Neighbouring cases fix the order of the rules. With a reviewer "join" Kita/Gebühren becomes
  // KitaGebühren, so that rule precedes the capital rule; with "keep" the text is the same either
  // way and only the reason shows that the capital rule came first. Joined and hyphenated places
  // lose the line break and a page number line, while unresolved ones stay exactly as they were.
  const std::vector<PlaceCase> cases = {
      {"dictionary or compound joins", "Der Verwaltungs-\nausschuss tagt.", {}, "Der Verwaltungsausschuss tagt.",
       "joined", {REASON_HUNSPELL, REASON_COMPOUND}},
      {"capital continuation keeps the hyphen", "Die Kita-\nGebühren steigen.", {}, "Die Kita-Gebühren steigen.",
       "hyphenated", {REASON_CAPITAL}},
      {"reviewer join comes before the capital rule", "Die Kita-\nGebühren steigen.",
       {{{"kita", "gebühren"}, "join"}}, "Die KitaGebühren steigen.", "joined", {REASON_REVIEW_JOIN}},
      {"reviewer keep", "Der Haus-\nhalt 2024", {{{"haus", "halt"}, "keep"}}, "Der Haus-halt 2024", "hyphenated",
       {REASON_REVIEW_KEEP}},
      {"capital rule comes before reviewer keep", "Die Kita-\nGebühren", {{{"kita", "gebühren"}, "keep"}},
       "Die Kita-Gebühren", "hyphenated", {REASON_CAPITAL}},
      {"continuation word", "Planungs-\nund Bauausschuss", {}, "Planungs-\nund Bauausschuss", "unresolved",
       {REASON_CONTINUATION}},
      {"abbreviation has internal capitals", "EU-\nweit gültig", {}, "EU-\nweit gültig", "unresolved",
       {REASON_INTERNAL}},
      {"internal capital in the continuation", "Haus-\nhAlt", {}, "Haus-\nhAlt", "unresolved", {REASON_INTERNAL}},
      {"page number line between the halves", "Der Haus-\n12\nhalt wurde beschlossen.", {},
       "Der Haushalt wurde beschlossen.", "joined", {REASON_HUNSPELL, REASON_COMPOUND}},
      {"blanks and tabs around the break and the page number", "Der Haus- \t\n \t 7 \n\thalt", {}, "Der Haushalt",
       "joined", {REASON_HUNSPELL, REASON_COMPOUND}},
      {"unknown word stays as it was", "Die Xyqzt-\nwvbrk bleibt.", {}, "Die Xyqzt-\nwvbrk bleibt.", "unresolved",
       {REASON_UNKNOWN}},
      {"capital continuation keeps the hyphen but drops the page number", "Kita-\n3\nGebühren", {}, "Kita-Gebühren",
       "hyphenated", {REASON_CAPITAL}},
      {"CR LF is no line end", "Der Haus-\r\nhalt", {}, "Der Haus-\r\nhalt", "", {}},
      {"one-letter fragment", "Die A-\nhalt und x-\nhalt", {}, "Die A-\nhalt und x-\nhalt", "", {}},
      {"letter outside the class at the hyphen", "Das Café-\nhaus", {}, "Das Café-\nhaus", "", {}},
      {"five-digit line is no page number", "Haus-\n12345\nhalt", {}, "Haus-\n12345\nhalt", "", {}},
      {"hyphen without line break", "Haus-halt", {}, "Haus-halt", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The decisions are handed in directly, so the table needs no database, and nullopt means that
    // no project root is given.
    NormalizationResult result = normalize_pdf_text(c.text, portal_document_url(), "pdftotext", std::nullopt,
                                                    c.decisions);
    EXPECT_EQ(result.text, c.expected_text);
    if (c.decision.empty()) {
      EXPECT_TRUE(result.occurrences.empty());
      continue;
    }
    // Fatal on purpose: front() on an empty list would be undefined.
    ASSERT_EQ(result.occurrences.size(), 1u);
    const HyphenOccurrence& o = result.occurrences.front();
    EXPECT_EQ(o.decision, c.decision);
    EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), o.reason), c.reasons.end()) << o.reason;
    EXPECT_EQ(o.profile_key, "pdf-standard");
    // Holds for each outcome: even a place that keeps its hyphen or stays unresolved records the
    // word without it.
    EXPECT_EQ(o.joined_word, o.left_fragment + o.right_fragment);
  }
}

TEST(OcrNormalizationPlaces, OccurrenceRecordsLineContextAndFragments) {
  const std::string text =
      "Niederschrift\n\nZeile zwei mit dem Verwaltungs-\n 12 \nausschuss und\u00a0mehr.\nNoch ein Haus-\nhalt.";
  NormalizationResult result = normalize_pdf_text(text);
  ASSERT_EQ(result.occurrences.size(), 2u);
  const HyphenOccurrence& first = result.occurrences[0];
  // Line numbers start at 1 and mean the line on which the left fragment stands. The empty second
  // line counts.
  EXPECT_EQ(first.line_no, 3);
  // The original fragment spans the whole place, including the page number line with its blanks
  // that the new text drops.
  EXPECT_EQ(first.original_fragment, "Verwaltungs-\n 12 \nausschuss");
  EXPECT_EQ(first.left_fragment, "Verwaltungs");
  EXPECT_EQ(first.right_fragment, "ausschuss");
  EXPECT_EQ(first.joined_word, "Verwaltungsausschuss");
  // The context is taken from the text before any replacement, white space (no-break space too) collapsed.
  EXPECT_EQ(first.context,
            "Niederschrift Zeile zwei mit dem Verwaltungs- 12 ausschuss und mehr. Noch ein Haus- halt.");
  EXPECT_EQ(result.occurrences[1].line_no, 6);
  EXPECT_EQ(result.text, "Niederschrift\n\nZeile zwei mit dem Verwaltungsausschuss und\u00a0mehr.\nNoch ein Haushalt.");
  EXPECT_EQ(result.joined_count(), 2u);
  EXPECT_EQ(result.unresolved_count(), 0u);
}

TEST(OcrNormalizationPlaces, ContextIsCutAt120CharactersEitherSide) {
  const std::string before(200, 'a');
  const std::string after(200, 'b');
  // The match starts at index 201 and is 10 characters long, so the context covers indexes 81 up
  // to 331, which makes 250 characters. The line break turns into one blank, so the length stays
  // the same.
  const std::string text = before + " Haus-\nhalt " + after;
  NormalizationResult result = normalize_pdf_text(text);
  ASSERT_EQ(result.occurrences.size(), 1u);
  // 120 characters before the match's start: 119 letters and the blank; 120 after its end: blank and 119 letters.
  EXPECT_EQ(result.occurrences[0].context, std::string(119, 'a') + " Haus- halt " + std::string(119, 'b'));
}

TEST(OcrNormalizationPlaces, OnlyTheFirstBreakOfAWordIsExamined) {
  // Matches do not overlap. The first one uses up "wal", and what is left, "-\ntung", has no left
  // fragment any more, so the second break is not a place of its own.
  NormalizationResult result = normalize_pdf_text("Ver-\nwal-\ntung");
  ASSERT_EQ(result.occurrences.size(), 1u);
  EXPECT_EQ(result.occurrences[0].left_fragment, "Ver");
  EXPECT_EQ(result.occurrences[0].right_fragment, "wal");
}

TEST(OcrNormalizationPlaces, CountsLeaveHyphenatedPlacesOut) {
  NormalizationResult result =
      normalize_pdf_text("Haus-\nhalt, Kita-\nGebühren, EU-\nweit, Planungs-\nund Verwaltungs-\nausschuss");
  ASSERT_EQ(result.occurrences.size(), 5u);
  // Haushalt and Verwaltungsausschuss are joined, EU/weit and Planungs/und are unresolved.
  // Kita-Gebühren is settled with its hyphen and appears in neither count, so the two figures add
  // up to 4 of 5 places.
  EXPECT_EQ(result.joined_count(), 2u);
  EXPECT_EQ(result.unresolved_count(), 2u);
}

TEST(OcrNormalizationPlaces, TextsWithoutPlacesComeBackUnchanged) {
  // The last text ends right after the break, so there is a left fragment but no right one.
  for (const std::string text : {"", "Keine Trennung hier.\r\nZweite Zeile\n", "Bau-\n"}) {
    NormalizationResult result = normalize_pdf_text(text);
    EXPECT_EQ(result.text, text);
    EXPECT_TRUE(result.occurrences.empty());
    EXPECT_EQ(result.profile.key, "pdf-standard");
  }
}

TEST(OcrNormalizationPatterns, PageNumberPatternNeedsThePageLine) {
  const std::u32string with_page = U"Haus-\n 12 \nhalt";
  const std::u32string without = U"Haus-\nhalt";
  EXPECT_TRUE(PAGE_NUMBER_HYPHEN_RE().search(with_page));
  EXPECT_FALSE(PAGE_NUMBER_HYPHEN_RE().search(without));
  // The general pattern accepts the page number line as an option, so it finds both forms, whereas
  // the first pattern demands that line.
  EXPECT_TRUE(LINE_END_HYPHEN_RE().search(with_page));
  EXPECT_TRUE(LINE_END_HYPHEN_RE().search(without));
  // Unicode decimal digits count as a page number.
  EXPECT_TRUE(PAGE_NUMBER_HYPHEN_RE().search(U"Haus-\n\u0661\u0662\nhalt"));
}

TEST(OcrWordValidation, ProfileListsDictionaryAndCompounds) {
  OcrProfile profile = select_profile();
  EXPECT_EQ(validate_joined_word("Haushalt", profile), std::make_pair(true, std::string(REASON_HUNSPELL)));
  // An invented word that neither the dictionary nor the compound check accepts gets the reason
  // for unknown words.
  EXPECT_EQ(validate_joined_word("xyqztwvbrk", profile), std::make_pair(false, std::string(REASON_UNKNOWN)));

  OcrProfile listed = profile;
  // Haushalt stands in both lists and in the dictionary; the expected rejection shows that this
  // list is asked first. The entries are set directly here and therefore have to be in lower case,
  // which select_profile otherwise takes care of.
  listed.rejected_words = {"haushalt"};
  listed.accepted_words = {"haushalt", "xyqztwvbrk"};
  EXPECT_EQ(validate_joined_word("HAUSHALT", listed), std::make_pair(false, std::string(REASON_PROFILE_REJECTED)));
  // The second list accepts a word that was unknown a few lines above, and capitals in the word
  // make no difference.
  EXPECT_EQ(validate_joined_word("Xyqztwvbrk", listed), std::make_pair(true, std::string(REASON_PROFILE_ACCEPTED)));
}

TEST(OcrWordValidation, SimpleCheckTriesThreeSpellings) {
  EXPECT_TRUE(is_dictionary_word("haushalt"));   // capitalised form is the dictionary's
  EXPECT_TRUE(is_dictionary_word("HAUS"));        // case-folded or capitalised form
  EXPECT_TRUE(is_dictionary_word("gemeinde"));
  // Empty input is simply no word; it raises no error.
  EXPECT_FALSE(is_dictionary_word(""));
  EXPECT_FALSE(is_dictionary_word("xyqztwvbrk"));
  // Characters outside ISO-8859-1 are never in the dictionary.
  EXPECT_FALSE(is_dictionary_word("Haus\u20ac"));
}

TEST(OcrWordValidation, CompoundLengthLimitsAndParts) {
  // Two valid parts, but seven characters are too short for a compound.
  EXPECT_FALSE(is_compound_word("hausbau"));
  // Eight characters are the shortest length accepted: hausbau has seven and fails, hausbaum
  // splits into haus and baum and passes.
  EXPECT_TRUE(is_compound_word("hausbaum"));
  EXPECT_TRUE(is_compound_word("Kitagebühren"));
  // The length would do and "halt" is a word, but the rest in front of it is not, and one valid
  // part is not enough.
  EXPECT_FALSE(is_compound_word("xyqzhalt"));
  EXPECT_FALSE(is_compound_word(std::string(81, 'a')));
}

TEST(OcrWordValidation, CompoundsOnlyWhenTheProfileAllowsThem) {
  const std::string compound_only = "Kitagebührenbescheid";
  // Both conditions must hold for the test to mean anything. If the dictionary knew the word, it
  // would still be accepted with compounds switched off and the last check would fail for the
  // wrong reason.
  ASSERT_FALSE(is_dictionary_word(compound_only));
  ASSERT_TRUE(is_compound_word(compound_only));
  OcrProfile profile = select_profile();
  EXPECT_EQ(validate_joined_word(compound_only, profile), std::make_pair(true, std::string(REASON_COMPOUND)));
  profile.allow_compounds = false;
  EXPECT_EQ(validate_joined_word(compound_only, profile), std::make_pair(false, std::string(REASON_UNKNOWN)));
}

TEST(OcrProfiles, ShippedProfileForThePortalHost) {
  OcrProfile profile = select_profile(portal_document_url(), "pdftotext");
  EXPECT_EQ(profile.key, "pdf-standard");
  EXPECT_EQ(profile.label, "PDF-Standardprofil");
  EXPECT_TRUE(profile.join_line_end_hyphens);
  EXPECT_TRUE(profile.allow_compounds);
  EXPECT_EQ(profile.version, "1:6");
}

TEST(OcrProfiles, SelectionByHostAndStatus) {
  // The profiles are ordered so that simple rules would go wrong: a wildcard comes first, the
  // profile limited to OCR stands before the general one for the same host, and another one for
  // that host follows later.
  TempProject project;
  project.write_profiles(R"({
    "version": 3,
    "profiles": [
      {"key": "alle-a", "label": "Alle A", "hosts": ["*"]},
      {"key": "nur-ocr", "hosts": ["ratsinfo.example.org"], "text_status": ["OCR"]},
      {"key": "portal", "label": "Portal", "hosts": ["Ratsinfo.Example.org"], "allow_compounds": false,
       "accepted_words": [" Kitagebühren "], "rejected_words": ["HAUSHALT"]},
      {"key": "portal-spaeter", "hosts": ["ratsinfo.example.org"]},
      {"key": "alle-b", "hosts": ["*"], "text_status": ["pdftotext"]},
      {"key": "ohne-hosts"}
    ]})");
  struct Case {
    std::string url, status, key;
  };
  // A matching host beats a wildcard, wherever the wildcard stands. Among profiles for the host
  // the first that fits the status wins, so "ocr" gives nur-ocr and "builtin" skips it and gives
  // portal. User name, port and letter case in the URL have no influence.
  const std::vector<Case> cases = {
      {"https://user:pw@RATSINFO.example.org:8443/bi/getfile.php?id=1", "builtin", "portal"},
      {"https://ratsinfo.example.org/bi/", "ocr", "nur-ocr"},
      {"https://andere.example.org/x.pdf", "pdftotext", "alle-b"},  // the last matching wildcard profile
      {"https://andere.example.org/x.pdf", "builtin", "alle-a"},
      {"", "builtin", "alle-a"},
      {"ratsinfo.example.org/bi/", "builtin", "alle-a"},  // no network location, no host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.status);
    OcrProfile profile = select_profile(c.url, c.status, project.root());
    EXPECT_EQ(profile.key, c.key);
    // The part before the colon is the version in the file, given here as a number. The 6 after it
    // is not the number of profiles: a file with a single profile gives "7:6" in a later test.
    EXPECT_EQ(profile.version, "3:6");
  }
  OcrProfile portal = select_profile("https://ratsinfo.example.org/", "builtin", project.root());
  EXPECT_EQ(portal.label, "Portal");
  EXPECT_FALSE(portal.allow_compounds);
  // Entries are trimmed and put into lower case on loading, which is why " Kitagebühren " and
  // "HAUSHALT" match however the text spells them.
  EXPECT_EQ(portal.accepted_words, std::set<std::string>{"kitagebühren"});
  EXPECT_EQ(portal.rejected_words, std::set<std::string>{"haushalt"});
  OcrProfile nur_ocr = select_profile("https://ratsinfo.example.org/", "ocr", project.root());
  // A profile without a label gets the standard label, although it keeps its own key.
  EXPECT_EQ(nur_ocr.label, "PDF-Standardprofil");

  // The profile's lists decide after reviewer decisions, capitals and continuation words.
  NormalizationResult result = normalize_pdf_text("Haus-\nhalt und Kita-\ngebühren", "https://ratsinfo.example.org/",
                                                  "builtin", project.root());
  ASSERT_EQ(result.occurrences.size(), 2u);
  // The dictionary knows Haushalt, yet the profile's rejection leaves the break in the text.
  // Kitagebühren goes the other way: this profile switches compounds off, and the list alone lets
  // the word through.
  EXPECT_EQ(result.occurrences[0].reason, REASON_PROFILE_REJECTED);
  EXPECT_EQ(result.occurrences[0].decision, "unresolved");
  EXPECT_EQ(result.occurrences[1].reason, REASON_PROFILE_ACCEPTED);
  EXPECT_EQ(result.text, "Haus-\nhalt und Kitagebühren");
  EXPECT_EQ(result.occurrences[0].profile_key, "portal");
}

// Whatever stands at the project's profiles file, a failure names that file as the user knows it,
// never only what went wrong (issue 97: a link to a file of no JSON said only "Die JSON-Daten sind
// nicht lesbar."); a dangling link leaves the shipped profiles in force.
TEST(OcrProfiles, AFileThatCannotServeNamesItself) {
  TempProject project;
  // A file of plain bytes outside the config directories, handed to each foreign thing as
  // something to point to.
  const fs::path outside = project.root() / "draussen" / "fremd.txt";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "fremde Bytes";
  int n = 0;
  for (const quorvia::test_support::ForeignThing& thing : quorvia::test_support::foreign_things()) {
    SCOPED_TRACE(thing.what);
    // Each thing gets a project root of its own, projekt-1, projekt-2 and so on, so what one
    // leaves behind cannot affect the next.
    const fs::path root = project.root() / ("projekt-" + std::to_string(++n));
    const fs::path file = root / "config" / "ocr_profiles.json";
    fs::create_directories(file.parent_path());
    thing.put(file, outside);
    try {
      const OcrProfile profile = select_profile("https://x.example/", "builtin", root);
      // Reached only if a profile was delivered. For anything but the dangling link this
      // comparison fails and so reports that an unusable file was accepted.
      EXPECT_EQ(thing.what, "haengende Verknuepfung");
      EXPECT_EQ(profile.key, "pdf-standard");
    } catch (const std::exception& error) {
      const std::string said = quorvia::failure_text(error);
      // Only the path is looked for, as the rest of the message depends on what stands there.
      EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    }
  }
}

TEST(OcrProfiles, DefaultProfileAndSwitches) {
  TempProject project;
  // A profile without hosts matches no document, so its switch must have no effect and the
  // standard profile applies. The missing version counts as 1.
  project.write_profiles(R"({"profiles": [{"key": "ohne-hosts", "join_line_end_hyphens": false}]})");
  OcrProfile fallback = select_profile("https://ratsinfo.example.org/", "builtin", project.root());
  EXPECT_EQ(fallback.key, "pdf-standard");
  EXPECT_EQ(fallback.label, "PDF-Standardprofil");
  EXPECT_EQ(fallback.version, "1:6");
  EXPECT_TRUE(fallback.join_line_end_hyphens);

  project.write_profiles(R"({"version": "7", "profiles": [{"key": "", "hosts": ["*"], "join_line_end_hyphens": false}]})");
  const std::string text = "Der Haus-\nhalt";
  NormalizationResult result = normalize_pdf_text(text, "https://x.example/", "builtin", project.root());
  // With joining switched off the text stays as it is, and the place is not even recorded as
  // unresolved.
  EXPECT_EQ(result.text, text);
  EXPECT_TRUE(result.occurrences.empty());
  // The empty key is replaced by the standard one. That the file's profile was used nevertheless
  // shows in version 7 and in the switch, which is on in the standard profile.
  EXPECT_EQ(result.profile.key, "pdf-standard");
  EXPECT_EQ(result.profile.version, "7:6");
  EXPECT_FALSE(result.profile.join_line_end_hyphens);

  // A file without any profile is no error and leads to the standard profile.
  project.write_profiles(R"({"profiles": []})");
  EXPECT_EQ(select_profile("", "builtin", project.root()).key, "pdf-standard");
}

TEST(OcrProfiles, BrokenProfilesFileFails) {
  TempProject project;
  project.write_profiles("{ nicht json");
  try {
    select_profile("", "builtin", project.root());
    // Needed because a call that does not throw would otherwise let the test pass without a check.
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& error) {
    EXPECT_EQ(quorvia::failure_text(error), "Die OCR-Profildatei " + (project.root() / "config/ocr_profiles.json").string() +
                                                " ist ungültig: Der Inhalt ist kein gültiges JSON.");
  }
  // Even an empty text needs a profile first, so a broken file is reported and not passed over
  // because there is nothing to normalise.
  EXPECT_ANY_THROW(normalize_pdf_text("", "", "builtin", project.root()));
  // A plain string where a list of hosts is expected is refused and not read as a wildcard.
  project.write_profiles(R"({"profiles": [{"hosts": "*"}]})");
  EXPECT_THROW(select_profile("", "builtin", project.root()), quorvia::UserError);
}

TEST(OcrResources, LookupPrefersTheProjectRoot) {
  TempProject project;
  std::vector<fs::path> candidates = resource_candidates("config/ocr_profiles.json", project.root());
  // The project's own path comes first and at least one more place follows; without that the
  // shipped file could not be found.
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates.front(), project.root() / "config/ocr_profiles.json");
  // Not in the project: the shipped file.
  EXPECT_NE(resolve_resource_path("config/ocr_profiles.json", project.root()), candidates.front());
  // The content plays no part in the lookup: an empty object is enough for the project's file to
  // take precedence.
  project.write_profiles("{}");
  EXPECT_EQ(resolve_resource_path("config/ocr_profiles.json", project.root()), candidates.front());
  // Found nowhere: the first candidate as it is.
  EXPECT_EQ(resolve_resource_path("config/gibt-es-nicht.json", project.root()),
            project.root() / "config/gibt-es-nicht.json");
}

TEST(OcrDictionary, MissingDictionaryGivesTheGermanError) {
  TempProject project;
  const fs::path base = project.root() / "assets/dictionaries/de_DE_frami";
  // The first round finds no file at all, the second only the .aff file. Both must give the same
  // message, as Hunspell needs the .aff and the .dic file together.
  for (bool with_aff : {false, true}) {
    if (with_aff) {
      fs::create_directories(base.parent_path());
      std::ofstream(base.string() + ".aff") << "SET ISO8859-1\n";
    }
    try {
      // Calls the loader with a path of its own instead of dictionary(), which hands out the
      // shared object.
      load_dictionary(base);
      ADD_FAILURE() << "kein Fehler";
    } catch (const quorvia::UserError& error) {
      EXPECT_EQ(std::string(error.what()), "Das deutsche OCR-Wörterbuch fehlt: " + base.string());
    }
  }
}

TEST(OcrDictionary, LoadedOnceAndShared) {
  auto first = dictionary();
  auto second = dictionary();
  // The pointers are compared, not the contents, so a second load of the same files would be
  // noticed.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_TRUE(first->spell("Haushalt"));
  EXPECT_TRUE(first->spell("Gebühren"));  // umlaut through ISO-8859-1
  EXPECT_FALSE(first->spell("Xyqztwvbrk"));
}

TEST(OcrConcurrency, ThreadsGetIdenticalResults) {
  std::vector<std::string> texts;
  const std::vector<std::string> left = {"Wasser", "Straßen", "Kita", "Sport", "EU", "Friedhofs", "Ordnungs", "Feuer",
                                         "Schul", "Kreis", "Abwasser", "Sitzungs"};
  const std::vector<std::string> right = {"zweckverband", "reinigung", "Gebühren", "oder", "weit", "gebührensatzung",
                                          "behörde", "wehrgerätehaus", "entwicklungsplanung", "umlage", "protokoll",
                                          "xqvz"};
  // The fixed seed makes the generator deliver the same numbers on each run, so a failure is not
  // down to new random texts.
  std::mt19937 random(7);
  for (int t = 0; t < 6; ++t) {
    std::string text;
    for (int i = 0; i < 120; ++i) {
      text += "Wort " + std::to_string(i) + " der Sitzung " + left[random() % left.size()] + "-\n" +
              (i % 7 == 0 ? "3\n" : "") + right[random() % right.size()] + " folgt.\n";
    }
    texts.push_back(text);
  }
  // The threads start on cold caches for these words; the single-threaded run afterwards is the reference.
  constexpr int THREADS = 8;
  // Sized before the threads start and never resized afterwards. Each thread appends only to its
  // own inner list, so no lock is needed.
  std::vector<std::vector<NormalizationResult>> results(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // may be captured by reference, as it outlives the join below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          // Each thread starts at a different offset, with threads 6 and 7 repeating the order of
          // 0 and 1. So the caches meet the same words as well as different ones at the same time.
          results[t].push_back(normalize_pdf_text(texts[(i + t) % texts.size()]));
        }
      }
    });
  }
  // All threads must have ended before the results are read, and before the reference run starts.
  for (auto& thread : threads) thread.join();
  std::vector<NormalizationResult> expected;
  for (const auto& text : texts) expected.push_back(normalize_pdf_text(text));
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_EQ(results[t].size(), texts.size() * 3);
    for (std::size_t n = 0; n < results[t].size(); ++n) {
      const NormalizationResult& got = results[t][n];
      // Undoes the offset of the thread. For t = 7 and n = 8 the position in the round is 2, and
      // (2 + 7) % 6 gives text 3, the one that thread normalised there.
      const NormalizationResult& want = expected[(n % texts.size() + t) % texts.size()];
      EXPECT_EQ(got.text, want.text);
      // Fatal, because the loop below uses the same index for both lists.
      ASSERT_EQ(got.occurrences.size(), want.occurrences.size());
      for (std::size_t k = 0; k < got.occurrences.size(); ++k) {
        EXPECT_EQ(got.occurrences[k].decision, want.occurrences[k].decision);
        EXPECT_EQ(got.occurrences[k].reason, want.occurrences[k].reason);
        EXPECT_EQ(got.occurrences[k].line_no, want.occurrences[k].line_no);
        EXPECT_EQ(got.occurrences[k].context, want.occurrences[k].context);
      }
    }
  }
}

// The normaliser finds its places through the hyphens of the text; it must find
// exactly the places a plain left-to-right scan with the pattern finds.
TEST(OcrNormalizationPlaces, FindsExactlyThePatternsMatches) {
  // The pieces are chosen to form near misses as well as places: a blank between hyphen and break,
  // CR LF, letters outside the class, single letters, and page number lines with other decimal
  // digits.
  const std::vector<std::string> pieces = {"a",   "Haus", "halt", "Xy", "ä",      "Ö",     "ß",        "é",
                                           "-",   "-\n",  "- \n", " ",  "\t",     "\n",    "-\n12\n", "\r\n",
                                           "1",   "\u0663", "€",   "und", "-\n \u0661\u0662\n\t", "EU"};
  std::mt19937 random(11);
  std::size_t found = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Gives 5 to 64 pieces per text, enough for several places close together.
    const int length = 5 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(text);
    NormalizationResult result = normalize_pdf_text(text);
    // The pattern works on whole characters, so its positions refer to this wide text and not to
    // the bytes of the UTF-8 string.
    const std::u32string wide = quorvia::text::to_u32(text);
    std::vector<quorvia::text::Match> matches = LINE_END_HYPHEN_RE().find_all(wide);
    ASSERT_EQ(result.occurrences.size(), matches.size());
    found += matches.size();
    for (std::size_t i = 0; i < matches.size(); ++i) {
      const auto& o = result.occurrences[i];
      EXPECT_EQ(o.original_fragment, matches[i].group(0));
      EXPECT_EQ(o.left_fragment, matches[i].group("left"));
      EXPECT_EQ(o.right_fragment, matches[i].group("right"));
      const auto before = wide.substr(0, matches[i].start());
      EXPECT_EQ(o.line_no, 1 + std::count(before.begin(), before.end(), U'\n'));
    }
  }
  // Guards against an empty proof: if the generated texts hardly contained places, the comparisons
  // above would pass on empty lists.
  EXPECT_GT(found, 100u);
}
