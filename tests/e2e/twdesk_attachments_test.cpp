// End-to-end tests of the attachments on the built twdesk: downloads, the
// desktop windows with the stub file browser, attaching the add folder,
// uploads, previews made by a stub tw_squish through the real twdesk_imp,
// and the release of the folders at stop. The server runs on a free
// loopback port with the stubs first on PATH and a temporary directory of
// the test's own (TW_TEMPDIR), on tmpfs where there is one while the silo is
// on disk, so that uploads and attached files move across file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/env_guard.hpp"
#include "core/json_writer.hpp"
#include "core/misc.hpp"
#include "support/attachment_silo.hpp"
#include "support/cli_silo.hpp"
#include "support/helper_stubs.hpp"
#include "support/run_program.hpp"
#include "support/twdesk_process.hpp"
#include "web/pages/http_library.hpp"
#include "web/server/melange.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Start_Serving waits for this exact text, newline included, so the version and build here must
// match what the built program prints or no test gets past its start.
const std::string k_ready = "Server running, version 96, build 4545\n";

// The text is one JSON member without enclosing braces: a fragment to be placed inside the silo's
// configuration object, not a document that parses on its own.
const char* const k_config =
    R"("acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lrtueahx"}])";

// The preview script: fixed texts, none for a source whose name ends in
// "nodate", and no end at all for one ending in "slow".
const char* const k_squish = R"(case "$1" in
  *slow) exec /bin/sleep 30 ;;
esac
printf 'meta of %s' "${1##*/}" > "$2"
printf 'squished' > "$3"
case "$1" in
  *nodate) ;;
  *) printf '2019-12-31 23:59:59' > "$4" ;;
esac)";

// Each test gets its own silo, stubs and folders, but the server runs only once Start_Serving is
// called, so a test can change the silo or its configuration first. Ticket 0001 starts with four
// attachments, the second of them hidden. The tests rely on that count: the next file attached
// becomes number 5 and is stored with the prefix 0005__.
class Twdesk_Attachments : public ::testing::Test {
 protected:
  // The preview script and the removal of thunar come after Add_All so that they have the last
  // word over the default stubs. With thunar gone, a window can show up only as a nautilus call.
  Twdesk_Attachments() : silo_(k_config) {
    stubs_.Add_All();
    stubs_.Add("tw_squish", k_squish);
    stubs_.Remove("thunar");
    test::Add_With_Attachments(silo_, {"0001", "Paint the fence"},
                               {{"0001__colours.txt", "red and white"},
                                {"0002__old.txt", "old", true},
                                {"0003__nodate", "no date"},
                                {"0004__slow", "slow"}});
  }
  // Stops a server that a test left running, also after a failed ASSERT. Quit resets desk_, so a
  // test that has already called it doesn't send the key twice. This body runs before any member
  // is destroyed, so the silo and folders still exist while the server shuts down.
  ~Twdesk_Attachments() override {
    if (desk_) Quit();
  }

  // Temp_Dir: the server's temporary folder when not the test's own.
  void Start_Serving(const std::vector<std::string>& extra = {}, const std::string& temp_dir = "") {
    test::Port_Reservation ports = test::Reserve_Port_Pair();
    // The number must be read here because the reservation itself is moved into the process object
    // below.
    port_ = ports.Port();
    std::vector<std::string> environment = test::Clean_Environment(home_.path(), "tester", extra);
    environment.push_back("TW_TEMPDIR=" + (temp_dir.empty() ? temp_.path() : temp_dir));
    desk_ = std::make_unique<test::Twdesk_Process>(
        test::Program_Path("twdesk"), std::vector<std::string>{std::to_string(port_), silo_.Root()},
        test::With_Path(environment, stubs_.Path()), work_.path() + "/twdesk.out",
        test::Console::Terminal, std::move(ports));
    ASSERT_TRUE(desk_->Wait_For(k_ready)) << desk_->Output();
    // The ready line doesn't prove that the browser stub has run yet. The log is polled until its
    // call is there, as reading at(0) from an empty list would throw.
    ASSERT_TRUE(test::Wait_Until([&] { return !Calls("xdg-open").empty(); }));
    // The session's pin is the last path part of the URL given to the browser. With port 7046 and
    // a URL ending in /abc, the cookie sent with each later request is tidewell_7046_pin=abc.
    const std::string url = Calls("xdg-open").at(0).arguments.at(0);
    cookie_ = {
        {"Cookie", "tidewell_" + std::to_string(port_) + "_pin=" + url.substr(url.rfind('/') + 1)}};
  }
  // Presses q on the server's terminal, waits for the end and returns the exit status. Afterwards
  // desk_ is null, so Prefix and the server's output can no longer be used; tests take the paths
  // they need beforehand.
  int Quit() {
    desk_->Keys("q");
    const int status = desk_->Finish();
    desk_.reset();
    return status;
  }

