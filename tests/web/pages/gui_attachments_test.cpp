// The desktop attachment windows: the add and view folders with their
// marker files, the file browser asked for through the helper link,
// attaching the add folder's files, and the release at stop.
#include "web/pages/gui_attachments.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/platform.hpp"
#include "support/attachment_silo.hpp"
#include "support/capture_output.hpp"
#include "support/failing_file_system.hpp"
#include "support/fake_helper_link.hpp"
#include "support/helper_stubs.hpp"
#include "support/server_kind.hpp"
#include "web/server/global_server.hpp"
#include "web/server/release_remaining.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using rivazu_comms::Rivazu_Command;

// Gives everyone the rights both windows and attaching need. Tests of a refusal swap in another
// list later with silo.Configure, after the fixture is built.
const char* const k_add_acl =
    R"("acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lra"}])";

// A set makes the comparison independent of the order in which the directory is read. Only the top
// level is listed, and a subdirectory or link counts by its own name. A missing directory throws
// from directory_iterator, so it can't pass for an empty one.
std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The text follows the newline directly and gets none of its own. The title marker holds the first
// line alone, without the newline, so its test compares with a literal instead.
std::string marker(const std::string& text) { return "Tidewell marker file.  Ignore it.\n" + text; }

class Gui_Attachments : public ::testing::Test {
 protected:
  // Ticket 0007 starts with three attachments, the second flagged as hidden, so a view shows 0001
  // and 0003 only. The title has a colon, spaces and parentheses to exercise the cleaning of
  // names.
  Gui_Attachments() {
    test::Add_With_Attachments(
        silo, {"0007", "Fix: the printer (2nd floor)"},
        {{"0001__a.txt", "aaa"}, {"0002__b.txt", "bbb", true}, {"0003__c.txt", "ccc"}});
    ctx = silo.Context();
  }

  // Runs Body and gives what the server context printed.
  std::string Console(const std::function<void()>& body) { return test::Capture_Stdout(body); }
  // Each call replaces console, so a check sees the output of the latest window only.
  void Add_Window(const std::string& number = "0007") {
    console = Console([&] { gui_attachments::Create_Add_Window(*ctx, server(), To_TNS(number)); });
  }
  void View_Window(const std::string& number = "0007") {
    console = Console([&] { gui_attachments::Create_View_Window(*ctx, server(), To_TNS(number)); });
  }
  Server_Context_R& server() { return global_server::Get_Server_Context(); }
  std::string Add_Dir() const { return platform::Temp_Prefix() + "add-0007"; }
  std::string View_Dir() const { return platform::Temp_Prefix() + "view-0007"; }
  // The list grows over the whole test and is not reset between windows. A request whose send
  // threw is in it too, so counts must include failed sends.
  std::vector<std::string> Browsed() const {
    std::vector<std::string> directories;
    for (const auto& m : helper.Sent(Rivazu_Command::OPEN_FILE_BROWSER)) {
      directories.push_back(m.Directory);
    }
    return directories;
  }
  // Attaches the add folder of Number as POST /api/attach does.
  void Attach(const std::string& number = "0007") {
    // Move_files gets no ticket number as an argument; it finds the ticket through the request,
    // which therefore has to be filled in first. If it throws, console keeps the text of the call
    // before.
    ctx->Request.Via = Interface_Kind::WEB;
    ctx->Request.Number = To_TNS(number);
    console = Console([&] { gui_attachments::Move_files(*ctx, server()); });
  }

  // The order of these members matters. temp must exist before temp_env takes its path, and silo
  // before cache refers to it. Destruction runs the other way, so the guard is gone before the
  // directory it points to.
  testing::Temp_Dir temp;
  testing::Env_Guard temp_env{"TW_TEMPDIR", temp.path()};
  test::Server_Kind_Scope kind{global_server::Server_T::S_UWS};
  test::Listing_Silo silo{k_add_acl};
  test::Test_Cache cache{silo, false};
  // Filled in the constructor body, once the ticket is stored and all the other members exist.
  std::unique_ptr<Client_Context_R> ctx;
  test::Fake_Helper_Link helper;
  std::string console;
};

