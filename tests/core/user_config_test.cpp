/*
 * Checks the user configuration, a small JSON file naming the known silos and the active one.
 * Loading fills User_Info in the context and sets User_Info_Loaded, after which further loads
 * leave the file alone. The editing functions change just the record in the context, and the file
 * changes when Save_User_Config is called. Notices are collected by the context's message handler,
 * while failures such as bad JSON or a missing HOME are thrown. The fixture gives each test its
 * own HOME, so the real user's file is not involved.
 */
#include "core/user_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"

namespace tw {
namespace {

using namespace user_config;
using testing::Env_Guard;
namespace fs = std::filesystem;

const std::string Q1 = "\xE2\x80\x9C";  // “
const std::string Q2 = "\xE2\x80\x9D";  // ”

// A fresh HOME (canonical, so that normalised paths can be predicted), no
// TW_USERCONFIG or TW_MESSAGELEVEL, the current directory inside HOME, and a
// context with a storing handler.
struct User_Config : ::testing::Test {
  testing::Temp_Dir tmp;
  // The order of these members matters: they are initialised from top to bottom, and the file name
  // and the HOME guard both need this path.
  std::string home = fs::canonical(tmp.path()).string();
  std::string file = home + "/.tidewell";
  Env_Guard home_env{"HOME", home};
  Env_Guard override_env{"TW_USERCONFIG", std::nullopt};
  Env_Guard level_env{"TW_MESSAGELEVEL", std::nullopt};
  // Taken before the constructor's body moves into HOME, so that the destructor can go back.
  fs::path old_cwd = fs::current_path();
  Client_Context_R ctx;