  // Reads the stubs' log afresh on each call, which is what lets Wait_Until poll it. The order of
  // the log is kept, so at(0) is the first call recorded for that program.
  std::vector<test::Stub_Call> Calls(const std::string& program) const {
    std::vector<test::Stub_Call> calls;
    for (const test::Stub_Call& call : stubs_.Calls()) {
      if (call.program == program) calls.push_back(call);
    }
    return calls;
  }
  httplib::Result Get(const std::string& path) {
    return httplib::Client("127.0.0.1", port_).Get(path, cookie_);
  }
  httplib::Result Post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);  // a ticket of 64 MiB, under the sanitizers
    return client.Post(path, cookie_, body, "application/json");
  }
  // Without any answer this gives an empty object, in which "result" is missing just as in a
  // refusal. Tests that expect a refusal therefore look for its error code in msgs as well.
  JSON_Value Post_JSON(const std::string& path, const std::string& body) {
    const auto answer = Post(path, body);
    if (!answer) return JSON_Value::object();
    return JSON_Value::parse(answer->body);
  }
  // The folder names carry the user name from the environment and the server's process id: for
  // process 4242 the add folder of ticket 0001 ends in tidewell-tester-4242-add-0001. It needs a
  // running server, as it reads desk_.
  std::string Prefix() const {
    return temp_.path() + "/tidewell-tester-" + std::to_string(desk_->Pid()) + "-";
  }
  // Sorted, since a directory is listed in no set order. An empty result at the end of a test
  // shows that the server left no staging file or window folder behind.
  std::vector<std::string> Temp_Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Throws when the directory doesn't exist, so a missing folder fails the test rather than
  // passing for an empty one.
  static std::vector<std::string> Names_In(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::Helper_Stubs stubs_;
  testing::Temp_Dir home_;
  testing::Temp_Dir work_;
  test::Fast_Temp_Dir temp_;
  test::Listing_Silo silo_;
  int port_ = 0;
  httplib::Headers cookie_;
  // Set from Start_Serving until Quit. It is declared last and so destroyed first, before the
  // folders and stubs that the process uses.
  std::unique_ptr<test::Twdesk_Process> desk_;
};

TEST_F(Twdesk_Attachments, DownloadsSendTheStoredBytes) {
  Start_Serving();
  const auto file = Get("/file/0001/1");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "red and white");
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/octet-stream");
  // "red and white" is 13 bytes long, and the length has to count the stored bytes exactly.
  EXPECT_EQ(file->get_header_value("Content-Length"), "13");
  // The offered name is the ticket number, two underscores and the stored name, which has its own
  // 0001__ for the attachment number; hence the doubled prefix.
  EXPECT_EQ(file->get_header_value("Content-Disposition"),
            R"(attachment; filename="0001__0001__colours.txt")");
  EXPECT_EQ(Get("/file/0001/2")->status, 404);  // hidden
  // The ticket still lists the attachment while its file is gone. That must be told apart from an
  // unknown or hidden attachment, which gives 404.
  fs::remove(test::Attachment_Dir(silo_, "0001") + "/0001__colours.txt");
  EXPECT_EQ(Get("/file/0001/1")->status, 500);
  EXPECT_EQ(Get("/zip/0001")->status, 404);  // the multi-user server's route
}

