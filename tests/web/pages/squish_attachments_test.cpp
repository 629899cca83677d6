// The attachment preview cache: least recently used entries reaped to keep
// the content parts within the limit, and previews made through the helper
// link on a miss.
#include "web/pages/squish_attachments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "support/attachment_silo.hpp"
#include "support/capture_output.hpp"
#include "support/fake_helper_link.hpp"
#include "support/server_kind.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using squish_attachments::Preview;
using squish_attachments::Squish_Cache_T;

// A cache whose clock shows Now.
struct Clocked_Cache {
  // The cache's clock returns this member through the captured this pointer, so assigning to it
  // moves the cache's time. The object must not be copied or moved, as the clock would go on
  // reading the old one.
  std::string now = "2024-05-01 10:00:00";
  Squish_Cache_T cache{[this] { return now; }};
  Context_Base_R ctx;
  Clocked_Cache() {
    ctx.Attach_New_Message_Handler();
    // The handler has to exist before its level can be set. At DEBUG level the cache's size
    // messages reach standard output, where the first test reads them.
    ctx.Message_Handler->Set_Level(Message_Level::DEBUG);
  }
  void Insert(const std::string& path, std::size_t content_size) {
    // Metadata and date have one character each and do not count towards the total: two entries
    // with 40 characters of content give 80.
    cache.Insert(ctx, path, Preview{"m", std::string(content_size, 'c'), "d"});
  }
};

TEST(Squish_Cache, TheLeastRecentlyUsedEntriesAreReapedDownToTheLimit) {
  Clocked_Cache c;
  c.cache.Set_Limit(100);
  // The stamps end up as /b at second 1, /a at second 2 after its lookup and /c at second 3. The
  // third insert raises the total to 120, above 100, so /b as the oldest goes and 80 remain.
  c.Insert("/a", 40);
  c.now = "2024-05-01 10:00:01";
  c.Insert("/b", 40);
  c.now = "2024-05-01 10:00:02";
  Preview hit;
  EXPECT_TRUE(c.cache.Lookup_And_Touch("/a", hit));  // /a is now the newer
  EXPECT_EQ(hit.Content.size(), 40u);
  c.now = "2024-05-01 10:00:03";
  std::string console = test::Capture_Stdout([&] { c.Insert("/c", 40); });
  EXPECT_FALSE(c.cache.Holds("/b"));
  EXPECT_TRUE(c.cache.Holds("/a"));
  EXPECT_EQ(c.cache.Total(), 80);
  EXPECT_NE(console.find("Total attachment cache size is  120\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Total attachment cache too large, reaping\n"), std::string::npos);
  EXPECT_NE(console.find("Total attachment cache size is now  80 after removing  1 item(s)\n"),
            std::string::npos);

  // A content part above the limit takes everything with it, itself too.
  c.Insert("/huge", 101);
  // The total runs from 181 to 141 without /a, to 101 without /c, and is still above 100, so the
  // new entry is removed as well.
  EXPECT_EQ(c.cache.Entries(), 0u);
  EXPECT_EQ(c.cache.Total(), 0);
  EXPECT_FALSE(c.cache.Lookup_And_Touch("/huge", hit));
}

// The clock stands still throughout, so all entries have the same stamp and the path alone decides
// which goes first.
TEST(Squish_Cache, EntriesOfOneSecondGoInPathOrderAndAReplacedEntryCountsOnce) {
  Clocked_Cache c;
  c.cache.Set_Limit(25);
  c.Insert("/z", 10);
  c.Insert("/m", 10);
  c.Insert("/z", 5);  // a second miss of /z replaces its entry
  EXPECT_EQ(c.cache.Entries(), 2u);
  EXPECT_EQ(c.cache.Total(), 15);
  c.Insert("/q", 20);  // 35: "/m" goes first, then the total is 25
  EXPECT_FALSE(c.cache.Holds("/m"));
  EXPECT_TRUE(c.cache.Holds("/q"));
  EXPECT_TRUE(c.cache.Holds("/z"));
  // A total equal to the limit is allowed; reaping stops at 25 and keeps the other two entries.
  EXPECT_EQ(c.cache.Total(), 25);
  c.Insert("/a", 1);  // 26: "/a" < "/q" < "/z", and "/a" alone is enough
  EXPECT_FALSE(c.cache.Holds("/a"));
  EXPECT_EQ(c.cache.Total(), 25);
  // The result tells whether the limit changed. Zero is refused with an exception and leaves the
  // former limit of 30 in force.
  EXPECT_FALSE(c.cache.Set_Limit(25));
  EXPECT_TRUE(c.cache.Set_Limit(30));
  EXPECT_THROW(c.cache.Set_Limit(0), Constraint_Error);
  EXPECT_EQ(c.cache.Limit(), 30);
}

