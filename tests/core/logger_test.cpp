/*
 * Checks the layout of a silo log line and how a line gets from a context to the user's file under
 * the silo's logs folder. Writer throws to its caller when the folder, the file or the user name
 * cannot be used, while Write turns a failed append into a message on the context's handler. The
 * tests that expect a certain file pin USER, because the file's name is made of the user and the
 * host.
 */
#include "core/logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "support/failing_file_system.hpp"

namespace tw {
namespace {

TEST(Logger, Line_Layout) {
  local_time::Civil_Time when;
  when.Year = 2024;
  when.Month = 3;
  when.Day = 7;
  when.Hour = 9;
  when.Minute = 15;
  when.Second = 2;
  EXPECT_EQ(logger::Log_Line(when, 4711, "hello"),
            "2024-03-07 09:15:02 p 4711 v 96 b 4545 - hello");
  EXPECT_EQ(logger::Log_Line(when, 7, ""), "2024-03-07 09:15:02 p 7 v 96 b 4545 - ");
  // Blanks at both ends and non-ASCII characters of the text stay as they are.
  EXPECT_EQ(logger::Log_Line(when, 7, "  a “b” "),
            "2024-03-07 09:15:02 p 7 v 96 b 4545 -   a “b” ");
}

TEST(Logger, Writes_Nothing_Without_Silo) {
  testing::Temp_Dir dir;
  Context_Base_R ctx;
  ctx.Silo_Root = dir.path();  // ignored while Silo_Set is false
  EXPECT_NO_THROW(logger::Writer(ctx, "x"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/logs"));
}

TEST(Logger, Creates_Directory_And_Appends_In_Order) {
  testing::Env_Guard user("USER", "logtester");
  testing::Temp_Dir dir;
  Context_Base_R ctx;
  ctx.Silo_Set = true;
  ctx.Silo_Root = dir.path();
  logger::Writer(ctx, "first");
  logger::Writer(ctx, "");
  std::string file = dir.path() + "/logs/logtester-" + platform::Host_Name();
  std::string text = misc::Read_Whole_File(file);
  // regex_match must cover the whole file, so a missing, extra or swapped line fails. The first
  // line must carry this process's own id, and the empty text still makes a full line.
  std::regex layout("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d p " +
                    std::to_string(platform::Process_ID()) +
                    " v 96 b 4545 - first\n"
                    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d p \\d+ v 96 b 4545 - \n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST(Logger, Failures_Reach_The_Caller) {
  testing::Temp_Dir dir;
  Context_Base_R ctx;
  ctx.Silo_Set = true;
  // Writer creates the logs folder on demand, as the test above shows, but a missing silo root is
  // an error.
  ctx.Silo_Root = dir.path() + "/no-such-silo";
  {
    testing::Env_Guard user("USER", "logtester");
    EXPECT_THROW(logger::Writer(ctx, "x"), Use_Error);
  }
  {
    // A link planted as the logs folder, or as the user's log file: nothing
    // is written through it.
    testing::Env_Guard user("USER", "logtester");
    const std::string silo = dir.path() + "/silo";
    const std::string own = dir.path() + "/own";
    std::filesystem::create_directories(silo);
    std::filesystem::create_directories(own);
    std::filesystem::create_directory_symlink(own, silo + "/logs");
    ctx.Silo_Root = silo;
    try {
      logger::Writer(ctx, "x");
      FAIL() << "a linked logs folder must fail";
    } catch (const Use_Error& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with("(ERR617)")) << e.what();
    }
    // This deletes the link and not the folder behind it, so own is still there for the emptiness
    // check at the end.
    std::filesystem::remove(silo + "/logs");
    std::filesystem::create_directory(silo + "/logs");
    const std::string file = silo + "/logs/logtester-" + platform::Host_Name();
    // The link dangles, since own/log does not exist: a writer that followed it would create that
    // file, and own would no longer be empty.
    std::filesystem::create_symlink(own + "/log", file);
    try {
      logger::Writer(ctx, "x");
      FAIL() << "a linked log file must fail";
    } catch (const Use_Error& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with("(ERR616)")) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(own));
  }
  // The silo root exists again, which leaves the missing user name as the cause of the failure.
  testing::Env_Guard user("USER", std::nullopt);
  ctx.Silo_Root = dir.path();
  try {
    logger::Writer(ctx, "x");
    FAIL() << "no USER must fail";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "No USER environment variable! (ERR002)");
  }
}

// A log file that cannot be appended to is named with the reason and what
// to do, in one sentence without the names of the steps that failed.
TEST(Logger, A_Line_That_Cannot_Be_Appended_Is_Told_In_Words) {
  testing::Env_Guard user("USER", "logtester");
  testing::Temp_Dir dir;
  Client_Context_R ctx;
  ctx.Silo_Set = true;
  ctx.Silo_Root = dir.path();
  // Write reports through this handler, so it is attached before the call and read afterwards.
  ctx.Attach_New_Message_Handler();
  const std::string file = dir.path() + "/logs/logtester-" + platform::Host_Name();
  {
    test::Failing_File_System failing;
    // Only the first open for appending fails, so the logs folder is still made and the reason
    // told must be the text of EACCES, “Permission denied”.
    failing.Fail(1, EACCES, file_system::Call_Kind::OPEN_APPEND);
    logger::Write(ctx, "x");
  }
  const MM_Vectors messages = ctx.Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& text = messages[0].G;
  EXPECT_TRUE(
      text.starts_with("The silo log “" + file + "” cannot be appended to: Permission denied; "))
      << text;
  EXPECT_TRUE(text.ends_with(", so this line of it was left out (WRN626)")) << text;
  for (const char* label : {"ERROR:", "Append_To_File", "open "}) {
    EXPECT_EQ(text.find(label), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tw