TEST_F(Twdesk_Attachments, WindowsOpenTheFileBrowserAndAttachTakesTheDroppedFiles) {
  Start_Serving();
  const auto page = Get("/attach/0001");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string add = Prefix() + "add-0001";
  ASSERT_TRUE(test::Wait_Until([&] { return !Calls("nautilus").empty(); }));
  EXPECT_EQ(Calls("nautilus").at(0).arguments, std::vector<std::string>{add});
  EXPECT_FALSE(Calls("nautilus").at(0).key_seen);
  // The folder opens with marker entries already in it, one of them naming the ticket's title with
  // its spaces turned into underscores. Attaching must clear them away too: further down only the
  // link is left.
  EXPECT_EQ(Names_In(add).size(), 5u);
  EXPECT_TRUE(fs::exists(add + "/0000_01 Title is Paint_the_fence"));

  // The stream is a temporary that closes at the end of the statement, so the content is on disk
  // before the attach request goes out.
  std::ofstream(add + "/new report.txt") << "report";
  // A link could bring in a file from outside the folder, here the silo's own configuration. It
  // must be skipped with a warning while the ordinary file beside it is still attached.
  fs::create_symlink(silo_.Root() + "/meta/config.json", add + "/config link");
  const JSON_Value attached = Post_JSON("/api/attach", R"({"number": "0001"})");
  EXPECT_FALSE(attached.contains("result"));
  const std::string msgs = attached["msgs"].dump();
  EXPECT_NE(msgs.find("Added attachment number  5"), std::string::npos) << msgs;
  EXPECT_NE(msgs.find("(WRN633)"), std::string::npos) << msgs;
  const Ticket t = test::Stored_Ticket(silo_, "0001");
  // Four attachments from the fixture plus the report; the link adds none. Index 4 is attachment
  // number 5, whose record keeps the space in the name although the stored file is called
  // 0005__new_report.txt.
  ASSERT_EQ(t.ATTACHMENTS.size(), 5u);
  EXPECT_EQ(t.ATTACHMENTS[4].ORIGINAL_FILENAME, "new report.txt");
  EXPECT_EQ(t.ATTACHMENTS[4].COMMENT.str(), "Added via twdesk");
  const std::string history = test::Read_File(
      paths::Ticket_File(silo_.Root(), paths::Data_Kind::HISTORY_DATA, To_TNS("0001")));
  EXPECT_NE(history.find("Add attachment number  5"), std::string::npos) << history;
  EXPECT_EQ(Names_In(add), std::vector<std::string>{"config link"});  // not attached, so kept

  const auto view = Get("/files/0001");
  EXPECT_EQ(view->body, R"({"result": "ok"})");
  const std::string view_dir = Prefix() + "view-0001";
  // The first nautilus call was for the add folder, so the second one marks the view window.
  ASSERT_TRUE(test::Wait_Until([&] { return Calls("nautilus").size() == 2; }));
  EXPECT_EQ(test::Read_File(view_dir + "/0005__new_report.txt"), "report");
  EXPECT_FALSE(fs::exists(view_dir + "/0002__old.txt"));

  // fs::remove deletes a folder only when it is empty, so the link has to go first. With the
  // folder gone, the next request must make it again, and the file then dropped there checks that
  // stopping also deletes folders with unattached content.
  fs::remove(add + "/config link");
  fs::remove(add);
  ASSERT_EQ(Get("/attach/0001")->status, 200);
  std::ofstream(add + "/never attached.txt") << "x";
  EXPECT_EQ(Quit(), 0);
  EXPECT_FALSE(fs::exists(add));
  EXPECT_FALSE(fs::exists(view_dir));
  EXPECT_TRUE(Temp_Names().empty());
}

