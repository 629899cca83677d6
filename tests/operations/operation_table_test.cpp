#include "operations/operation_table.hpp"

#include <gtest/gtest.h>

#include "core/misc.hpp"

namespace tw::operations {
namespace {

TEST(Operation_Table, Long_Names_Are_Lower_Case_Literals_Without_Underscores) {
  EXPECT_EQ(static_cast<int>(Operation::SHOW_SILOS), 9);
  EXPECT_EQ(Operation_Table().size(), static_cast<std::size_t>(Operation_Count));
  for (const Operation_Row& row : Operation_Table()) {
    SCOPED_TRACE(row.Image);
    EXPECT_EQ(&Row_Of(row.Op), &row);
    if (row.Op == Operation::MOVE_FILE || row.Op == Operation::NO_OP) {
      EXPECT_EQ(Long_Name(row.Op), "");
    } else {
      EXPECT_EQ(Long_Name(row.Op), misc::Remove_Characters(misc::To_Lower(row.Image), "_"));
    }
  }
  EXPECT_EQ(Operation_Image(Operation::ACL_CHECK_USER_TICKETS), "ACL_CHECK_USER_TICKETS");
  EXPECT_EQ(Long_Name(Operation::DUMP_T_CACHE_N), "dumptcachen");
}

// The rules every row keeps: administration is codes 0 to 9; an operation
// that changes the silo checks that it is writable and runs under the
// exclusive lock, and nothing else takes that lock; every locked operation
// but the build and the two ticket access checks names its user (or checks
// the creation rule, which names it) first.
TEST(Operation_Table, Rows_Keep_The_Dispatch_Rules) {
  for (const Operation_Row& row : Operation_Table()) {
    SCOPED_TRACE(row.Image);
    const int code = static_cast<int>(row.Op);
    EXPECT_EQ(row.Admin, code <= 9);
    const bool writable = row.Guards.find('W') != std::string_view::npos;
    EXPECT_EQ(writable, row.Lock == Lock_Kind::EXCLUSIVE);
    if (row.Lock != Lock_Kind::NONE && row.Group != 9 && row.Group != 12 && row.Group != 13) {
      EXPECT_TRUE(row.Guards.starts_with("U") || row.Guards.starts_with("C"));
    }
    if (row.Lock != Lock_Kind::NONE && row.Op != Operation::BUILD_CACHE) {
      EXPECT_TRUE(row.Guards.ends_with("S")) << "the cache starts last, before the lock";
    }
  }
}

}  // namespace
}  // namespace tw::operations