TEST_F(Gui_Attachments, TheAddWindowMakesAPrivateFolderWithMarkersAndOpensIt) {
  Add_Window();
  const std::string dir = Add_Dir();
  // The cleaned form of "Fix: the printer (2nd floor)": the colon and parentheses are dropped and
  // each space becomes an underscore.
  const std::string title_marker = "0000_01 Title is Fix_the_printer_2nd_floor";
  // The comparison is exact, so it also shows that the ticket's existing attachments are not
  // copied into an add folder.
  EXPECT_EQ(names_in(dir),
            (std::set<std::string>{
                "0000_00 Ticket 0007", title_marker,
                "0000_02 Add attachments.  Press the Attach files buttons in Tidewell when ready",
                "0000_03 This directory and its contents may be deleted when Tidewell stops",
                "0000_04 Do not put subdirectories in here, Tidewell will end up Sad"}));
  EXPECT_EQ(test::Read_File(dir + "/0000_00 Ticket 0007"), marker("Ticket 0007"));
  EXPECT_EQ(test::Read_File(dir + "/" + title_marker), "Tidewell marker file.  Ignore it.");
  // The mask keeps the nine permission bits for owner, group and others. Equality then means full
  // access for the owner and none for anyone else.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(Browsed(), std::vector<std::string>{dir});
  EXPECT_EQ(server().Attachment_Staging.Add_Directory(To_TNS("0007")), dir);
  // The staging record keeps the title marker's full path as well as the folder.
  EXPECT_EQ(server().Attachment_Staging.Add_Title_Marker(To_TNS("0007")), dir + "/" + title_marker);
  EXPECT_NE(console.find("INFO Created directory “" + dir + "”"), std::string::npos) << console;
  EXPECT_NE(console.find("INFO Started file browser in “" + dir + "”"), std::string::npos);

  // A second request opens the same folder again and writes nothing.
  fs::remove(dir + "/0000_00 Ticket 0007");
  Add_Window();
  // The removed marker serves as a probe: had the second window written its markers again, the
  // file would be back.
  EXPECT_FALSE(fs::exists(dir + "/0000_00 Ticket 0007"));
  EXPECT_EQ(Browsed(), (std::vector<std::string>{dir, dir}));

  // A folder deleted by hand is made again, with fresh markers.
  fs::remove_all(dir);
  Add_Window();
  EXPECT_EQ(names_in(dir).size(), 5u);
  EXPECT_EQ(Browsed().size(), 3u);
}

