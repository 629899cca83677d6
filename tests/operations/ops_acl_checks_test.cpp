/*
 * Runs Check_Crule_Users on a silo with two creation rules and compares the verdict given for each
 * requested user. Results are read from the message lines returned by Taken and from the context's
 * user ID, which a completed check leaves set to the last user. Refusals appear as an ERROR line
 * or as a thrown Program_Error.
 */
#include "operations/ops_acl_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/listing_silo.hpp"

namespace tw::operations {
namespace {

using test::Listing_Silo;
using test::Taken;

const char* const k_config = R"(
  "crules": [{"name": "Bug", "description": "A bug", "tags": [], "properties": []}],
  "acl_groups": {"staff": ["anna", "carl"]},
  "acl_creation": [{"name": "No interns", "group": "interns", "decision": "deny"},
                   {"name": "Staff bugs", "group": "staff", "crule": "bug", "decision": "allow"}])";

TEST(Ops_ACL_Checks, Crule_Users) {
  // The appended text repeats the acl_groups key, and the later one has to win for ivan to be an
  // intern and meet the deny rule.
  Listing_Silo silo(std::string(k_config) +
                    R"(, "acl_groups": {"staff": ["anna", "carl"], "interns": ["ivan"]})");
  auto ctx = silo.Context("zed");
  ctx->Request.Crule = To_OLS("BUG");
  // Carl matches the group member carl despite the case. No rule fits bert, so -default- denies
  // him.
  ctx->Request.User_Names = {"anna", "bert", "ivan", "Carl"};
  Check_Crule_Users(*ctx);
  std::vector<std::string> info;
  for (const std::string& t : Taken(*ctx)) {
    if (t.rfind("INFO   ", 0) == 0) info.push_back(t);
  }
  EXPECT_EQ(info, (std::vector<std::string>{
                      "INFO   anna allowed Staff bugs", "INFO   bert DENIED -default-",
                      "INFO   ivan DENIED No interns", "INFO   Carl allowed Staff bugs"}));
  EXPECT_EQ(ctx->User_ID().str(), "Carl");
}

TEST(Ops_ACL_Checks, Refusals) {
  Listing_Silo silo(k_config);
  {
    auto ctx = silo.Context();
    ctx->Request.Crule = To_OLS("feature");
    ctx->Request.User_Names = {"anna"};
    Check_Crule_Users(*ctx);
    const auto texts = Taken(*ctx);
    EXPECT_EQ(texts.back(), "ERROR Didn't match the creation rule! (ERR480)");
    EXPECT_EQ(ctx->User_ID().str(), "alice");
  }
  {
    auto ctx = silo.Context();
    ctx->Silo_Set = false;
    Check_Crule_Users(*ctx);
    EXPECT_EQ(Taken(*ctx), (std::vector<std::string>{"ERROR Need an active silo! (ERR481)"}));
  }
  {
    auto ctx = silo.Context();
    ctx->Request.Crule = To_OLS("bug");
    // The blank name throws only after anna's line is out, so names are handled one by one and not
    // checked up front.
    ctx->Request.User_Names = {"anna", " "};
    EXPECT_THROW(Check_Crule_Users(*ctx), Program_Error);
    EXPECT_EQ(Taken(*ctx).back(), "INFO   anna allowed Staff bugs");
  }
}

}  // namespace
}  // namespace tw::operations
