/*
 * Pins which texts are accepted as a status and which values a new request and response start
 * with.
 */
#include "core/operation_model.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Operation_Model, Status_From_Abbreviation) {
  // Matching is exact in case and blanks, so DONE and " done" give no status. The letter w is
  // accepted, but d, which begins done, deferred and dup, is not.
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
  // The default is not empty, so testing User_ID for emptiness does not reveal that nobody was
  // set.
  EXPECT_EQ(r.User_ID.str(), "unknown");
  EXPECT_FALSE(r.User_ID_Set);
  // Starts true, unlike the flags in the loop below.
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
