// The streaming read: a NULL column, an empty text and a zero-length blob all read as an
// empty text whose view has an address, since the walks hand such views to memcmp and
// memcpy, which must not be given a null pointer even for no bytes.
#include "portal/read/row_scan.h"

#include <gtest/gtest.h>

#include "portal/store/db.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

TEST(RowScan, NullAndEmptyValuesReadAsEmptyTextsWithAnAddress) {
  test_support::TempProject project;
  Connection con = project.connect();
  RowScan scan(con, "SELECT NULL, '', X'', 'abc'");
  ASSERT_TRUE(scan.next());
  for (int column = 0; column < 3; ++column) {
    EXPECT_TRUE(scan.text(column).empty()) << column;
    EXPECT_NE(scan.text(column).data(), nullptr) << column;
  }
  EXPECT_TRUE(scan.is_null(0));
  EXPECT_EQ(scan.text(3), "abc");
  EXPECT_FALSE(scan.next());
}

}  // namespace
}  // namespace quorvia::portal
