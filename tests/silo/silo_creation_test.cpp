/*
 * Creates silos in a temporary home directory and checks the files, the user configuration, the
 * context and the messages that result. The fixture points HOME at that directory and clears
 * TW_USERCONFIG, so the user configuration is written beneath it as .tidewell. The later tests
 * write the numbering configuration directly, without creating a silo. Metadata is also kept in a
 * cache that outlives a context, so tests that read it back must decide whether the cache or the
 * files should answer.
 */
#include "silo/silo_creation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "silo/silo_meta.hpp"
#include "silo/silo_meta_numbering.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The default numbering configuration as written to meta/config.json. It is compared byte by byte,
// so key order, the indent of two blanks and the final line break all count.
const char* const k_config_json =
    "{\n"
    "  \"ticket_numbering\": \"NUMERIC\",\n"
    "  \"ticket_number_prefix\": \"\",\n"
    "  \"starting_ticket_number\": 1,\n"
    "  \"minimum_ticket_width\": 4,\n"
    "  \"ticket_number_modulus\": 0,\n"
    "  \"ticket_number_increment\": 0,\n"
    "  \"ticket_number_multiplier\": 0,\n"
    "  \"ticket_pattern\": \"AANANA\",\n"
    "  \"ticket_bit_length\": 22\n"
    "}\n";

// A temporary HOME (no TW_USERCONFIG) holding the silos to be made, and a
// client context with a storing handler.
class Silo_Creation : public ::testing::Test {
 protected:
  // The home path is made canonical because messages and stored paths are compared as text, and a
  // temporary directory reached through a symbolic link would otherwise appear under two names.
  Silo_Creation() : home_(fs::canonical(dir_.path()).string()) { ctx.Attach_New_Message_Handler(); }
  // The cache is shared by contexts within the process, so it is emptied to keep one test's silo
  // from answering for the next.
  void TearDown() override { silo_meta::Invalidate_Meta_Cache(); }

  std::string path(const std::string& name) const { return home_ + "/" + name; }
  std::string user_config() const { return path(".tidewell"); }

  // Every path under Dir, relative to it, directories with a final "/".
  static std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string rel = fs::relative(e.path(), dir).string();
      entries.insert(e.is_directory() ? rel + "/" : rel);
    }
    return entries;
  }

  // Empties the handler, including messages of other levels, so a second call for another level
  // would not find those from before the first.
  std::vector<std::string> texts_at(Message_Level level) {
    std::vector<std::string> texts;
    for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) {
      if (m.D == level) texts.push_back(m.G);
    }
    return texts;
  }

  // The order of these members matters: home_ is computed from dir_, and the HOME guard takes its
  // value from home_. The context comes last, so it is built with the environment already in
  // place.
  testing::Temp_Dir dir_;
  std::string home_;
  testing::Env_Guard home_guard_{"HOME", home_};
  testing::Env_Guard config_guard_{"TW_USERCONFIG", std::nullopt};
  testing::Env_Guard user_guard_{"USER", "creator"};

 public:
  Client_Context_R ctx;
};

TEST_F(Silo_Creation, Writes_The_Exact_Tree_And_Registers_The_Silo) {
  const std::string d = path("silo1");
  ctx.Request.Silo_Dir = d;
  silo_creation::Create_Tidewell_Silo(ctx);

  // The whole set is compared, so a leftover lock or temporary file in the new silo fails the test
  // just as a missing entry does.
  EXPECT_EQ(tree(d), (std::set<std::string>{"tidewell_silo_version", "meta/", "meta/config.json",
                                            "meta/state.json", "data/", "data/tickets/",
                                            "data/attachments/", "data/history/"}));
  EXPECT_EQ(misc::Read_Whole_File(d + "/tidewell_silo_version"), "1\n");
  EXPECT_EQ(misc::Read_Whole_File(d + "/meta/config.json"), k_config_json);
  EXPECT_EQ(misc::Read_Whole_File(d + "/meta/state.json"),
            "{\"tickets_issued\":0,\"previous_ticket_number\":0}\n");
  // The new silo is both made active and added to the known ones, in a file that did not exist
  // before.
  EXPECT_EQ(
      misc::Read_Whole_File(user_config()),
      "{\n  \"active_silo\": \"" + d + "\",\n  \"known_silos\": [\n    \"" + d + "\"\n  ]\n}\n");

  // Creation leaves the context ready for use, with the silo chosen and its configuration and
  // state marked as loaded, so a caller need not read them again.
  EXPECT_TRUE(ctx.Silo_Set);
  EXPECT_EQ(ctx.Silo_Root, d);
  EXPECT_TRUE(ctx.Config_Loaded);
  EXPECT_TRUE(ctx.State_Loaded);
  EXPECT_EQ(ctx.Config, Default_Silo_Config());
  EXPECT_EQ(ctx.Tickets_Issued, 0);
  EXPECT_EQ(ctx.Previous_Ticket_Number, 0);
  EXPECT_EQ(ctx.User_Info.Active_Silo, d);

  std::vector<std::string> info = texts_at(Message_Level::INFORMATION);
  // The last literal is split before "buildcache" because "b" is a hexadecimal digit and would be
  // taken as part of the \x9C escape.
  std::vector<std::string> expected = {
      "Creating a Tidewell silo in \xE2\x80\x9C" + d + "\xE2\x80\x9D\xE2\x80\xA6",
      "Tidewell silo created \xE2\x80\x9C" + d + "\xE2\x80\x9D.",
      "Remember to set crules!  (Plus any required tweaks to numbering, vrules, "
      "srules\xE2\x80\xA6)",
      "Consider running the \xE2\x80\x9C"
      "buildcache\xE2\x80\x9D command too."};
  auto at = info.begin();
  for (const std::string& text : expected) {
    SCOPED_TRACE(text);
    // Each search starts at the previous hit, so the texts must come in this order, while other
    // messages may stand between them.
    at = std::find(at, info.end(), text);
    ASSERT_NE(at, info.end());
  }
}