class Squish_Test : public ::testing::Test {
 protected:
  // Stores a ticket with two attachments. The second one carries the extra flag and serves as the
  // hidden attachment in the failure cases.
  Squish_Test() {
    test::Add_With_Attachments(silo, {"0007", "Previewed"},
                               {{"0001__a.txt", "aaa"}, {"0002__b.txt", "bbb", true}});
    ctx = silo.Context();
  }
  Ticket ticket() const { return test::Stored_Ticket(silo, "0007"); }
  // The files in the temporary directory.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The order of these members matters: the directory must exist before the guard puts its path
  // into TW_TEMPDIR, and it is destroyed after the guard, since members go in reverse order.
  testing::Temp_Dir temp;
  testing::Env_Guard temp_env{"TW_TEMPDIR", temp.path()};
  test::Server_Kind_Scope server{global_server::Server_T::S_UWS};
  test::Listing_Silo silo;
  std::unique_ptr<Client_Context_R> ctx;
  test::Fake_Helper_Link helper;
  Squish_Cache_T cache;
};

TEST_F(Squish_Test, AMissRunsTheScriptOnceAndTheNextRequestIsAHit) {
  silo.silo.Put("meta/serverconfig.json", R"({"max_squish_attachments_cache": 1000})");
  // The setting was just written to the silo, so cached metadata is dropped to have it read again.
  // The request itself then applies the limit of 1000 to the cache.
  silo_meta::Invalidate_Meta_Cache();
  const std::string stored = test::Attachment_Dir(silo, "0007") + "/0001__a.txt";
  // Thirty hours back sets the stored time clearly apart from the present, so a copy that failed
  // to take over the time would be noticed.
  const auto stored_time = fs::last_write_time(stored) - std::chrono::hours(30);
  fs::last_write_time(stored, stored_time);
  // The script reads a copy of the stored file, of its name, bytes and time.
  std::string read;
  fs::file_time_type read_time;
  // The copy has to be examined while the helper is being called, because the temporary files are
  // gone once the request returns.
  helper.On_Send_Wait = [&](const rivazu_comms::Rivazu_Message& m) {
    read = misc::Read_Whole_File(m.Squish_Source);
    read_time = fs::last_write_time(m.Squish_Source);
    helper.Write_Preview(m);
    return rivazu_comms::Rivazu_Reply::OK;
  };
  Preview first;
  const std::string console =
      test::Capture_Stdout([&] { first = squish_attachments::Squish(*ctx, ticket(), 1, cache); });
  EXPECT_EQ(first, (Preview{"meta of 0001__a.txt", "content text", "2020-01-02 03:04:05"}));
  EXPECT_EQ(read, "aaa");
  EXPECT_EQ(read_time, stored_time);
  const auto runs = helper.Sent(rivazu_comms::Rivazu_Command::SQUISH_ATTACHMENT);
  ASSERT_EQ(runs.size(), 1u);
  const std::string prefix = platform::Temp_Prefix();
  EXPECT_TRUE(runs[0].Squish_Source.starts_with(prefix + "asq-")) << runs[0].Squish_Source;
  EXPECT_TRUE(runs[0].Squish_Source.ends_with("/0001__a.txt")) << runs[0].Squish_Source;
  // Cuts off the prefix and the four characters of "amd-". What is left is the ending that the
  // metadata, content and date files of one run share.
  const std::string r = runs[0].Squish_Metadata_File.substr(prefix.size() + 4);
  EXPECT_EQ(runs[0].Squish_Metadata_File, prefix + "amd-" + r);
  EXPECT_EQ(runs[0].Squish_Content_File, prefix + "act-" + r);
  EXPECT_EQ(runs[0].Squish_Date_File, prefix + "aid-" + r);
  EXPECT_EQ(r.size(), 11u);
  EXPECT_TRUE(temp_files().empty());  // read and removed
  EXPECT_NE(console.find("Max squish attachments cache changed to  1000"), std::string::npos)
      << console;
  EXPECT_EQ(cache.Limit(), 1000);

  helper.On_Send_Wait = nullptr;
  Preview second;
  const std::string hit =
      test::Capture_Stdout([&] { second = squish_attachments::Squish(*ctx, ticket(), 1, cache); });
  EXPECT_EQ(second, first);
  // The count is still one, so the second preview came from the cache without another run of the
  // helper.
  EXPECT_EQ(helper.Sent().size(), 1u);
  EXPECT_NE(hit.find("Cache hit for “squish attachment”"), std::string::npos) << hit;
}

