// Numbers read back from a database as integers, whatever the file holds: an integer as it is, and
// a real or a number written as text, its fraction cut off, only within the 64-bit range, else
// nothing. A count that grew past 2^63 - 1 in SQL becomes a real; its conversion would be undefined
// behaviour. Also built with the undefined-behaviour sanitizer over the connection's code (every
// finding ends the program), as test_store_ubsan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "portal/store/db.h"

namespace quorvia::portal {
namespace {

namespace fs = std::filesystem;

TEST(StoredNumbers, AnIntegerIsReadOnlyFromANumberInItsRange) {
  const fs::path file = fs::temp_directory_path() / ("quorvia_stored_numbers_" + std::to_string(::getpid()) + ".sqlite");
  fs::remove(file);
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* stored;  // an SQL expression, stored as it evaluates in a column without a type
    const char* type;    // what SQLite stored
    std::optional<std::int64_t> read;
  };
  const Case cases[] = {
      {"9223372036854775807", "integer", MAX},
      {"9223372036854775807 + 1", "real", std::nullopt},
      {"9223372036854775808.0", "real", std::nullopt},
      {"-9223372036854775808.0", "real", MIN},
      {"-9223372036854775809.0", "real", MIN},  // the nearest double is -2^63 itself
      {"-9223372036854777856.0", "real", std::nullopt},
      {"1e300", "real", std::nullopt},
      {"-1e300", "real", std::nullopt},
      {"9e999", "real", std::nullopt},
      {"-9e999", "real", std::nullopt},
      {"2.5", "real", 2},
      {"-0.5", "real", 0},
      {"3.0", "real", 3},
      {"-0.0", "real", 0},
      {"'42'", "text", 42},
      {"' 7 '", "text", 7},
      {"'4e2'", "text", 400},
      {"'2.5'", "text", 2},
      {"'9223372036854775808'", "text", std::nullopt},
      {"'1e19'", "text", std::nullopt},
      {"'-1e19'", "text", std::nullopt},
      {"'abc'", "text", std::nullopt},
      {"NULL", "null", std::nullopt},
  };
  {
    Connection con(file, 5.0);
    con.execute("CREATE TABLE v (x)");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.stored);
      con.execute("DELETE FROM v");
      con.execute(std::string("INSERT INTO v VALUES (") + c.stored + ")");
      ASSERT_EQ(con.scalar_text("SELECT typeof(x) FROM v"), c.type);
      const std::optional<Row> row = con.query_one("SELECT x FROM v");
      ASSERT_TRUE(row);
      EXPECT_EQ(row->integer("x"), c.read);
      EXPECT_EQ(row->int_or("x", -7), c.read.value_or(-7));
      EXPECT_EQ(row->int_at(0, -7), c.read.value_or(-7));
      EXPECT_EQ(con.scalar_int("SELECT x FROM v"), c.read);
    }
    con.rollback();
  }
  fs::remove(file);
}

}  // namespace
}  // namespace quorvia::portal