  User_Config() {
    fs::current_path(home);
    ctx.Attach_New_Message_Handler();
  }
  // This body runs before the members are destroyed, so the process has left the temporary
  // directory by the time tmp ends.
  ~User_Config() override { fs::current_path(old_cwd); }

  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // when write returns.
  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string contents() { return misc::Read_Whole_File(file); }
  // Taking the messages also empties the handler, so a later check sees only what came since.
  MM_Vectors messages() { return ctx.Message_Handler->Take_Messages(); }
  void expect_messages(const MM_Vectors& expected) { EXPECT_EQ(messages(), expected); }
};

// An empty list still takes two lines, which the byte-for-byte comparisons rely on.
const std::string k_empty_file = "{\n  \"active_silo\": \"\",\n  \"known_silos\": [\n  ]\n}\n";

TEST_F(User_Config, No_File_Gives_Empty_Default_Once) {
  // Stale content shows that a missing file resets the record instead of leaving it as it was.
  ctx.User_Info.Known_Silos = {"stale"};
  Load_User_Config(ctx);
  EXPECT_TRUE(ctx.User_Info_Loaded);
  EXPECT_EQ(ctx.User_Info, Empty_User_Data);
  write(R"({"active_silo": "/x", "known_silos": ["/x"]})");
  Load_User_Config(ctx);  // not read again
  EXPECT_EQ(ctx.User_Info, Empty_User_Data);
  expect_messages({{Message_Level::VERBOSE, "No user configuration, using empty default."},
                   {Message_Level::VERBOSE, "User configuration already loaded."}});
}

TEST_F(User_Config, Empty_Record_Saves_Exact_Bytes) {
  Save_User_Config(ctx);
  EXPECT_EQ(contents(), k_empty_file);
  expect_messages({{Message_Level::VERBOSE, "Saved user configuration."}});

  Load_User_Config_Into_Context(ctx);
  EXPECT_TRUE(ctx.User_Info_Loaded);
  EXPECT_EQ(ctx.User_Info, Empty_User_Data);
  // The file exists and loads, but an empty active silo does not count as a choice.
  EXPECT_FALSE(ctx.Silo_Set);
}

TEST_F(User_Config, Round_Trip_Is_Byte_For_Byte) {
  // The file holds the accented letter as an escape with upper-case hex digits, the record holds
  // it as UTF-8, and saving must give the same escape back. Relative paths and duplicates pass
  // through, as loading does not normalise.
  const std::string text =
      "{\n"
      "  \"active_silo\": \"/srv/silos/caf\\u00E9\",\n"
      "  \"known_silos\": [\n"
      "    \"/srv/silos/caf\\u00E9\",\n"
      "    \"relative/one\",\n"
      "    \"relative/one\"\n"
      "  ]\n"
      "}\n";
  write(text);
  Load_User_Config(ctx);
  EXPECT_EQ(ctx.User_Info.Active_Silo, "/srv/silos/caf\xC3\xA9");
  EXPECT_EQ(ctx.User_Info.Known_Silos,
            (UBS_Vectors{"/srv/silos/caf\xC3\xA9", "relative/one", "relative/one"}));
  Save_User_Config(ctx);
  EXPECT_EQ(contents(), text);
  expect_messages({{Message_Level::VERBOSE, "Loaded user configuration."},
                   {Message_Level::VERBOSE, "Saved user configuration."}});
}

// The record has room for two members, so others are lost on the first save, and the output order
// is fixed whatever order the file had.
TEST_F(User_Config, Save_Drops_Extra_Fields_And_Orders_Members) {
  write(R"({"extra": 1, "known_silos": [], "active_silo": "/a", "more": {"x": [1]}})");
  Load_User_Config(ctx);
  Save_User_Config(ctx);
  EXPECT_EQ(contents(), "{\n  \"active_silo\": \"/a\",\n  \"known_silos\": [\n  ]\n}\n");
}

TEST_F(User_Config, Override_File_Is_Read_And_Written) {
  std::string other = home + "/elsewhere.json";
  std::ofstream(other) << R"({"active_silo": "/s", "known_silos": ["/s"]})";
  override_env.Set(other);
  // With the override set, HOME is not needed for loading or saving.
  home_env.Set(std::nullopt);
  Load_User_Config(ctx);
  EXPECT_EQ(ctx.User_Info.Active_Silo, "/s");
  ctx.User_Info.Known_Silos.push_back("/t");
  Save_User_Config(ctx);
  EXPECT_EQ(
      misc::Read_Whole_File(other),
      "{\n  \"active_silo\": \"/s\",\n  \"known_silos\": [\n    \"/s\",\n    \"/t\"\n  ]\n}\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(User_Config, Directory_At_Path_Gives_Error_And_Empty_Default) {
  fs::create_directory(file);
  ctx.User_Info.Active_Silo = "/old";
  Load_User_Config(ctx);
  // This case counts as loaded: the user gets an error message and an empty record, not an
  // exception, and a later load will not try again.
  EXPECT_TRUE(ctx.User_Info_Loaded);
  EXPECT_EQ(ctx.User_Info, Empty_User_Data);
  expect_messages({{Message_Level::ERROR, "Can't load user configuration, " + Q1 + file + Q2 +
                                              " exists but not a file."}});
}

TEST_F(User_Config, No_Home_Fails_Before_Anything) {
  home_env.Set(std::nullopt);
  // Loading and saving have the same signature, so one loop covers both. Each needs the file's
  // path first and fails there, before it changes the context or adds a message.
  for (auto call : {&Load_User_Config, &Save_User_Config}) {
    try {
      call(ctx);
      ADD_FAILURE() << "no failure";
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), "No HOME environment variable! (ERR001)");
    }
  }
  EXPECT_FALSE(ctx.User_Info_Loaded);
  EXPECT_TRUE(messages().empty());
}

TEST_F(User_Config, Bad_Files_Fail_And_Leave_Context_Not_Loaded) {
  struct Case {
    std::string text;
    std::string active_after;  // Active_Silo after the failure
    std::string in_message;    // part of what()
  };
  // The expected values show the order of reading: active_silo is stored first, then known_silos,
  // which is replaced only when the whole list is good. With ["/f", 3] the active silo is already
  // "/f" while the old list is still in place.
  const std::vector<Case> cases = {
      {"", "keep", "parse error"},
      {"not json", "keep", "parse error"},
      {"[]", "keep", "type must be"},
      {R"({"known_silos": []})", "keep", "active_silo"},
      {R"({"active_silo": 7, "known_silos": []})", "keep", "type must be string"},
      {R"({"active_silo": "/f"})", "/f", "known_silos"},
      {R"({"active_silo": "/f", "known_silos": "/f"})", "/f", "type must be array"},
      {R"({"active_silo": "/f", "known_silos": ["/f", 3]})", "/f",
       "JSON_To_UBS_Vector has exception (ERR353)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Set anew for each case, because some of the failures leave a new Active_Silo behind.
    ctx.User_Info = User_Data{"keep", {"old"}};
    write(c.text);
    try {
      Load_User_Config(ctx);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.in_message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(ctx.User_Info_Loaded);
    EXPECT_EQ(ctx.User_Info.Active_Silo, c.active_after);
    EXPECT_EQ(ctx.User_Info.Known_Silos, UBS_Vectors{"old"});
  }
  EXPECT_TRUE(messages().empty());

  // A later load reads the file again.
  write(R"({"active_silo": "", "known_silos": []})");
  Load_User_Config(ctx);
  EXPECT_TRUE(ctx.User_Info_Loaded);
  EXPECT_EQ(ctx.User_Info, Empty_User_Data);
}

// A file whose members are wrong names itself at the end of the failure's
// text, as the silo's own files do; the text before it is the failure's.
TEST_F(User_Config, Member_Failures_Name_The_File) {
  const std::string where = "; in the user configuration file " + Q1 + file + Q2;
  struct Case {
    std::string text;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"[]", "[json.exception.type_error.302] type must be object, but is array"},
      {R"({"known_silos": []})", "[json.exception.out_of_range.403] key 'active_silo' not found"},
      {R"({"active_silo": 7, "known_silos": []})",
       "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"active_silo": "/f"})", "[json.exception.out_of_range.403] key 'known_silos' not found"},
      {R"({"active_silo": "/f", "known_silos": "/f"})",
       "[json.exception.type_error.302] type must be array, but is string"},
      {R"({"active_silo": "/f", "known_silos": ["/f", 3]})",
       "JSON_To_UBS_Vector has exception (ERR353), EXCEPTION: [json.exception.type_error.302] type "
       "must be string, but is number\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The context needs no reset between cases: a failed load leaves it not loaded, so the next
    // call reads the new file.
    write(c.text);
    try {
      Load_User_Config(ctx);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      // The whole text is compared. In the last case the failure's own text ends in a newline, and
      // the file's name follows after it.
      EXPECT_EQ(e.what(), c.what + where);
    }
  }
}

TEST_F(User_Config, Into_Context_Takes_Active_Silo_Unless_Set) {
  write(R"({"active_silo": "/srv/a", "known_silos": ["/srv/a"]})");
  Load_User_Config_Into_Context(ctx);
  EXPECT_TRUE(ctx.Silo_Set);
  EXPECT_EQ(ctx.Silo_Root, "/srv/a");

  Client_Context_R given;
  // A silo chosen beforehand wins over the file's active silo, though the user record is still
  // loaded.
  given.Silo_Set = true;
  given.Silo_Root = "/given";
  Load_User_Config_Into_Context(given);
  EXPECT_TRUE(given.User_Info_Loaded);
  EXPECT_EQ(given.Silo_Root, "/given");
}

TEST_F(User_Config, Editing_Normalises_And_Reports_Given_Text) {
  fs::create_directories(home + "/real");
  // The link lets a later step show that the stored path is the link's target.
  fs::create_directory_symlink(home + "/real", home + "/link");
  const std::string a = home + "/silos/a";
  const std::string real = home + "/real";
  // What a step calls, the whole record expected after it and the messages it gives. Messages
  // quote the path as the caller wrote it, while the record holds the full name.
  struct Step {
    std::function<void()> call;
    User_Data after;
    MM_Vectors said;
  };
  // The steps build on one another. Neither silos/a nor the x in the second path exists on disk,
  // which does not hinder adding. The second path comes down to the same full name as the first
  // and is therefore known already. Removing a silo that is not active says nothing; removing the
  // active one also clears Active_Silo and warns.
  const std::vector<Step> steps = {
      {[&] { Add_Silo(ctx, "silos/a"); },
       {"", {a}},
       {{Message_Level::INFORMATION,
         "Added silo " + Q1 + "silos/a" + Q2 + " to user configuration."}}},
      {[&] { Add_Silo(ctx, home + "/./silos/x/../a/"); },
       {"", {a}},
       {{Message_Level::WARNING,
         "User configuration already includes silo " + Q1 + home + "/./silos/x/../a/" + Q2}}},
      {[&] { Add_Silo(ctx, "link"); },
       {"", {a, real}},
       {{Message_Level::INFORMATION,
         "Added silo " + Q1 + "link" + Q2 + " to user configuration."}}},
      {[&] { Set_Active_Silo(ctx, "silos/a"); },
       {a, {a, real}},
       {{Message_Level::INFORMATION, "Set active silo to " + Q1 + "silos/a" + Q2 + "."}}},
      {[&] { Set_Active_Silo(ctx, "silos/b"); },
       {a, {a, real}},
       {{Message_Level::WARNING, "Can't set active silo " + Q1 + "silos/b" + Q2 +
                                     " as it's not known in this configuration."}}},
      {[&] { Remove_Silo(ctx, "real"); }, {a, {a}}, {}},
      {[&] { Remove_Silo(ctx, "./silos/a"); },
       {"", {}},
       {{Message_Level::WARNING, "Removing active silo.  You'll need to set an active silo."}}},
      {[&] { Remove_Silo(ctx, "silos/a"); },
       {"", {}},
       {{Message_Level::WARNING,
         "User configuration doesn't include silo " + Q1 + "silos/a" + Q2}}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // All steps work on the same context, so their order cannot be changed without changing the
    // expected records.
    steps[i].call();
    EXPECT_EQ(ctx.User_Info, steps[i].after);
    expect_messages(steps[i].said);
  }
  EXPECT_FALSE(fs::exists(file));  // editing never saves
}

TEST_F(User_Config, Editing_Compares_Stored_Texts_Exactly) {
  const std::string x = home + "/x";
  // The record is filled directly, past Add_Silo, to get a relative path and a duplicate that
  // adding would not leave in it.
  ctx.User_Info = User_Data{"", {"a/b", x, home + "/y", x}};
  Set_Active_Silo(ctx, "a/b");  // a/b normalises to HOME/a/b, not listed
  EXPECT_EQ(ctx.User_Info.Active_Silo, "");
  Remove_Silo(ctx, "x");
  // Only the first of the two equal entries goes; the second x stays at the end.
  EXPECT_EQ(ctx.User_Info.Known_Silos, (UBS_Vectors{"a/b", home + "/y", x}));
  // Discards the messages of the edits above, so that the last check covers the refused calls
  // alone.
  messages();

  const User_Data before = ctx.User_Info;
  // An empty path is refused before the record is looked at or a message is given, whichever of
  // the three edits is called.
  for (auto edit : {&Add_Silo, &Remove_Silo, &Set_Active_Silo}) {
    try {
      edit(ctx, "");
      ADD_FAILURE() << "no failure";
    } catch (const Name_Error& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid path name " + Q1 + Q2 + " (ERR612)");
    }
  }
  EXPECT_EQ(ctx.User_Info, before);
  EXPECT_TRUE(messages().empty());
}

TEST_F(User_Config, Full_Name_Forms) {
  EXPECT_EQ(full_name("/"), "/");
  // Repeated slashes merge, "b/.." cancels out and the slash at the end goes. The root above is
  // the one name that keeps its slash.
  EXPECT_EQ(full_name("//a//b/../c/"), "/a/c");
  // Relative names start from the current directory, which the fixture has set to HOME.
  EXPECT_EQ(full_name("."), home);
  EXPECT_EQ(full_name("new/../new2/./z"), home + "/new2/z");
  // The length is given because a string made from the bare literal would end at the zero byte and
  // be the valid name "a".
  EXPECT_THROW(full_name(std::string("a\0b", 3)), Name_Error);
}

TEST_F(User_Config, Save_Failure_Passes_Through_Without_Message) {
  // The folder HOME names does not exist, so the file cannot be written. The notice of a saved
  // configuration must not appear when the write fails.
  home_env.Set(home + "/missing-dir");
  try {
    Save_User_Config(ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_NE(std::string(e.what()).find("(ERR271)"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace tw
