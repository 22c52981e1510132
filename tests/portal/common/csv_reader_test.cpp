// The one CSV reader: a whole file's records (the scan status file) and the fields of
// one line of an already split list (the seed URL lists), side by side on the edge cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/common/csv_reader.h"

namespace qt = quorvia::text;

namespace {

using Records = std::vector<qt::CsvRecord>;

TEST(CsvReader, QuoteRulesTable) {
  struct Case {
    const char* text;
    qt::CsvRecord fields;
  };
  const Case cases[] = {
      {"a;b", {"a", "b"}},
      {"\"a;b\";c", {"a;b", "c"}},
      {"\"a\"\"b\"", {"a\"b"}},          // doubled quote inside quotes
      {"\"\"", {""}},                    // quoted empty field
      {"\"\"\"\"", {"\""}},              // a field that is one quote
      {"\"\"x", {"x"}},                  // text after a closed empty quote joins the field
      {"\"a\"b\"c\"", {"ab\"c\""}},      // after the closing quote a quote is text
      {"a\"b\";c", {"a\"b\"", "c"}},     // a quote inside a field is text
      {"\"a;b", {"a;b"}},                // an unclosed quote runs to the end
      {";", {"", ""}},
      {"", {""}},
      {" \"a\"", {" \"a\""}},            // a blank before the quote makes it text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qt::read_csv_line(c.text, ';'), c.fields);
    const Records records = qt::read_csv(c.text, ';');
    if (std::string(c.text).empty()) {
      EXPECT_TRUE(records.empty());  // a whole text without content has no record
    } else {
      EXPECT_EQ(records, Records{c.fields});
    }
  }
  EXPECT_EQ(qt::read_csv_line("a,\"b,c\";d", ','), (qt::CsvRecord{"a", "b,c;d"}));
}

TEST(CsvReader, WholeTextRecordsBomAndCutOffEnd) {
  bool open = true;
  EXPECT_EQ(qt::read_csv("\xEF\xBB\xBFh1;h2\r\n1;\"x\r\ny\"\n\n2;z\r", ';', &open),
            (Records{{"h1", "h2"}, {"1", "x\r\ny"}, {"2", "z"}}));
  EXPECT_FALSE(open);
  EXPECT_EQ(qt::read_csv("a;b\n\"c;d\ne", ';', &open), (Records{{"a", "b"}, {"c;d\ne"}}));
  EXPECT_TRUE(open);
  // A line of the split list keeps a byte-order mark as text; the whole text drops it.
  EXPECT_EQ(qt::read_csv_line("\xEF\xBB\xBF" "a", ';'), (qt::CsvRecord{"\xEF\xBB\xBF" "a"}));
  EXPECT_EQ(qt::read_csv("\xEF\xBB\xBF" "a", ';'), (Records{{"a"}}));
}

}  // namespace