TEST_F(Squish_Test, FailuresCacheNothingAndLeaveNoFiles) {
  struct Case {
    std::string name;
    std::int32_t number;
    std::function<rivazu_comms::Rivazu_Reply(const rivazu_comms::Rivazu_Message&)> helper;
    std::string code;
  };
  using Reply = rivazu_comms::Rivazu_Reply;
  // Produces a complete set of files, then removes the date file while still reporting success, so
  // the fault can only be noticed when the results are read.
  const auto no_date = [&](const rivazu_comms::Rivazu_Message& m) {
    helper.Write_Preview(m);
    fs::remove(m.Squish_Date_File);
    return Reply::OK;
  };
  std::vector<Case> cases = {
      {"beyond the list", 3, nullptr, "(ERR640)"},
      {"hidden", 2, nullptr, "(ERR640)"},
      {"zero", 0, nullptr, "(ERR640)"},
      {"no date file", 1, no_date, "(ERR273)"},
      {"stopped at the limit", 1,
       [&](const rivazu_comms::Rivazu_Message& m) {
         helper.Write_Preview(m);
         return Reply::FAILED;
       },
       "(ERR639)"},
      {"helper gone", 1,
       [](const rivazu_comms::Rivazu_Message&) -> Reply {
         throw Program_Error("Can't connect to the helper on port 1: refused (ERR808)");
       },
       "(ERR808)"},
  };
  // A link to a file of the server's user planted in the stored file's place
  // is neither shown to the script nor followed.
  const std::string outside = temp.path() + "/../own-" + fs::path(temp.path()).filename().string();
  misc::Write_Whole_File(outside, "the server user's own");
  const std::string stored = test::Attachment_Dir(silo, "0007") + "/0001__a.txt";
  // The stored file is set aside under another name and a symbolic link takes its place. Undoing
  // this removes the link itself, not the file it points to, and then renames the original back.
  const std::function<void()> plant = [&] {
    fs::rename(stored, stored + ".kept");
    fs::create_symlink(outside, stored);
  };
  const std::function<void()> unplant = [&] {
    fs::remove(stored);
    fs::rename(stored + ".kept", stored);
  };
  cases.push_back({"a link planted as the stored file", 1,
                   [](const rivazu_comms::Rivazu_Message&) -> Reply {
                     ADD_FAILURE() << "the script ran";
                     return Reply::OK;
                   },
                   "(ERR641)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool planted = c.code == "(ERR641)";
    if (planted) plant();
    // Assigned for each case, so an empty function also clears the hook of the case before.
    helper.On_Send_Wait = c.helper;
    try {
      test::Capture_Stdout([&] { squish_attachments::Squish(*ctx, ticket(), c.number, cache); });
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with(c.code)) << e.what();
    }
    // All cases share one cache, so it is checked after each of them; a preview kept from a failed
    // request would show up at once.
    EXPECT_EQ(cache.Entries(), 0u);
    EXPECT_TRUE(temp_files().empty());
    if (planted) unplant();
  }
  fs::remove(outside);
}

}  // namespace
}  // namespace tw
