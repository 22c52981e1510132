// Contact extraction from public pages: titles, plain and style-sheet-hidden e-mail
// addresses, CSS escapes, phone numbers and links, postal addresses, page names, and
// the public_entities rows a page gives, with the keep-if-absent rule of the upsert.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/scraper/contacts.h"
#include "portal/store/db.h"
#include "portal/common/html.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/store/url_scheme.h"
#include "support/temp_project.h"

using namespace quorvia::portal;
using quorvia::test_support::TempProject;

namespace {

// Puts `head` behind the charset declaration and `body` into the body element, so a test can write
// umlauts directly in its snippets and supplies nothing but the markup it is about.
html::Document page(const std::string& head, const std::string& body) {
  return html::Document::parse("<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">" + head +
                               "</head><body>" + body + "</body></html>");
}

}  // namespace

TEST(ContactText, CleanTitle) {
  struct Case {
    const char* title;
    const char* expected;
  } cases[] = {
      {"SessionNet | Gremien", "Gremien"},
      {"SessionNet | Mandatsträger - Schäfer, Jürgen", "Mandatsträger - Schäfer, Jürgen"},
      {"Sitzungskalender - SessionNet", "Sitzungskalender"},
      {"  |  Vorlage\u00a0 -\t2024/017 | ", "Vorlage - 2024/017"},
      {"SessionNet", "SessionNet-Seite"},
      {"SessionNet | ", "SessionNet-Seite"},
      {"", "SessionNet-Seite"},
      {"- | -", "SessionNet-Seite"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_sessionnet_title(c.title), c.expected) << c.title;
}

// Addresses keep the spelling of the page, including capitals and umlauts in the local part; a
// repeated address is listed once, and the full stop that ends the sentence is not taken into the
// domain.
TEST(ContactText, PlainEmails) {
  EXPECT_EQ(extract_emails("Schreiben Sie an Buergerbuero@Ostrel.example oder an info@ostrel.example, "
                           "nochmals info@ostrel.example und jörg.müller@rathaus-ostrel.example."),
            (std::vector<std::string>{"Buergerbuero@Ostrel.example", "info@ostrel.example",
                                      "jörg.müller@rathaus-ostrel.example"}));
  // The top-level domain needs two letters; a bare at sign is no address.
  EXPECT_TRUE(extract_emails("a@b.c und @ostrel.example und name@localhost").empty());
  // The colon cannot belong to the local part, so the match starts at "a"; dots, plus and
  // underscore can, and the hyphen is accepted in the domain.
  EXPECT_EQ(extract_emails("mail:a.b+c_d@x-y.example.de."), std::vector<std::string>{"a.b+c_d@x-y.example.de"});
}

// Two decodings run in a fixed order: HTML character references, then CSS escapes. Backslashes are
// doubled here for C++, so "sitzungs\\64 ienst" reaches the function as \64 followed by a blank;
// hex 64 is "d", the blank merely ends the escape, and "sitzungsdienst" results. 110000 is one
// above the last code point, 10FFFF, and therefore becomes the replacement character. A lone
// backslash at the end has nothing to escape and stays.
TEST(ContactText, CssUnescape) {
  struct Case {
    std::string in;
    std::string expected;
  } cases[] = {
      {"sitzungs\\64 ienst", "sitzungsdienst"},          // hex escape swallows one blank
      {"info\\40 ostrel.example", "info@ostrel.example"},
      {"info\\40  x", "info@ x"},                           // only one blank is swallowed
      {"\\000040x", "@x"},                                   // six digits end the escape
      {"\\110000", "\xEF\xBF\xBD"},                          // beyond Unicode: U+FFFD
      {"\\-\\\"\\.", "-\".",},                              // other characters stand for themselves
      {"a&#64;b&amp;c", "a@b&c"},                            // HTML references first
      {"&#92;40 x", "@x"},                                   // ... so a referenced backslash escapes too
      {"ende\\", "ende\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(css_string_unescape(c.in), c.expected) << c.in;
}

// A number counts when a label such as Tel, Telefon or Fax precedes it, in any of the
// capitalisations below and with or without a colon. The first match wins: the comma ends 01234
// 5678-120, and the fax number after it is ignored. A full stop directly behind the digits stays
// in the result, and three digits are too few.
TEST(ContactText, PhoneNumbers) {
  struct Case {
    const char* text;
    // An optional keeps "no number found" apart from an empty string.
    std::optional<std::string> expected;
  } cases[] = {
      {"Tel.: 0123 456-0", "0123 456-0"},
      {"Telefon: 01234 5678-120, Fax 01234 5678-199", "01234 5678-120"},
      {"FAX:+49 (0)1234/5678-199 Sprechzeiten", "+49 (0)1234/5678-199"},
      {"tel 0123/4567.", "0123/4567."},
      {"Telefon: 123", std::nullopt},
      {"Rufen Sie uns an.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_phone(c.text), c.expected) << c.text;
}

// The visible text of a tel: link is preferred; the number in the href serves when that text is
// empty. The first link has no text, so its target is trimmed and percent-decoded, %2B to "+" and
// %20 to a blank. The other two tel: links share the text "Zentrale Ostrel" once white space is
// collapsed, so they give one entry although their numbers differ. The mailto: link is passed
// over.
TEST(ContactText, PhoneLinks) {
  html::Document tree = page("", R"(<a href=" TEL:%2B49%20123%204567 "></a>
      <a href="tel:+491234567890">  Zentrale
        Ostrel </a><a href="tel:+49999">Zentrale Ostrel</a><a href="mailto:x@y.example">x</a>)");
  EXPECT_EQ(extract_phone_links(tree), "+49 123 4567; Zentrale Ostrel");
  EXPECT_EQ(extract_phone_links(page("", "<a href=\"info.php\">Start</a>")), std::nullopt);
}

// Several addresses are joined with "; " in sorted order, not in page order: "Am Markt 12a" comes
// second in the text but first in the result. The comma before the postcode is optional, and a
// house number may carry a letter.
TEST(ContactText, PostalAddresses) {
  EXPECT_EQ(extract_addresses("Anschrift: Lindenweg 4, 12345 Ostrel · Post: Am Markt 12a 12346 Neu Ostrel"),
            "Am Markt 12a 12346 Neu Ostrel; Lindenweg 4, 12345 Ostrel");
  // Street and town run as far as the pattern allows: preceding and following words are taken along.
  EXPECT_EQ(extract_addresses("Gemeinde Ostrel Marktplatz 1 12345 Ostrel Telefon: 0123"),
            "Gemeinde Ostrel Marktplatz 1 12345 Ostrel Telefon");
  // White space of other kinds, here a no-break space and a line break, matches like a blank and
  // is written as one in the result.
  EXPECT_EQ(extract_addresses("Marktplatz\u00a01\n12345 Ostrel"), "Marktplatz 1 12345 Ostrel");
  // Small letters at the start of street or town, four-digit postcodes: no address.
  EXPECT_EQ(extract_addresses("lindenweg 4, 12345 Ostrel"), std::nullopt);
  EXPECT_EQ(extract_addresses("Lindenweg 4, 1234 Ostrel"), std::nullopt);
}

TEST(ContactText, EmailsHiddenByStyleSheets) {
  struct Case {
    const char* name;
    // Raw strings hold the CSS as a page would, so \64 has a single backslash here.
    std::string style;
    std::string body;
    std::vector<std::string> expected;
  } cases[] = {
      {"before and after around the text",
       R"(.smcademail.smc-m1::before{content:"sitzungs\64 ienst"}.smcademail.smc-m1::after { content : '@Ostrel.example' })",
       R"(<span class="smcademail smc-m1"></span>)",
       {"sitzungsdienst@ostrel.example"}},
      {"text in the middle, rules for other elements ignored",
       R"(.smc-m2::before{content:"bau"} .smc-m2::after{color:red;content:"\40 ostrel.example"}
          .smc-m3::before{content:"falsch"} span::before{content:"ohne-klasse"})",
       R"(<span class="smcademail smc-m2"> amt </span>)",
       {"bauamt@ostrel.example"}},
      {"reversed",
       R"(.smce-d-r.smc-m4::before{content:"elpmaxe.lertso"}.smc-m4::after{content:"refeahcs.j"})",
       R"(<span class="smcademail smce-d-r smc-m4">@</span>)",
       {"j.schaefer@ostrel.example"}},
      {"split over several text pieces, quote in a multi-line rule",
       ".smc-m5::after{\n  content:\n  \"@ostrel.example\";\n}",
       R"(<a class="smcademail smc-m5"><b>kaemmerei</b> <i></i></a>)",
       {"kaemmerei@ostrel.example"}},
      {"class attribute merely containing the marker, two elements",
       R"(.x-smcademail-y::after{content:"@ostrel.example"})",
       R"(<span class="x-smcademail-y">Post</span><span class="x-smcademail-y">Post</span>)",
       {"post@ostrel.example"}},
      {"no style sheet, element text alone", "", R"(<span class="smcademail">Info@Ostrel.example</span>)",
       {"info@ostrel.example"}},
      {"element without the marker class", R"(.smc-m6::after{content:"@ostrel.example"})",
       R"(<span class="smc-m6">rat</span>)",
       {}},
  };
  for (const Case& c : cases) {
    // An empty style leaves out the style element altogether, which lets one case cover a page
    // without any style sheet.
    html::Document tree = page(c.style.empty() ? "" : "<style>" + c.style + "</style>", c.body);
    EXPECT_EQ(extract_css_obfuscated_emails(tree), c.expected) << c.name;
  }
}

// The name comes from the first source that yields something: the first h1, the cleaned title, the
// opening 120 characters of the page text, and finally the placeholder. Character references are
// decoded and line breaks collapsed on the way.
TEST(ContactText, PageName) {
  EXPECT_EQ(public_entity_name(page("<title>SessionNet | X</title>", "<h1> Sch&auml;fer,\n J&uuml;rgen </h1><h1>B</h1>"),
                               "SessionNet | X", "egal"),
            "Schäfer, Jürgen");
  // A heading of blanks counts as absent, so the title takes over.
  EXPECT_EQ(public_entity_name(page("", "<h1> </h1>"), "SessionNet | Gremien", "egal"), "Gremien");
  std::string long_text(150, 'x');
  // A title that cleans to the bare placeholder does not count as a name either; the text is used
  // and cut from 150 to 120 characters.
  EXPECT_EQ(public_entity_name(page("", ""), "SessionNet", long_text), std::string(120, 'x'));
  // "ä" takes two bytes in UTF-8, so the expected 120 characters are 121 bytes; a cut by bytes
  // would lose one "y".
  EXPECT_EQ(public_entity_name(page("", ""), "", "ä" + std::string(200, 'y')),
            "ä" + std::string(119, 'y'));  // characters, not bytes
  EXPECT_EQ(public_entity_name(page("", ""), "", ""), "SessionNet-Seite");
}

namespace {

// Gives each test its own temporary project and database, with a scraper that writes into it as
// run 7.
class PublicEntities : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
    ScraperOptions options;
    // Without the delay the tests do not wait.
    options.polite_delay = 0;
    options.quiet = true;
    scraper_ = std::make_unique<SessionNetScraper>(*con_, 7, options);
  }
  // Derives title, text and page kind from the same tree before handing them over, so the
  // arguments agree with each other. The kind depends on the URL as well as on title and text,
  // which is why the tests choose real-looking script names. `link_entities` decides whether links
  // to committees and persons give rows of their own.
  void extract(const std::string& relative_url, const std::string& head, const std::string& body,
               bool link_entities = true) {
    std::string url = BASE_URL() + relative_url;
    html::Document tree = page(head, body);
    std::string raw_title = tree.title().value_or("");
    std::string text = tree.text();
    scraper_->extract_public_entities(url, tree, detect_page_kind(url, raw_title, text), raw_title, text,
                                      link_entities);
  }
  std::vector<Row> entities() {
    // The fixed sort order lets tests compare rows by position.
    return con_->query("SELECT * FROM public_entities ORDER BY source_url, entity_type, name");
  }

  // Members are destroyed in reverse order of declaration: the scraper first, then the connection
  // it was given, then the project that connection came from. Keep this order.
  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
  std::unique_ptr<SessionNetScraper> scraper_;
};

}  // namespace

// A general page ("seite") gives a row when it has some contact, whereas a committee page is
// stored even without one. Plain and hidden addresses are merged with capitals taken into account,
// so J.Schaefer@ and j.schaefer@ both stay. A labelled number in the text takes precedence over a
// tel: link; "Hotline" is not a label, so there the link text is used. The page text includes the
// title, hence the address beginning with "Startseite": the "|" before that word stops the match
// from reaching further back.
TEST_F(PublicEntities, ContactSnippetsGiveEntities) {
  struct Case {
    const char* name;
    std::string url;  // relative to the base URL
    std::string head;
    std::string body;
    // Expected entity of the page itself; no row expected when `type` is empty.
    std::string type, entity_name, email, phone, address;
  } cases[] = {
      {"plain address on a general page", "recherche.php", "<title>SessionNet | Recherche</title>",
       "<h1>Recherche</h1><p>Fragen an Sitzungsdienst@Ostrel.example</p>", "seite", "Recherche",
       "Sitzungsdienst@Ostrel.example", "", ""},
      {"nothing to report on a general page", "recherche.php?x=1", "<title>SessionNet | Recherche</title>",
       "<h1>Recherche</h1><p>Keine Treffer.</p>", "", "", "", "", ""},
      {"committee page without contacts", "gr0054.php?__kgrnr=3", "<title>SessionNet | Gremium</title>",
       "<h1>Bauausschuss</h1>", "gremium", "Bauausschuss", "", "", ""},
      {"organisation page with every kind of contact", "info.php",
       "<title>SessionNet | Startseite</title><style>.smcademail.smc-m1::before{content:\"sitzungs\\64 ienst\"}"
       ".smcademail.smc-m1::after{content:\"@ostrel.example\"}</style>",
       "<h1>Gemeinde Ostrel</h1><p>Marktplatz&nbsp;1<br>12345 Ostrel</p><p>Telefon: 01234 5678-120, "
       "<a href=\"tel:+49123456780\">Zentrale</a></p><p>E-Mail: <span class=\"smcademail smc-m1\"></span> oder "
       "Buergerbuero@Ostrel.example</p>",
       "organisation", "Gemeinde Ostrel", "Buergerbuero@Ostrel.example, sitzungsdienst@ostrel.example",
       "01234 5678-120", "Startseite Gemeinde Ostrel Marktplatz 1 12345 Ostrel Telefon"},
      {"reversed hidden address also written with capitals", "pe0051.php?__kpenr=77",
       "<title>SessionNet | Schäfer, Jürgen</title>"
       "<style>.smce-d-r.smc-m4::before{content:\"elpmaxe.lertso\"}.smc-m4::after{content:\"refeahcs.j\"}</style>",
       "<h1>Sch&auml;fer, J&uuml;rgen</h1><p>E-Mail: <span class=\"smcademail smce-d-r smc-m4\">@</span></p>"
       "<p>Privat: J.Schaefer@Ostrel.example</p><p>Anschrift: Lindenweg 4, 12345 Ostrel</p>",
       "mandatstraeger", "Schäfer, Jürgen", "J.Schaefer@Ostrel.example, j.schaefer@ostrel.example", "",
       "Lindenweg 4, 12345 Ostrel"},
      {"phone only as a link", "recherche.php?x=2", "<title>SessionNet | Recherche</title>",
       "<h1>Hilfe</h1><p>Hotline: <a href=\"tel:+491234567\">01234 567</a></p>", "seite", "Hilfe", "",
       "01234 567", ""},
      {"CSS escape in an obfuscated rule", "recherche.php?x=3",
       "<title>SessionNet | Kontakt</title><style>.smc-m9::after{content:'\\40 ostrel\\2e example'}</style>",
       "<p><span class=\"smcademail smc-m9\">Rat</span></p>", "seite", "Kontakt", "rat@ostrel.example", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so rows of the previous case have to go before the count below
    // means anything.
    con_->execute("DELETE FROM public_entities");
    extract(c.url, c.head, c.body, false);
    std::vector<Row> rows = entities();
    if (c.type.empty()) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    // Guards the access to rows[0]; on failure it leaves the whole test, not just this case.
    ASSERT_EQ(rows.size(), 1u);
    const Row& row = rows[0];
    const std::string url = BASE_URL() + c.url;
    EXPECT_EQ(row.str("source_url"), url);
    EXPECT_EQ(row.str("website"), url);
    EXPECT_EQ(row.str("entity_type"), c.type);
    EXPECT_EQ(row.str("name"), c.entity_name);
    // Missing contacts are expected as NULL in the database, not as empty text.
    EXPECT_EQ(row.text("email"), c.email.empty() ? std::nullopt : std::optional<std::string>(c.email));
    EXPECT_EQ(row.text("phone"), c.phone.empty() ? std::nullopt : std::optional<std::string>(c.phone));
    EXPECT_EQ(row.text("address"), c.address.empty() ? std::nullopt : std::optional<std::string>(c.address));
    EXPECT_TRUE(row.is_null("role"));
    EXPECT_TRUE(row.is_null("organization"));
    EXPECT_EQ(row.str("status"), "active");
    EXPECT_EQ(row.int_or("last_seen_run_id"), 7);
    // The key is the hash of type, URL and name joined by "|", so the same name found at another
    // URL is a different entity.
    EXPECT_EQ(row.str("unique_key"), sha256_bytes(c.type + "|" + url + "|" + c.entity_name));
  }
}

TEST_F(PublicEntities, LinkedCommitteesAndPersons) {
  // Of these eight links three give entities: the person, the committee and the "Mandatsträger im
  // Gremium" list. The member list, the meeting, the link with blank text, the file download and
  // the external site give none, although the last two have "Gremium" in their text.
  const std::string links =
      "<a href=\"kp0050.php?__kpenr=77&amp;__cmandant=2#x\">Sch&auml;fer, J&uuml;rgen</a>"
      "<a href=\"gr0054.php?__kgrnr=1\"> Gemeinderat (Wird in neuem Fenster geöffnet)</a>"
      "<a href=\"kp0042.php?__kgrnr=3\">Mandatsträger im Gremium</a>"
      "<a href=\"kp0040.php?__kgrnr=3\">Mitglieder</a>"
      "<a href=\"si0057.php?__ksinr=812\">Sitzung</a>"
      "<a href=\"pe0051.php?__kpenr=78\"> </a>"
      "<a href=\"getfile.php?id=7001\">Gremium</a>"
      "<a href=\"https://www.ostrel.example/gremium\">Gremium extern</a>";
  extract("gr0054.php?__kgrnr=3", "<title>SessionNet | Bauausschuss</title>", "<h1>Bauausschuss</h1>" + links);
  const std::string base = BASE_URL();
  // Listed in the order of entities(), by source URL. Links are stored under a normalised URL:
  // kp0050.php keeps __kpenr but loses __cmandant and the fragment, and kp0042.php loses its
  // __kgrnr. The note about the new window is cut from the name, and linked rows carry the name of
  // the committee page as their organisation.
  struct Expected {
    std::string url, type, name, organization;
  } expected[] = {
      {base + "gr0054.php?__kgrnr=1", "gremium", "Gemeinderat", "Bauausschuss"},
      {base + "gr0054.php?__kgrnr=3", "gremium", "Bauausschuss", ""},
      {base + "kp0042.php", "mandatstraeger", "Mandatsträger im Gremium", "Bauausschuss"},
      {base + "kp0050.php?__kpenr=77", "mandatstraeger", "Schäfer, Jürgen", "Bauausschuss"},
  };
  std::vector<Row> rows = entities();
  // Equal sizes are required before the loop, which uses the same index for both lists.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].url);
    EXPECT_EQ(rows[i].str("source_url"), expected[i].url);
    EXPECT_EQ(rows[i].str("website"), expected[i].url);
    EXPECT_EQ(rows[i].str("entity_type"), expected[i].type);
    EXPECT_EQ(rows[i].str("name"), expected[i].name);
    EXPECT_EQ(rows[i].str("organization"), expected[i].organization);
    // Row 1 is the committee page itself; the others come from links, and their raw text is the
    // cleaned link text.
    if (i != 1) {
      EXPECT_EQ(rows[i].str("raw_text"), expected[i].name);
    }
  }

  // Linked from a page that is no committee, the links carry no organisation; without
  // link entities only the page itself is stored.
  con_->execute("DELETE FROM public_entities");
  extract("info.php", "<title>SessionNet | Start</title>", "<h1>Start</h1>" + links);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities WHERE organization IS NOT NULL"), 0);
  // The page itself plus the three links that qualify.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities"), 4);
  con_->execute("DELETE FROM public_entities");
  extract("info.php", "<title>SessionNet | Start</title>", "<h1>Start</h1>" + links, false);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities"), 1);
}

// Address, phone and e-mail survive a later read that does not have them, while organisation and
// raw text follow the latest read.
TEST_F(PublicEntities, UpsertKeepsContactsTheNewReadLacks) {
  const std::string url = BASE_URL() + "pe0051.php?__kpenr=77";
  // Behind the name, the arguments are role, organisation, address, phone, e-mail, website and raw
  // text. The raw text is longer than the 5000 characters that are stored, to show the cut.
  scraper_->upsert_public_entity(url, "mandatstraeger", "Schäfer, Jürgen", "", "SPD", "Lindenweg 4, 12345 Ostrel",
                                 "0123 456-0", "j@ostrel.example", url, std::string(6000, 'a'));
  Row first = *con_->query_one("SELECT * FROM public_entities");
  EXPECT_EQ(quorvia::text::char_length(first.str("raw_text")), 5000u);
  // Marks the row as deleted and dates it back, so that the checks below can tell a revived row
  // with its old first_seen_at from a newly inserted one.
  con_->execute("UPDATE public_entities SET status = 'deleted', deleted_at = '2020-01-01T00:00:00+00:00', "
                "first_seen_at = '2020-01-01T00:00:00+00:00'");

  ScraperOptions options;
  options.polite_delay = 0;
  // A second scraper on the same connection plays the next run, number 8.
  SessionNetScraper later(*con_, 8, options);
  // URL, type and name are unchanged, so the key is the same and the existing row is updated; the
  // empty strings stand for values this read did not find.
  later.upsert_public_entity(url, "mandatstraeger", "Schäfer, Jürgen", "Vorsitz", "", "", "", "", url, "neu");
  std::vector<Row> rows = entities();
  ASSERT_EQ(rows.size(), 1u);
  const Row& row = rows[0];
  EXPECT_EQ(row.str("address"), "Lindenweg 4, 12345 Ostrel");
  EXPECT_EQ(row.str("phone"), "0123 456-0");
  EXPECT_EQ(row.str("email"), "j@ostrel.example");
  EXPECT_EQ(row.str("role"), "Vorsitz");
  EXPECT_TRUE(row.is_null("organization"));  // replaced, even by nothing
  EXPECT_EQ(row.str("raw_text"), "neu");
  EXPECT_EQ(row.str("status"), "active");
  EXPECT_TRUE(row.is_null("deleted_at"));
  EXPECT_EQ(row.str("first_seen_at"), "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(row.int_or("last_seen_run_id"), 8);

  // A present value replaces the stored one; another name is another entity.
  later.upsert_public_entity(url, "mandatstraeger", "Schäfer, Jürgen", "", "", "", "0999 1", "", url, "x");
  // The name is part of the key, so the shorter spelling adds a second row beside the first, which
  // makes the count 2.
  later.upsert_public_entity(url, "mandatstraeger", "Schäfer, J.", "", "", "", "", "", url, "x");
  EXPECT_EQ(con_->scalar_text("SELECT phone FROM public_entities WHERE name = 'Schäfer, Jürgen'"), "0999 1");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities"), 2);
}
