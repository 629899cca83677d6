#include "core/operation_model.hpp"

#include <gtest/gtest.h>

#include "core/misc.hpp"

namespace tw {
namespace {

TEST(Operation_Model, Long_Names_Are_Lower_Case_Literals_Without_Underscores) {
  EXPECT_EQ(static_cast<int>(Operation::SHOW_SILOS), 9);
  EXPECT_EQ(static_cast<int>(Operation::NO_OP), Operation_Count - 1);
  for (int i = 0; i < Operation_Count; ++i) {
    auto op = static_cast<Operation>(i);
    SCOPED_TRACE(operation_image(op));
    if (op == Operation::MOVE_FILE || op == Operation::NO_OP) {
      EXPECT_EQ(long_name(op), "");
    } else {
      EXPECT_EQ(long_name(op), misc::Remove_Characters(misc::To_Lower(operation_image(op)), "_"));
    }
  }
  EXPECT_EQ(operation_image(Operation::ACL_CHECK_USER_TICKETS), "ACL_CHECK_USER_TICKETS");
  EXPECT_EQ(long_name(Operation::DUMP_T_CACHE_N), "dumptcachen");
}

TEST(Operation_Model, Status_From_Abbreviation) {
  struct Case {
    const char* text;
    std::optional<Status> expected;
  } cases[] = {
      {"done", Status::DONE},        {"deferred", Status::DEFERRED},
      {"abandoned", Status::GAVEUP}, {"closed", Status::CANCELLED},
      {"nothing", Status::NNEW},     {"open", Status::OPEN},
      {"w", Status::WAITING},        {"merged", Status::MERGED},
      {"dup", Status::DUPLICATE},    {"d", std::nullopt},
      {"x", std::nullopt},           {"", std::nullopt},
      {"DONE", std::nullopt},        {" done", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Status_From_Abbreviation(c.text), c.expected);
  }
}

TEST(Operation_Model, New_Request_Defaults) {
  Operation_Request r;
  EXPECT_EQ(r.User_ID.str(), "unknown");
  EXPECT_FALSE(r.User_ID_Set);
  EXPECT_TRUE(r.Simple_Name_Only);
  for (bool flag : {r.Admin_Allowed, r.CSRF_Token_Set, r.Use_Original_Filename, r.Skip_Cache_Check,
                    r.Quiet, r.No_Cache, r.Force_Dangerous, r.ACL_Matched}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(r.Number.empty());
  EXPECT_TRUE(r.Path_Prefix.empty());
  Operation_Response resp;
  EXPECT_TRUE(resp.Selected.empty());
  EXPECT_TRUE(resp.New_Number.empty());
}

}  // namespace
}  // namespace tw