TEST_F(Twdesk_Attachments, LongTitlesOpenBothWindowsAndLeaveNothingAtStop) {
  const std::vector<std::pair<std::string, std::size_t>> titles = {{"0002", 230}, {"0003", 300}};
  for (const auto& [number, length] : titles) {
    // The tickets are added before the server starts, so they are there when it first reads the
    // silo.
    test::Add_With_Attachments(silo_, {number, std::string(length, 'T')}, {{"0001__a.txt", "a"}});
  }
  Start_Serving();
  std::size_t opened = 0;
  for (const auto& [number, length] : titles) {
    SCOPED_TRACE(length);
    ASSERT_EQ(Get("/attach/" + number)->status, 200);
    EXPECT_EQ(Get("/files/" + number)->body, R"({"result": "ok"})");
    // Each round opens two windows, so the count goes to 2 and then 4, and the calls from opened -
    // 2 onward belong to this ticket.
    opened += 2;
    ASSERT_TRUE(test::Wait_Until([&] { return Calls("nautilus").size() == opened; }));
    // The text before the title is 17 characters long, so the full names would take 247 and 317
    // characters. The expected marker is cut at the server's own limit for one path component.
    const std::string marker =
        ("0000_01 Title is " + std::string(length, 'T')).substr(0, melange::Max_Component_Length);
    // The two windows are started one right after the other and either may
    // record its call first.
    std::set<std::vector<std::string>> windows;
    for (std::size_t call = opened - 2; call < opened; ++call) {
      windows.insert(Calls("nautilus").at(call).arguments);
    }
    for (const std::string kind : {"add-", "view-"}) {
      const std::string folder = Prefix() + kind + number;
      EXPECT_EQ(windows.count(std::vector<std::string>{folder}), 1U) << folder;
      EXPECT_TRUE(fs::exists(folder + "/" + marker)) << folder;
    }
  }
  EXPECT_EQ(desk_->Output().find("(ERR165)"), std::string::npos) << desk_->Output();
  EXPECT_EQ(desk_->Output().find("(ERR166)"), std::string::npos) << desk_->Output();
  EXPECT_EQ(Quit(), 0);
  EXPECT_TRUE(Temp_Names().empty());
}

TEST_F(Twdesk_Attachments, UploadsAreAttachedAndRefusalsLeaveNothing) {
  silo_.silo.Put("meta/serverconfig.json", R"({"max_upload_size": 4000})");
  Start_Serving();
  const JSON_Value uploaded = Post_JSON(
      "/api/dropfile",
      R"({"ticketnum": "0001", "user_filename": "Hello There.txt", "file_data": "data:text/plain;base64,aGVsbG8="})");
  EXPECT_EQ(uploaded["result"], "uploaded") << uploaded.dump();
  EXPECT_EQ(test::Read_File(test::Attachment_Dir(silo_, "0001") + "/0005__Hello_There.txt"),
            "hello");

  const JSON_Value bad = Post_JSON(
      "/api/dropfile",
      R"({"ticketnum": "0001", "user_filename": "x", "file_data": "data:;base64,aGVs%bG8="})");
  EXPECT_FALSE(bad.contains("result"));
  EXPECT_NE(bad["msgs"].dump().find("(ERR630)"), std::string::npos);

  // The 4000 letters are base64 for 3000 bytes, less than the limit of 4000, yet with the JSON
  // around them the body is over it. The refusal thus shows that the limit counts the request as
  // sent, not the decoded file.
  const std::string big =
      R"({"ticketnum": "0001", "user_filename": "big", "file_data": "data:;base64,)" +
      std::string(4000, 'A') + R"("})";
  const auto refused = Post("/api/dropfile", big);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  // Four from the fixture and the one good upload; neither refused request has left a record.
  EXPECT_EQ(test::Stored_Ticket(silo_, "0001").ATTACHMENTS.size(), 5u);
  EXPECT_TRUE(Temp_Names().empty());

  // A ticket file 100 bytes short of its bound: the upload's record would
  // take it past, so the upload is refused, said to be so alone, and leaves
  // no file behind.
  const std::string ticket = silo_.Root() + "/data/tickets/0001.json";
  std::string text = misc::Read_Whole_File(ticket);
  // The search text is 12 characters long, so the filler goes in right after the opening quote of
  // the summary and the file stays valid JSON. Its size becomes 67108864 - 100 = 67108764 bytes,
  // whatever the ticket held before.
  text.insert(text.find("\"summary\": \"") + 12,
              std::string((std::size_t{64} << 20) - 100 - text.size(), 'x'));
  misc::Write_Whole_File_Binary(ticket, text);
  const auto count_files = [&] {
    return std::distance(fs::directory_iterator(test::Attachment_Dir(silo_, "0001")),
                         fs::directory_iterator());
  };
  const auto files_before = count_files();
  const JSON_Value past = Post_JSON(
      "/api/dropfile",
      R"({"ticketnum": "0001", "user_filename": "late.txt", "file_data": "data:;base64,d29ybGQ="})");
  EXPECT_FALSE(past.contains("result")) << past.dump();
  // The default of an empty array keeps a reply without msgs from throwing here; the search for
  // the code then fails and prints what came.
  const std::string said = past.value("msgs", JSON_Value::array()).dump();
  EXPECT_NE(said.find("(ERR655)"), std::string::npos) << said;
  EXPECT_EQ(said.find("Added attachment"), std::string::npos) << said;
  EXPECT_EQ(said.find("Exception"), std::string::npos) << said;
  EXPECT_EQ(count_files(), files_before) << said;
  // Comparing the whole text shows that the refused upload has not rewritten the ticket, not even
  // with the same data in another layout.
  EXPECT_EQ(misc::Read_Whole_File(ticket), text);
  EXPECT_TRUE(Temp_Names().empty());
}