TEST_F(Silo_Creation, Context_Cache_And_Files_Agree_On_The_Default_Configuration) {
  const std::string d = path("silo1");
  ctx.Request.Silo_Dir = d;
  silo_creation::Create_Tidewell_Silo(ctx);

  // A fresh context that shares nothing but the silo's path, so its configuration can come only
  // from the cache that creation filled.
  Context_Base_R cached;
  cached.Silo_Set = true;
  cached.Silo_Root = d;
  ASSERT_TRUE(silo_meta::Fetch_Meta_Cache(cached));
  EXPECT_EQ(cached.Config, Default_Silo_Config());

  // Without this, Read could be answered from the cache and the files would go unchecked.
  silo_meta::Invalidate_Meta_Cache();
  Context_Base_R from_files;
  from_files.Silo_Set = true;
  from_files.Silo_Root = d;
  silo_meta::Read(from_files);
  EXPECT_EQ(from_files.Config, Default_Silo_Config());
  EXPECT_EQ(from_files.Config.ticket_pattern, "AANANA");
  // The config.json just written lists no crules, so the one expected here comes from the defaults
  // and not from that file.
  ASSERT_EQ(from_files.Config.crules.size(), 1u);
  // Read must not leave the context marked as holding the read lock.
  EXPECT_FALSE(from_files.R_Lock_Held);
}

TEST_F(Silo_Creation, Refusals_Change_Nothing) {
  misc::Write_Whole_File(path("plain"), "x");
  fs::create_directory(path("empty"));
  fs::create_directories(path("full/inside"));
  // The link's target does not exist, so a check that follows links would call the name free. It
  // must still count as taken.
  fs::create_symlink(path("nowhere"), path("dangling"));
  const std::string open = "\xE2\x80\x9C", close = "\xE2\x80\x9D";
  struct Case {
    std::string dir;
    std::string message;
  } cases[] = {
      {path("missing/silo"),
       "The parent of " + open + path("missing/silo") + close + " does not exist."},
      {path("plain/silo"),
       "The parent of " + open + path("plain/silo") + close + " is not a directory."},
      {path("plain"), open + path("plain") + close + " already exists!"},
      {path("empty"), open + path("empty") + close + " already exists!"},
      {path("full"), open + path("full") + close + " already exists!"},
      {path("dangling"), open + path("dangling") + close + " already exists!"},
  };
  // The snapshot covers the whole home directory, so it also shows that no user configuration is
  // written for a refused silo.
  const std::set<std::string> before = tree(home_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ctx.Request.Silo_Dir = c.dir;
    silo_creation::Create_Tidewell_Silo(ctx);
    MM_Vectors messages = ctx.Message_Handler->Take_Messages();
    // A refusal is one ERROR message and a normal return, not an exception. No "Creating" message
    // may come before it, so the checks have to run first.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (Stored_Message{Message_Level::ERROR, c.message}));
    EXPECT_EQ(tree(home_), before);
    EXPECT_FALSE(ctx.Silo_Set);
  }
}