// Each case occupies the add folder's path before the window opens. The window must refuse what it
// finds, record nothing and ask for no file browser.
TEST_F(Gui_Attachments, PlantedFoldersAreRefusedAndAFailedSendBreaksNothing) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
  };
  // Target of the planted link. That it is still empty at the end shows no marker was written
  // through the link.
  testing::Temp_Dir elsewhere;
  const std::vector<Case> cases = {
      {"open to others",
       [](const std::string& d) {
         fs::create_directory(d);
         // Set explicitly because the umask cuts down the mode create_directory gives, which could
         // leave the folder closed to others.
         fs::permissions(d, fs::perms::all);
       }},
      {"a link", [&](const std::string& d) { fs::create_directory_symlink(elsewhere.path(), d); }},
      {"a file", [](const std::string& d) { std::ofstream(d) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(Add_Dir());
    Add_Window();
    EXPECT_NE(console.find("Exception in Create_Add_Window — USE_ERROR: Can't use “" + Add_Dir() +
                           "” as a private folder: "),
              std::string::npos)
        << console;
    // The inner error's code comes first and the window adds its own behind it.
    EXPECT_NE(console.find("(ERR634) (ERR165)"), std::string::npos);
    EXPECT_FALSE(server().Attachment_Staging.Has_Add_Directory(To_TNS("0007")));
    EXPECT_TRUE(Browsed().empty());
    // Frees the path for the next case. fs::remove deletes a link and not its target, and it
    // throws on a directory that isn't empty, so a marker left in the open folder would fail the
    // test here.
    fs::remove(Add_Dir());
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // The throw comes when the browser is asked for, by which time the folder and its markers have
  // been made.
  helper.On_Send = [](const rivazu_comms::Rivazu_Message&) {
    throw Program_Error("Can't connect to the helper on port 1: refused (ERR808)");
  };
  Add_Window();
  EXPECT_NE(console.find("(ERR808) (ERR165)"), std::string::npos) << console;
  // The folder made is recorded all the same, so the stop removes it.
  EXPECT_TRUE(server().Attachment_Staging.Has_Add_Directory(To_TNS("0007")));
  helper.On_Send = nullptr;
  Add_Window();  // opens the recorded folder
  EXPECT_EQ(console.find("ERR165"), std::string::npos) << console;
  // Two entries, one from the send that threw and one from the window that then succeeded.
  EXPECT_EQ(Browsed(), (std::vector<std::string>{Add_Dir(), Add_Dir()}));
  EXPECT_EQ(names_in(Add_Dir()).size(), 5u);
}

TEST_F(Gui_Attachments, LongTitlesGiveACutTitleMarkerAndBothWindowsOpen) {
  struct Case {
    std::string number;
    std::size_t title_length;
  };
  // The prefix "0000_01 Title is " has 17 characters. A title of 230 gives a name of 247, which
  // fits in 255; one of 300 gives 317 and must be cut.
  const std::vector<Case> cases = {{"0230", 230}, {"0300", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title_length);
    std::string title;
    while (title.size() < c.title_length) title += "Long title ";
    // Whole repeats of 11 characters overshoot, 231 for 230 and 308 for 300, and are trimmed back.
    // Neither result ends in a space, so replacing spaces by underscores is all the cleaning the
    // expected name needs.
    title.resize(c.title_length);
    test::Add_With_Attachments(silo, {c.number, title}, {{"0001__a.txt", "aaa"}});
    std::string sanitised = title;
    std::replace(sanitised.begin(), sanitised.end(), ' ', '_');
    // For the title of 300 this leaves 238 of its characters after the prefix. The limit counts
    // bytes, which equal characters here because the title is ASCII.
    const std::string name = ("0000_01 Title is " + sanitised).substr(0, 255);
    const std::string add = platform::Temp_Prefix() + "add-" + c.number;
    const std::string view = platform::Temp_Prefix() + "view-" + c.number;
    // A marker an earlier window left in an unrecorded folder is made anew.
    fs::create_directory(add);
    // With owner-only access the folder made beforehand is accepted as private; one open to others
    // would be refused.
    fs::permissions(add, fs::perms::owner_all);
    std::ofstream(add + "/0000_00 Ticket " + c.number) << "stale";

    Add_Window(c.number);
    EXPECT_EQ(console.find("(ERR165)"), std::string::npos) << console;
    // Compares two truth values, so the truncation message must appear for 300 and must be absent
    // for 230.
    EXPECT_EQ(console.find("Truncated filename") != std::string::npos, c.title_length == 300)
        << console;
    EXPECT_TRUE(names_in(add).contains(name));
    EXPECT_EQ(names_in(add).size(), 5u);
    EXPECT_EQ(test::Read_File(add + "/0000_00 Ticket " + c.number), marker("Ticket " + c.number));
    EXPECT_EQ(server().Attachment_Staging.Add_Title_Marker(To_TNS(c.number)), add + "/" + name);
    View_Window(c.number);
    EXPECT_EQ(console.find("(ERR166)"), std::string::npos) << console;
    EXPECT_TRUE(names_in(view).contains(name));
    EXPECT_TRUE(names_in(view).contains("0001__a.txt"));
    const std::vector<std::string> browsed = Browsed();
    // Stops the test before end() - 2 could step outside the vector. Only the last two entries are
    // compared because the second case still sees the first case's requests.
    ASSERT_GE(browsed.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(browsed.end() - 2, browsed.end()),
              (std::vector<std::string>{add, view}));
  }
  test::Capture_Stderr([&] { gui_attachments::Release_Remaining(server()); });
  // Four folders were recorded, an add and a view folder for each ticket, and the release has to
  // remove them all with their contents.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// The folder must be on record even when writing its markers fails partway, since the release at
// stop works from the records.
TEST_F(Gui_Attachments, AWindowThatFailsAfterMakingItsFolderLeavesItToTheStop) {
  for (const bool add : {true, false}) {
    SCOPED_TRACE(add);
    // Built anew in each round, so the count of calls starts again for the view window.
    test::Failing_File_System failing(temp.path());
    // The first exclusive create is the ticket marker, so the failure leaves a folder that is
    // already partly filled.
    failing.Fail(2, ENOSPC, test::Call_Kind::CREATE_EXCLUSIVE);  // the title marker
    if (add) {
      Add_Window();
    } else {
      View_Window();
    }
    EXPECT_TRUE(failing.Failed());
    const std::string dir = add ? Add_Dir() : View_Dir();
    EXPECT_NE(
        console.find("Can't write “" + dir + "/0000_01 Title is Fix_the_printer_2nd_floor”: " +
                     std::strerror(ENOSPC) + " (ERR608) " + (add ? "(ERR165)" : "(ERR166)")),
        std::string::npos)
        << console;
    EXPECT_TRUE(add ? server().Attachment_Staging.Has_Add_Directory(To_TNS("0007"))
                    : server().Attachment_Staging.Has_View_Directory(To_TNS("0007")));
  }
  // Neither window reached the browser request, which comes after the markers.
  EXPECT_TRUE(Browsed().empty());
  test::Capture_Stderr([&] { gui_attachments::Release_Remaining(server()); });
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A missing ticket is reported twice by each window, once on the console and once in the context's
// messages, and the two reports carry different codes.
TEST_F(Gui_Attachments, AMissingTicketOpensNothing) {
  Add_Window("0099");
  EXPECT_NE(console.find("Ticket doesn't exist when creating attachment add window! (ERR193)"),
            std::string::npos)
      << console;
  View_Window("0099");
  EXPECT_NE(console.find("Ticket doesn't exist when creating attachment view window! (ERR087)"),
            std::string::npos)
      << console;
  // Holds the messages of both windows in order, because nothing took them in between.
  const std::vector<std::string> stored = test::Taken(*ctx);
  EXPECT_EQ(stored, (std::vector<std::string>{
                        "ERROR Ticket doesn't exist when creating attachment add window! (ERR086)",
                        "ERROR Ticket doesn't exist when creating attachment view window! "
                        "(ERR194)"}));
  // No folder was made for either window, so the ticket is looked up before anything touches the
  // disk.
  EXPECT_TRUE(fs::is_empty(temp.path()));
  EXPECT_TRUE(helper.Sent().empty());
}

TEST_F(Gui_Attachments, TheViewFolderHoldsCopiesOfTheVisibleAttachments) {
  View_Window();
  const std::string dir = View_Dir();
  const std::set<std::string> markers = {
      "0000_00 Ticket 0007", "0000_01 Title is Fix_the_printer_2nd_floor",
      "0000_02 View attachments.  Changes to files in this directory will be lost",
      "0000_03 This directory and its contents may be deleted when Tidewell stops"};
  std::set<std::string> expected = markers;
  // Four markers and the two visible attachments; 0002__b.txt is hidden and must be absent.
  expected.insert({"0001__a.txt", "0003__c.txt"});
  EXPECT_EQ(names_in(dir), expected);
  EXPECT_EQ(test::Read_File(dir + "/0003__c.txt"), "ccc");
  EXPECT_EQ(Browsed(), std::vector<std::string>{dir});

  // An edited copy stays; the copy of an attachment hidden since goes.
  std::ofstream(dir + "/0001__a.txt") << "edited";
  // Stores the ticket again with the third attachment now flagged as hidden, while its copy still
  // lies in the view folder.
  test::Add_With_Attachments(
      silo, {"0007", "Fix: the printer (2nd floor)"},
      {{"0001__a.txt", "aaa"}, {"0002__b.txt", "bbb", true}, {"0003__c.txt", "ccc", true}});
  View_Window();
  expected.erase("0003__c.txt");
  EXPECT_EQ(names_in(dir), expected);
  EXPECT_EQ(test::Read_File(dir + "/0001__a.txt"), "edited");
  EXPECT_EQ(Browsed().size(), 2u);
}

// With only "l" granted the window prints the denial and returns, and no exception reaches the
// caller. The folder's absence shows that the right is checked before it is made.
TEST_F(Gui_Attachments, AViewWithoutReadPermissionOpensNothing) {
  silo.Configure(R"("acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "l"}])");
  View_Window();
  EXPECT_NE(console.find("Exception in Create_View_Window — PERMISSION_DENIED: "),
            std::string::npos)
      << console;
  EXPECT_NE(console.find(" (ERR166)"), std::string::npos);
  EXPECT_TRUE(helper.Sent().empty());
  EXPECT_FALSE(fs::exists(View_Dir()));
}

TEST_F(Gui_Attachments, AttachingMovesTheOrdinaryFilesAndForgetsTheFolder) {
  // No add window has been opened yet, so there is no recorded folder to attach from.
  Attach();
  EXPECT_EQ(test::Taken(*ctx),
            std::vector<std::string>{"ERROR No directory marked for attachments! (ERR077)"});

  Add_Window();
  const std::string dir = Add_Dir();
  std::ofstream(dir + "/new one.txt") << "new 1";
  std::ofstream(dir + "/two.txt") << "new 2";
  // The content equals that of 0003__c.txt under another name. Duplicates are judged by hash and
  // length, so the differing name doesn't help.
  std::ofstream(dir + "/same.txt") << "ccc";  // as attachment 3
  fs::create_directory(dir + "/sub");
  testing::Temp_Dir elsewhere;
  std::ofstream(elsewhere.path() + "/secret") << "not to be attached";
  fs::create_symlink(elsewhere.path() + "/secret", dir + "/link");
  Attach();

  const Ticket t = test::Stored_Ticket(silo, "0007");
  // Three attachments from the fixture and two new ones. It is an ASSERT because the loop below
  // indexes entries 3 and 4.
  ASSERT_EQ(t.ATTACHMENTS.size(), 5u);
  std::set<std::string> added;
  for (std::size_t i = 3; i < 5; ++i) {
    // Collected in a set, so the order in which the two files were attached is left open.
    added.insert(t.ATTACHMENTS[i].ORIGINAL_FILENAME);
    EXPECT_EQ(t.ATTACHMENTS[i].COMMENT.str(), "Added via twdesk");
  }
  EXPECT_EQ(added, (std::set<std::string>{"new one.txt", "two.txt"}));
  // The markers and the attached files are gone, and what was skipped stays. These leftovers are
  // why the folder itself can't be deleted, which gives the warning WRN078 checked below.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"same.txt", "sub", "link"}));
  // The record is dropped although the folder still exists, so the next window has to take it up
  // again as an unrecorded one.
  EXPECT_FALSE(server().Attachment_Staging.Has_Add_Directory(To_TNS("0007")));
  EXPECT_FALSE(server().Attachment_Staging.Has_Add_Title_Marker(To_TNS("0007")));
  const std::vector<std::string> messages = test::Taken(*ctx);
  // Matches only the start of a message, which leaves endings such as the system's error text
  // open, and ignores the order of the messages.
  const auto has = [&](const std::string& start) {
    for (const std::string& m : messages) {
      if (m.starts_with(start)) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("WARNING Skipping file “" + dir +
                  "/same.txt” for attachment because it is a "
                  "duplicate of attachment number  3 (by SHA256 and length) (WRN338)"));
  EXPECT_TRUE(has("WARNING Skipping “" + dir +
                  "/link” in the add folder: only ordinary files are attached (WRN633)"));
  EXPECT_TRUE(has("WARNING Skipping “" + dir + "/sub” in the add folder"));
  EXPECT_TRUE(has("WARNING Ignoring exception while deleting source directory “" + dir +
                  "” (WRN078) USE_ERROR: "));
  EXPECT_EQ(test::Read_File(elsewhere.path() + "/secret"), "not to be attached");

  // The next window shows what was left, with markers again.
  Add_Window();
  // Five new markers and the three leftovers, same.txt, sub and link.
  EXPECT_EQ(names_in(dir).size(), 8u);
}

TEST_F(Gui_Attachments, AFolderGoneOrReplacedIsNotAttached) {
  Add_Window();
  fs::remove_all(Add_Dir());
  testing::Temp_Dir elsewhere;
  std::ofstream(elsewhere.path() + "/planted") << "planted";
  // The first round finds nothing at the recorded path, the second a link to a folder with a file
  // in it. Both give the same error, and the record is kept.
  for (bool link : {false, true}) {
    SCOPED_TRACE(link);
    if (link) fs::create_directory_symlink(elsewhere.path(), Add_Dir());
    Attach();
    EXPECT_EQ(test::Taken(*ctx),
              std::vector<std::string>{
                  "ERROR Problem locating the source directory for the attachments (ERR076)"});
    EXPECT_TRUE(server().Attachment_Staging.Has_Add_Directory(To_TNS("0007")));
  }
  // Still the fixture's three, so the file behind the link was not attached; the next check shows
  // it wasn't moved away either.
  EXPECT_EQ(test::Stored_Ticket(silo, "0007").ATTACHMENTS.size(), 3u);
  EXPECT_TRUE(fs::exists(elsewhere.path() + "/planted"));
}

TEST_F(Gui_Attachments, AttachingNeedsTheRightToAddAttachments) {
  Add_Window();
  std::ofstream(Add_Dir() + "/new.txt") << "new";
  // The list changes after the window has opened, so the right has to be checked when attaching
  // and not only when the folder is made.
  silo.Configure(test::k_open_acl);
  // The denial leaves Move_files as an exception, unlike in the window calls, which print it.
  // File, record and ticket must all be unchanged afterwards.
  EXPECT_THROW(Attach(), Permission_Denied);
  EXPECT_TRUE(fs::exists(Add_Dir() + "/new.txt"));
  EXPECT_TRUE(server().Attachment_Staging.Has_Add_Directory(To_TNS("0007")));
  EXPECT_EQ(test::Stored_Ticket(silo, "0007").ATTACHMENTS.size(), 3u);
}

TEST_F(Gui_Attachments, AtStopEveryRecordedFolderGoesButNoFolderBehindALink) {
  Add_Window();
  View_Window();
  // A file dropped in but not attached goes with its folder, as the marker 0000_03 in the folder
  // warns.
  std::ofstream(Add_Dir() + "/dropped.txt") << "never attached";
  test::Add_With_Attachments(silo, {"0008", "Other"}, {});
  Add_Window("0008");
  const std::string other = platform::Temp_Prefix() + "add-0008";
  testing::Temp_Dir elsewhere;
  std::ofstream(elsewhere.path() + "/keep") << "keep";
  // The recorded folder is swapped for a link, so a release that trusted the recorded path would
  // empty the link's target.
  fs::remove_all(other);
  fs::create_directory_symlink(elsewhere.path(), other);

  // The release gets only the server context and no client context, and its warnings are read from
  // standard error.
  const std::string errors =
      test::Capture_Stderr([&] { gui_attachments::Release_Remaining(server()); });
  EXPECT_FALSE(fs::exists(Add_Dir()));
  EXPECT_FALSE(fs::exists(View_Dir()));
  EXPECT_TRUE(fs::exists(elsewhere.path() + "/keep"));
  EXPECT_NE(errors.find("Refusing to empty “" + other +
                        "”: it is not a private folder of this user (WRN645)"),
            std::string::npos)
      << errors;
  // The records are cleared for the refused path as well, not just for the folders that were
  // removed.
  EXPECT_TRUE(server().Attachment_Staging.No_Add_Directories());
  EXPECT_TRUE(server().Attachment_Staging.No_View_Directories());
}

}  // namespace
}  // namespace tw
