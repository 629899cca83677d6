/*
 * Adds, removes, selects and lists silos in the per-user configuration and checks the saved file,
 * the response and the printed text. Run() executes one operation on a new context, so only the
 * configuration file carries state from one step to the next. A test may therefore write that file
 * itself before calling Run().
 */
#include "operations/ops_silo_changes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "operations/cli_output.hpp"
#include "support/listing_silo.hpp"

namespace tw::operations {
namespace {

using test::Taken;

// A home directory of its own, so the per-user configuration is
// <home>/.tidewell; silos a and b are directories in it.
class Silo_Changes_Test : public ::testing::Test {
 protected:
  Silo_Changes_Test() {
    std::filesystem::create_directory(home.path() + "/a");
    std::filesystem::create_directory(home.path() + "/b");
  }

  // Runs one operation on a new context; returns the rendered text.
  std::string Run(Operation op, const std::string& dir = "") {
    ctx = std::make_unique<Client_Context_R>();
    ctx->Attach_New_Message_Handler();
    ctx->Request.Operation = op;
    ctx->Request.Silo_Dir = dir;
    Silo_Changes(*ctx);
    UBS text;
    cli_output::Print_Response(*ctx, false, cli_output::Output_Mode::To_Buffer, text);
    return text;
  }

  std::string File() const { return misc::Read_Whole_File(home.path() + "/.tidewell"); }
  std::string Dir(const char* name) const { return home.path() + "/" + name; }

  // home must be declared before home_env, since members are initialised in this order and the
  // guard reads home.path().
  testing::Temp_Dir home;
  testing::Env_Guard home_env{"HOME", home.path()};
  testing::Env_Guard config_env{"TW_USERCONFIG", std::nullopt};
  std::unique_ptr<Client_Context_R> ctx;
};

TEST_F(Silo_Changes_Test, Show_With_No_File_Writes_The_Empty_Default) {
  EXPECT_EQ(Run(Operation::SHOW_SILOS), "\nNo active silos.\n");
  EXPECT_TRUE(ctx->Response.Silos.empty());
  // Index 0 means that no silo is active; real positions count from 1.
  EXPECT_EQ(ctx->Response.Active_Silo_Index, 0);
  EXPECT_EQ(File(), "{\n  \"active_silo\": \"\",\n  \"known_silos\": [\n  ]\n}\n");
}

TEST_F(Silo_Changes_Test, Add_Select_Remove_And_Show) {
  Run(Operation::ADD_SILO, Dir("a"));
  Run(Operation::ADD_SILO, Dir("b"));
  // Adding a known silo again only warns, but the configuration is still saved, so the save
  // message comes last.
  Run(Operation::ADD_SILO, Dir("a"));
  const auto texts = Taken(*ctx);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2],
            "WARNING User configuration already includes silo “" + Dir("a") + "”");
  EXPECT_EQ(texts.back(), "VERBOSE Saved user configuration.");
  Run(Operation::SET_ACTIVE_SILO, Dir("b"));
  EXPECT_EQ(Run(Operation::SHOW_SILOS), "\n" + Dir("a") + "\n" + Dir("b") + " (active)\n");
  EXPECT_EQ(ctx->Response.Silos, (UBS_Vectors{Dir("a"), Dir("b")}));
  EXPECT_EQ(ctx->Response.Active_Silo_Index, 2);

  // Removing the active silo also clears the selection; the remaining silo a does not take its
  // place.
  Run(Operation::REMOVE_SILO, Dir("b"));
  EXPECT_EQ(Run(Operation::SHOW_SILOS), "\n" + Dir("a") + "\nNo active silos.\n");
  EXPECT_EQ(ctx->Response.Active_Silo_Index, 0);
}

TEST_F(Silo_Changes_Test, Active_Silo_Must_Match_Exactly) {
  misc::Write_Whole_File(home.path() + "/.tidewell",
                         R"({"active_silo": "/X/b", "known_silos": ["/x/b", "/X/b", "/X/b"]})");
  Run(Operation::SHOW_SILOS);
  // The comparison respects case, so "/x/b" does not match "/X/b". Entries 2 and 3 both match and
  // the last one wins, giving 3. In the second configuration "/X/B" matches nothing, giving 0.
  EXPECT_EQ(ctx->Response.Active_Silo_Index, 3);
  misc::Write_Whole_File(home.path() + "/.tidewell",
                         R"({"active_silo": "/X/B", "known_silos": ["/x/b", "/X/b"]})");
  Run(Operation::SHOW_SILOS);
  EXPECT_EQ(ctx->Response.Active_Silo_Index, 0);
}

TEST_F(Silo_Changes_Test, Other_Operations_Are_Refused_Without_Saving) {
  try {
    Run(Operation::NEW_TICKET);
    FAIL() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "In Silo_Changes with operation NEW_TICKET and interface CLI (ERR019)");
  }
  // Even SHOW_SILOS creates the file, so its absence shows that the refusal came before saving.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.tidewell"));
}

}  // namespace
}  // namespace tw::operations
