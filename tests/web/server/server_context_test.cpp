/*
 * Checks the record of attachment folders kept for tickets and what happens to those folders when
 * a server context ends. The first tests drive Attachment_Staging_Monitor alone: add folders, view
 * folders and their title markers are separate maps keyed by ticket, and a wrong insert, lookup or
 * delete throws Constraint_Error. The later tests fill the monitor inside a Server_Context_R and
 * then destroy the context or call Release_Remaining, which deletes the recorded folders from disk
 * and drops their records. Output is captured around that step, because problems there are
 * reported as text and not thrown.
 */
#include "web/server/server_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "support/capture_output.hpp"
#include "web/server/release_remaining.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The tests on the last entry rely on the order A1, B2, C3.
const TNS k_a = To_TNS("A1");
const TNS k_b = To_TNS("B2");
const TNS k_c = To_TNS("C3");

// Runs the call and requires a Constraint_Error with exactly this text. An exception of another
// type is not caught here and fails the test through GoogleTest.
void Expect_Constraint(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no failure";
  } catch (const Constraint_Error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(Attachment_Staging, NewStateIsEmpty) {
  Attachment_Staging_Monitor staging;
  EXPECT_TRUE(staging.No_Add_Directories());
  EXPECT_TRUE(staging.No_View_Directories());
  EXPECT_FALSE(staging.Preferred_Silo_Set());
  // Reading the silo before it is set gives an empty path and does not throw, so
  // Preferred_Silo_Set is the way to tell whether there is one.
  EXPECT_EQ(staging.Get_Preferred_Silo(), "");
  EXPECT_FALSE(staging.Has_Add_Directory(k_a));
}

TEST(Attachment_Staging, InsertOfARecordedTicketFailsAndKeepsThePath) {
  Attachment_Staging_Monitor staging;
  staging.Insert_Add_Directory(k_a, "/tmp/add-A1");
  // A second insert for the same ticket must not overwrite: the lookup below still finds the first
  // path.
  Expect_Constraint([&] { staging.Insert_Add_Directory(k_a, "/tmp/other"); },
                    "TNS_UBS_Maps.Insert: key already in map");
  EXPECT_EQ(staging.Add_Directory(k_a), "/tmp/add-A1");
  // The same ticket may have a view directory and title markers at once.
  staging.Insert_View_Directory(k_a, "/tmp/view-A1");
  staging.Insert_Add_Title_Marker(k_a, "/tmp/add-A1/0000_01 Title is x");
  staging.Insert_View_Title_Marker(k_a, "/tmp/view-A1/0000_01 Title is x");
  EXPECT_TRUE(staging.Has_Add_Directory(k_a));
  EXPECT_TRUE(staging.Has_View_Directory(k_a));
  EXPECT_EQ(staging.View_Directory(k_a), "/tmp/view-A1");
  EXPECT_EQ(staging.Add_Title_Marker(k_a), "/tmp/add-A1/0000_01 Title is x");
  EXPECT_EQ(staging.View_Title_Marker(k_a), "/tmp/view-A1/0000_01 Title is x");
  // Deleting the marker removes that one entry; the add folder of the same ticket stays recorded.
  staging.Delete_Add_Title_Marker(k_a);
  Expect_Constraint([&] { staging.Add_Title_Marker(k_a); }, "TNS_UBS_Maps.Element: key not in map");
  EXPECT_EQ(staging.Add_Directory(k_a), "/tmp/add-A1");
}

TEST(Attachment_Staging, OperationsOnAbsentTicketsFailAndChangeNothing) {
  Attachment_Staging_Monitor staging;
  // B2 gets an add folder and a view marker but no view folder and no add marker. The cases that
  // use B2 thus show that an entry in one map does not count for another, while those with A1 use
  // a ticket recorded nowhere.
  staging.Insert_Add_Directory(k_b, "/b");
  staging.Insert_View_Title_Marker(k_b, "/b/marker");
  // Lookups and deletes of an absent key differ in their text, so the expected message also tells
  // which operation failed.
  const std::string absent = "TNS_UBS_Maps.Element: key not in map";
  const std::string not_deleted = "TNS_UBS_Maps.Delete: key not in map";
  struct Case {
    const char* operation;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Add_Directory", [&] { staging.Add_Directory(k_a); }, absent},
      {"Add_Title_Marker", [&] { staging.Add_Title_Marker(k_a); }, absent},
      {"View_Directory", [&] { staging.View_Directory(k_b); }, absent},
      {"View_Title_Marker", [&] { staging.View_Title_Marker(k_a); }, absent},
      {"Delete_Add_Directory", [&] { staging.Delete_Add_Directory(k_a); }, not_deleted},
      {"Delete_Add_Title_Marker", [&] { staging.Delete_Add_Title_Marker(k_b); }, not_deleted},
      {"Delete_View_Directory", [&] { staging.Delete_View_Directory(k_b); }, not_deleted},
      {"Delete_View_Title_Marker", [&] { staging.Delete_View_Title_Marker(k_a); }, not_deleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // All cases share one monitor, so a call that wrongly added or removed an entry would show in
    // the checks after the loop.
    Expect_Constraint(c.call, c.message);
  }
  EXPECT_EQ(staging.Add_Directory(k_b), "/b");
  EXPECT_EQ(staging.View_Title_Marker(k_b), "/b/marker");
  EXPECT_TRUE(staging.No_View_Directories());
}

TEST(Attachment_Staging, LastEntryIsTheGreatestTicketNumber) {
  Attachment_Staging_Monitor staging;
  const std::string empty = "TNS_UBS_Maps.Last: map is empty";
  Expect_Constraint([&] { staging.Last_Add_Ticket(); }, empty);
  Expect_Constraint([&] { staging.Last_Add_Directory(); }, empty);
  Expect_Constraint([&] { staging.Last_View_Ticket(); }, empty);
  Expect_Constraint([&] { staging.Last_View_Directory(); }, empty);

  // The order of insertion is B2, C3, A1, so the entry inserted last is not the greatest one: the
  // expected C3 can come only from comparing tickets.
  staging.Insert_Add_Directory(k_b, "/b");
  staging.Insert_Add_Directory(k_c, "/c");
  staging.Insert_Add_Directory(k_a, "/a");
  staging.Insert_View_Directory(k_a, "/view-a");
  EXPECT_EQ(staging.Last_Add_Ticket(), k_c);
  EXPECT_EQ(staging.Last_Add_Directory(), "/c");
  EXPECT_EQ(staging.Last_View_Ticket(), k_a);
  EXPECT_EQ(staging.Last_View_Directory(), "/view-a");
  // With C3 gone the greatest remaining ticket is B2, not A1, which was inserted after it.
  staging.Delete_Add_Directory(k_c);
  EXPECT_EQ(staging.Last_Add_Ticket(), k_b);
  EXPECT_EQ(staging.Last_Add_Directory(), "/b");
}

TEST(Attachment_Staging, PreferredSiloKeepsTheLastPathSet) {
  Attachment_Staging_Monitor staging;
  staging.Set_Preferred_Silo("/first");
  staging.Set_Preferred_Silo("/second");
  EXPECT_TRUE(staging.Preferred_Silo_Set());
  EXPECT_EQ(staging.Get_Preferred_Silo(), "/second");
  // An empty path still counts as set: the flag records that the setter ran, not that the path has
  // content.
  staging.Set_Preferred_Silo("");
  EXPECT_TRUE(staging.Preferred_Silo_Set());
}

// A server context as the global server object makes it.
std::unique_ptr<Server_Context_R> New_Server_Context() {
  auto context = std::make_unique<Server_Context_R>();
  // The handler has to be attached first, as Message_Handler is used two lines further down.
  context->Attach_New_Message_Handler();
  context->Program_Name = "Main server";
  context->Message_Handler->Set_Console_Only();
  return context;
}

void Write_File(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(Server_Context, FinalisingWithNothingRecordedPrintsNothing) {
  testing::Env_Guard level("TW_MESSAGELEVEL", std::nullopt);
  auto context = New_Server_Context();
  std::string err;
  // The context does its final work in its destructor, so reset() runs inside both captures. The
  // inner one takes stderr and hands it out through err, the outer one returns stdout.
  const std::string out =
      test::Capture_Stdout([&] { err = test::Capture_Stderr([&] { context.reset(); }); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  // The debug level is set before the second context is made, and the finalising line then appears
  // on stdout.
  testing::Env_Guard debug("TW_MESSAGELEVEL", "debug");
  context = New_Server_Context();
  EXPECT_EQ(test::Capture_Stdout([&] { context.reset(); }), "DEBG Finalizing server context...\n");
}

TEST(Server_Context, FinalisingDeletesEveryRecordedFolderWithItsFiles) {
  testing::Temp_Dir temp;
  const fs::path root = temp.path();
  auto context = New_Server_Context();
  // This reference points into the context, so it must not be used once context.reset() has run.
  Attachment_Staging_Monitor& staging = context->Attachment_Staging;
  // Each of the three folders gets the same four files. Only one title marker is recorded below,
  // so the other files must go because they lie in a recorded folder, not because they are known
  // by name.
  for (const char* name : {"add-A1", "add-B2", "view-A1"}) {
    fs::create_directory(root / name);
    for (const char* file :
         {"0000_00 Ticket A1", "0000_01 Title is x", "0000_02 Add", "report.pdf"}) {
      Write_File(root / name / file);
    }
  }
  staging.Insert_Add_Directory(k_a, (root / "add-A1").string());
  staging.Insert_Add_Title_Marker(k_a, (root / "add-A1" / "0000_01 Title is x").string());
  staging.Insert_Add_Directory(k_b, (root / "add-B2").string());
  staging.Insert_View_Directory(k_a, (root / "view-A1").string());

  std::string err;
  const std::string out =
      test::Capture_Stdout([&] { err = test::Capture_Stderr([&] { context.reset(); }); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // The root itself was never recorded and has to remain, but with nothing in it.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(Server_Context, FoldersThatCannotGoAreReportedAndTheRestIsReleased) {
  testing::Temp_Dir temp;
  const fs::path root = temp.path();
  auto context = New_Server_Context();
  Attachment_Staging_Monitor& staging = context->Attachment_Staging;
  // Four situations are set up: add-A1 holds a subfolder and cannot be removed, the path recorded
  // for B2 does not exist, add-C3 holds one plain file and can go, and view-B2 again holds a
  // subfolder.
  fs::create_directories(root / "add-A1" / "subfolder");
  Write_File(root / "add-A1" / "dropped.txt");
  fs::create_directories(root / "view-B2" / "subfolder");
  fs::create_directory(root / "add-C3");
  Write_File(root / "add-C3" / "file");
  staging.Insert_Add_Directory(k_a, (root / "add-A1").string());
  staging.Insert_Add_Directory(k_b, (root / "missing").string());
  staging.Insert_Add_Directory(k_c, (root / "add-C3").string());
  staging.Insert_View_Directory(k_b, (root / "view-B2").string());
  staging.Insert_View_Title_Marker(k_b, (root / "view-B2" / "marker").string());

  // Release_Remaining is called directly, so the context survives and its records can be examined
  // afterwards.
  const std::string err =
      test::Capture_Stderr([&] { gui_attachments::Release_Remaining(*context); });
  // Looks for fragments instead of comparing the whole output, so the order of the warnings and
  // the system's own error text are left open.
  const auto has = [&](const std::string& text) { return err.find(text) != std::string::npos; };
  // A folder that cannot be removed is named in a warning, and the work goes on with the next:
  // add-C3, whose ticket comes after both failing add folders, is still deleted.
  EXPECT_TRUE(has("Ignoring exception while deleting remaining attachment directory “" +
                  (root / "add-A1").string() + "” (WRN081) USE_ERROR: "));
  EXPECT_TRUE(has("Ignoring exception while deleting remaining attachments (WRN090) USE_ERROR: "));
  EXPECT_TRUE(has("Ignoring exception while deleting remaining attachment directory “" +
                  (root / "missing").string() + "” (WRN081) "));
  EXPECT_TRUE(has("Ignoring exception while deleting remaining attachment directory “" +
                  (root / "view-B2").string() + "” (WRN083) "));
  EXPECT_FALSE(has("ERR316"));
  EXPECT_FALSE(has("ERR366"));
  // Ordinary files went; what was left keeps its folder on disk.
  EXPECT_FALSE(fs::exists(root / "add-A1" / "dropped.txt"));
  EXPECT_TRUE(fs::exists(root / "add-A1" / "subfolder"));
  EXPECT_TRUE(fs::exists(root / "view-B2" / "subfolder"));
  // This folder had no subfolder, so both its file and the folder itself are gone.
  EXPECT_FALSE(fs::exists(root / "add-C3"));
  // Every folder record is gone, whatever happened; title markers stay.
  EXPECT_TRUE(staging.No_Add_Directories());
  EXPECT_TRUE(staging.No_View_Directories());
  EXPECT_EQ(staging.View_Title_Marker(k_b), (root / "view-B2" / "marker").string());
  // The folder records were dropped even for the failures, so the destructor finds no folder to
  // try again and prints no second round of warnings.
  EXPECT_EQ(test::Capture_Stderr([&] { context.reset(); }), "");
}

}  // namespace
}  // namespace tw