// A group's silo: the attachments folder is setgid, and an upload staged in
// the server's temporary folder on the same file system (so renamed in, not
// copied) gets the folder's group, as a file made there does.
TEST_F(Twdesk_Attachments, AnUploadGetsTheGroupOfTheSilosSetgidFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
  const gid_t group = 61000;
  const std::string folder = test::Attachment_Dir(silo_, "0001");
  // A user id of -1 leaves the owner as it is. The group is given as a bare number and needs no
  // entry in the system's group list.
  ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
  // The shared temp_ may be on tmpfs, where the move would be a copy. A rename keeps the group the
  // file was created with, so here the server has to set the folder's group itself.
  const std::string beside = work_.path() + "/temp";
  fs::create_directory(beside);
  Start_Serving({}, beside);
  const JSON_Value uploaded = Post_JSON(
      "/api/dropfile",
      R"({"ticketnum": "0001", "user_filename": "group.txt", "file_data": "data:text/plain;base64,aGVsbG8="})");
  ASSERT_EQ(uploaded["result"], "uploaded") << uploaded.dump();
  struct stat st;
  ASSERT_EQ(::stat((folder + "/0005__group.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(test::Read_File(folder + "/0005__group.txt"), "hello");
}

TEST_F(Twdesk_Attachments, PreviewsComeFromTheScriptOnceAndFailWithinTheLimit) {
  // Two seconds is far below the 30 that the script sleeps for a name ending in "slow", so that
  // preview is cut off by the helper and not by the script's own end.
  Start_Serving({"TW_HELPER_TIME_LIMIT=2"});
  const JSON_Value first = JSON_Value::parse(Get("/api/gai/0001/1")->body);
  EXPECT_EQ(first["result"], "gai");
  EXPECT_EQ(first["attachmentmeta"], "meta of 0001__colours.txt");
  EXPECT_EQ(first["attachmentcontent"], "squished");
  EXPECT_EQ(first["attachmentdate"], "2019-12-31 23:59:59");
  // An equal reply alone could come from a second run of the script; the count of one call below
  // shows that it came from the cache.
  EXPECT_EQ(JSON_Value::parse(Get("/api/gai/0001/1")->body), first);
  EXPECT_EQ(Calls("tw_squish").size(), 1u);
  EXPECT_NE(desk_->Output().find("Cache hit for “squish attachment”"), std::string::npos);

  // Three ways to fail: number 3 gets no date from the script, number 4 runs past the limit, and
  // number 2 is hidden and must be turned down before the script is started.
  for (const std::string path : {"/api/gai/0001/3", "/api/gai/0001/4", "/api/gai/0001/2"}) {
    SCOPED_TRACE(path);
    const JSON_Value failed = JSON_Value::parse(Get(path)->body);
    EXPECT_FALSE(failed.contains("result"));
    EXPECT_EQ(failed["msgs"].back()["text"], "Exception during operation (ERR501)");
  }
  // One run for the first preview, one for the missing date and one for the slow file.
  EXPECT_EQ(Calls("tw_squish").size(), 3u);  // none for the hidden attachment
  EXPECT_NE(desk_->Output().find("Rivazu stopped “tw_squish” after its time limit of 2 s (WRN824)"),
            std::string::npos);
  EXPECT_TRUE(Temp_Names().empty());
  // The silo is not held up: a change goes through after the slow preview.
  EXPECT_EQ(
      Post_JSON(
          "/api/dropfile",
          R"({"ticketnum": "0001", "user_filename": "after", "file_data": "data:;base64,eHl6"})")
          ["result"],
      "uploaded");
}

}  // namespace
}  // namespace tw