TEST_F(Silo_Creation, Relative_Directory_And_Trailing_Slash) {
  const std::string old_dir = fs::current_path().string();
  // The working directory belongs to the whole process, so it is put back before the checks, which
  // use absolute paths.
  ASSERT_EQ(::chdir(home_.c_str()), 0);
  ctx.Request.Silo_Dir = "rel";
  silo_creation::Create_Tidewell_Silo(ctx);
  // A second context starts with no knowledge of the first silo. That its list of known silos ends
  // up as rel, rel2 shows that the user configuration was read back and extended rather than
  // replaced.
  Client_Context_R second;
  second.Attach_New_Message_Handler();
  second.Request.Silo_Dir = "rel2/";
  silo_creation::Create_Tidewell_Silo(second);
  ASSERT_EQ(::chdir(old_dir.c_str()), 0);

  EXPECT_TRUE(fs::is_regular_file(path("rel/meta/config.json")));
  EXPECT_TRUE(fs::is_regular_file(path("rel2/meta/state.json")));
  // The relative name is stored as an absolute path and without its final slash, so it still holds
  // after a change of directory.
  EXPECT_EQ(second.User_Info.Active_Silo, path("rel2"));
  EXPECT_EQ(second.User_Info.Known_Silos, (UBS_Vectors{path("rel"), path("rel2")}));
}

TEST_F(Silo_Creation, Directory_Without_A_Parent_Fails) {
  // None of these names has a parent in which a new entry could be made. This raises Name_Error,
  // unlike a parent that is merely missing, and the message quotes the text as given, so "//" is
  // not shortened.
  for (const char* d : {"", "/", "//"}) {
    SCOPED_TRACE(d);
    ctx.Request.Silo_Dir = d;
    try {
      silo_creation::Create_Tidewell_Silo(ctx);
      ADD_FAILURE() << "no failure";
    } catch (const Name_Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Invalid silo directory \xE2\x80\x9C") + d + "\xE2\x80\x9D (ERR730)");
    }
  }
}

TEST_F(Silo_Creation, Directory_That_Cannot_Be_Made_Fails_With_Its_Name) {
  // The parent exists, so the earlier checks pass and the failure comes from making the directory
  // itself: 300 characters exceed the 255 that common file systems allow for one name.
  const std::string d = path(std::string(300, 'a'));
  ctx.Request.Silo_Dir = d;
  try {
    silo_creation::Create_Tidewell_Silo(ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Use_Error& e) {
    EXPECT_EQ(std::string(e.what()), "Can't create directory \xE2\x80\x9C" + d +
                                         "\xE2\x80\x9D: File name too long (ERR731)");
  }
  // The silo must be registered only after its directory has been made, or the user configuration
  // would name one that does not exist.
  EXPECT_FALSE(fs::exists(user_config()));
}

TEST(Silo_Meta_Numbering, Needs_The_Exclusive_Lock_When_Asked_And_Marks_The_Cache_Stale) {
  testing::Temp_Dir dir;
  fs::create_directory(dir.path() + "/meta");
  Context_Base_R ctx;
  ctx.Silo_Set = true;
  ctx.Silo_Root = dir.path();
  ctx.Config_Loaded = true;
  // Only the read lock is held at first. It is not enough for a write that asks for the lock
  // check, and the refusal must come before the file is touched.
  ctx.R_Lock_Held = true;
  try {
    silo_meta::Write_Numbering_Config(ctx, true);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Writing silo metadata without lock (ERR064)");
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/meta/config.json"));

  // The cache is filled first, so that the failed fetch at the end can be put down to the write
  // and not to an empty cache.
  silo_meta::Update_Meta_Cache(ctx);
  ctx.R_Lock_Held = false;
  ctx.X_Lock_Held = true;
  silo_meta::Write_Numbering_Config(ctx, true);
  ctx.X_Lock_Held = false;
  EXPECT_EQ(misc::Read_Whole_File(dir.path() + "/meta/config.json"), k_config_json);
  // A new context asks for the same silo. The write has made the cached copy stale, so the fetch
  // must return false instead of handing out the earlier configuration.
  Context_Base_R other;
  other.Silo_Set = true;
  other.Silo_Root = dir.path();
  EXPECT_FALSE(silo_meta::Fetch_Meta_Cache(other));
}

TEST(Silo_Meta_Numbering, Writes_LCG_And_Refuses_Negative_Numbers) {
  Silo_Config config = Default_Silo_Config();
  config.ticket_numbering = Numbering_Kind::LCG;
  config.ticket_number_prefix = "T-";
  // The compact form is compared as text, so the fields must come in the same order as in
  // k_config_json. The LCG numbers are still zero, which the writer accepts.
  EXPECT_EQ(json_writer::To_Compact(silo_meta::Numbering_Config_To_JSON(config)),
            R"({"ticket_numbering":"LCG","ticket_number_prefix":"T-","starting_ticket_number":1,)"
            R"("minimum_ticket_width":4,"ticket_number_modulus":0,"ticket_number_increment":0,)"
            R"("ticket_number_multiplier":0,"ticket_pattern":"AANANA","ticket_bit_length":22})");
  // Zero passes, as the expected text above shows, but a negative bit length must raise
  // Range_Error during conversion, before anything could reach a file.
  config.ticket_bit_length = -1;
  EXPECT_THROW(silo_meta::Numbering_Config_To_JSON(config), Range_Error);
}

}  // namespace
}  // namespace tw
