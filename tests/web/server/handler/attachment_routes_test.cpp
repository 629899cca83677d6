// The attachment routes through the request handler in this process: the
// download of one attachment (both servers), the ZIP download (multi-user
// server, with the real zip through the test's helper link), the desktop
// windows and POST /api/attach (personal server), uploads by POST
// /api/dropfile, and previews by GET /api/gai/N/A.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "authn/authn_fixture.hpp"
#include "authn/turnstile.hpp"
#include "core/env_guard.hpp"
#include "core/platform.hpp"
#include "support/attachment_silo.hpp"
#include "support/capture_output.hpp"
#include "support/directory_names.hpp"
#include "support/fake_helper_link.hpp"
#include "support/handler_fixture.hpp"
#include "support/helper_stubs.hpp"
#include "support/run_program.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using global_server::Server_T;
using test::Handled;

// Ticket 0009 is created with "secret" and matches both entries. The narrower first one decides:
// its "l" does not allow reading, so requests for 0009 end in PERMISSION_DENIED, while 0007 gets
// "lra" from the second.
const std::string k_acl =
    R"("acl_ticket": [{"name": "Peek", "selector": "g=secret", "decision": "l"},
                      {"name": "Everyone", "selector": "*", "decision": "lra"}])";

// The bytes the HTTP library would send for Response.
std::string sent_body(const httplib::Response& response) {
  // Without a content provider the bytes are in body; a streamed download has them only in the
  // provider, and body alone would look empty.
  if (!response.content_provider_) return response.body;
  std::string body;
  httplib::DataSink sink;
  sink.write = [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  sink.is_writable = [] { return true; };
  // The provider may deliver less than it was asked for, so it is called again from the offset
  // reached. A call that fails or adds nothing ends the loop, which would otherwise run forever;
  // the caller then sees a short body.
  while (body.size() < response.content_length_) {
    const std::size_t before = body.size();
    if (!response.content_provider_(before, response.content_length_ - before, sink) ||
        body.size() == before) {
      break;
    }
  }
  return body;
}

// A silo with ticket 0007 (two visible attachments, one hidden, one with a
// damaged stored name) and the unreadable ticket 0009, the temporary
// directory of the test's own and the test's helper link.
class Attachment_Routes : public ::testing::Test {
 protected:
  // The default gives the personal server; Hall_Attachments passes S_WEB to run on the same silo
  // with the multi-user one.
  explicit Attachment_Routes(Server_T kind = Server_T::S_UWS) : server(kind, k_acl) {
    // The place in this list, counted from 1, is the attachment number in the URLs: /file/0007/3
    // asks for the hidden one and /file/0007/4 for the one whose stored name climbs out of the
    // folder. Tests that add to 0007 therefore start at number 5.
    test::Add_With_Attachments(server.silo, {"0007", "Seven"},
                               {{"0001__plain.txt", "first file"},
                                {"0002__with blank \"quoted\"; semi.txt", "second"},
                                {"0003__hidden.txt", "hidden", true},
                                {"../0004__escape", "", false, false}});
    test::Add_With_Attachments(server.silo, {"0009", "Secret", Status::OPEN, {"secret"}},
                               {{"0001__secret.txt", "secret"}});
  }
  // Puts a blank after each name, so an empty string means an empty directory, and a failed
  // comparison prints what was left behind.
  std::string Temp_Names() const {
    std::string names;
    for (const std::string& name : test::Names_In(temp.path())) names += name + " ";
    return names;
  }
  // Only builds the path in ticket 0007's folder; the file need not exist.
  std::string Stored(const std::string& name) const {
    return test::Attachment_Dir(server.silo, "0007") + "/" + name;
  }

  // The order of these members matters. The directory must exist before temp_env points TW_TEMPDIR
  // at it, and both must come before the server is built; destruction runs the other way, so the
  // directory goes last.
  testing::Temp_Dir temp;
  testing::Env_Guard temp_env{"TW_TEMPDIR", temp.path()};
  test::Handler_Fixture server;
  test::Fake_Helper_Link helper;
};

TEST_F(Attachment_Routes, ADownloadSendsTheStoredBytesUnderTheTicketsName) {
  const Handled h = server.Get("/file/0007/2");
  EXPECT_EQ(h.response.status, 200);
  EXPECT_EQ(sent_body(h.response), "second");
  EXPECT_EQ(h.header("Content-Type"), "application/octet-stream");
  // The ticket number and two underscores go before the stored name, and the quotes in the name
  // are escaped with backslashes.
  EXPECT_EQ(h.header("Content-Disposition"),
            R"(attachment; filename="0007__0002__with blank \"quoted\"; semi.txt")");
  EXPECT_FALSE(h.has("Cache-Control"));
  // Dashes in a ticket number are ignored, so 00-07 reaches the same ticket as 0007.
  EXPECT_EQ(sent_body(server.Get("/file/00-07/1").response), "first file");
}

TEST_F(Attachment_Routes, DownloadsThatCannotBeServedGetTheirEmptyAnswers) {
  // Something on disk is not enough to be served: this folder has no entry in the ticket, so
  // number 5 stays beyond its list of four.
  fs::create_directory(Stored("0005__folder"));
  test::Add_With_Attachments(server.silo, {"0008", "Eight"},
                             {{"0001__gone.txt", "", false, false}});
  struct Case {
    std::string path;
    int status;
    std::string console;  // expected on the console
  };
  // An attachment the ticket does not offer answers 404; a missing or unreadable ticket, or a file
  // gone from the disk, ends in an exception and answers 500. The client gets an empty body either
  // way, and a reason appears only on the console.
  const std::vector<Case> cases = {
      {"/file/0007/3", 404, ""},  // hidden
      {"/file/0007/5", 404, ""},  // beyond the list
      {"/file/0007/4", 404, "has a damaged stored name “../0004__escape” (ERR635)"},
      {"/file/0099/1", 500, "Ignoring exception during file download (WRN380): "},
      {"/file/0009/1", 500, "Ignoring exception during file download (WRN380): PERMISSION_DENIED"},
      {"/file/0008/1", 500, "can't be sent: No such file or directory (ERR636)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Handled h = server.Get(c.path);
    EXPECT_EQ(h.response.status, c.status);
    EXPECT_EQ(h.body(), "");
    EXPECT_EQ(h.header("Content-Type"), "text/html");
    // An empty text is found in any string, so the rows with "" accept whatever the console holds.
    EXPECT_NE(h.console.find(c.console), std::string::npos) << h.console;
  }
}

TEST_F(Attachment_Routes, TheWindowsOpenTheirFoldersAndAttachTakesTheAddFolder) {
  const Handled page = server.Get("/attach/0007");
  EXPECT_EQ(page.response.status, 200);
  EXPECT_NE(page.body().find("aa_container"), std::string::npos);
  EXPECT_EQ(page.header("Cache-Control"), "no-store, no-cache, max-age=0, s-maxage=0");
  // The request for /attach/0007 must come first, as it makes this folder. The file written into
  // it plays the part of one dropped there by the user.
  const std::string add = platform::Temp_Prefix() + "add-0007";
  ASSERT_TRUE(fs::is_directory(add));
  std::ofstream(add + "/dropped in.txt") << "dropped";

  const Handled view = server.Get("/files/0007");
  EXPECT_EQ(view.body(), R"({"result": "ok"})");
  EXPECT_EQ(view.header("Content-Type"), "application/json");
  EXPECT_TRUE(fs::exists(platform::Temp_Prefix() + "view-0007/0001__plain.txt"));
  // One message comes from /attach and one from /files, as each opens its own folder.
  EXPECT_EQ(helper.Sent(rivazu_comms::Rivazu_Command::OPEN_FILE_BROWSER).size(), 2u);
  EXPECT_EQ(server.Get("/files/0099").body(), R"({"result": "ok"})");  // told on the console

  const Handled attached = server.Call(
      "POST", "/api/attach", {{"Cookie", test::k_test_pin_cookie + "=" + test::k_test_pin}},
      R"({"number": "00-07", "title": null})");
  const JSON_Value answer = JSON_Value::parse(attached.body());
  // Success is told in msgs alone; the answer has no result key here, just as in the failures of
  // the next test.
  EXPECT_FALSE(answer.contains("result"));
  EXPECT_NE(answer["msgs"].dump().find("Added attachment number  5 “0005__dropped_in.txt”"),
            std::string::npos)
      << attached.body();
  // The blank becomes an underscore in the stored name, while ORIGINAL_FILENAME keeps the name as
  // it was dropped.
  const Ticket t = test::Stored_Ticket(server.silo, "0007");
  ASSERT_EQ(t.ATTACHMENTS.size(), 5u);
  EXPECT_EQ(t.ATTACHMENTS[4].ORIGINAL_FILENAME, "dropped in.txt");
  // The folder goes once its files are taken over, so a repeated request does not find the same
  // file again.
  EXPECT_FALSE(fs::exists(add));
}

TEST_F(Attachment_Routes, AttachWithoutAnOpenWindowOrTicketChangesNothing) {
  struct Case {
    std::string body;
    std::vector<std::string> texts;
  };
  // No request to /attach comes before these, so even the existing ticket 0007 fails, with ERR077.
  // A number that is not a string counts as missing, while "--" and a body that is not JSON end in
  // the general ERR104.
  const std::vector<Case> cases = {
      {R"({"number": "0007"})", {"No directory marked for attachments! (ERR077)"}},
      {R"({"number": "0099"})", {"Missing ticket number for this operation (ERR075)"}},
      {R"({"number": 7})", {"Missing ticket number for this operation (ERR075)"}},
      {R"({"number": "--"})", {"Exception during operation (ERR104)"}},
      {"number=7", {"Exception during operation (ERR104)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Handled h =
        server.Call("POST", "/api/attach",
                    {{"Cookie", test::k_test_pin_cookie + "=" + test::k_test_pin}}, c.body);
    const JSON_Value answer = JSON_Value::parse(h.body());
    EXPECT_FALSE(answer.contains("result"));
    // The sizes must agree before the loop, which uses the index of the expected texts on msgs.
    ASSERT_EQ(answer["msgs"].size(), c.texts.size());
    for (std::size_t i = 0; i < c.texts.size(); ++i)
      EXPECT_EQ(answer["msgs"][i]["text"], c.texts[i]);
  }
  EXPECT_EQ(test::Stored_Ticket(server.silo, "0007").ATTACHMENTS.size(), 4u);
}

// Adds the upload request to the fixture. Drop returns the parsed answer and keeps the whole
// exchange in last, so a test can still look at the raw body and the console afterwards.
class Uploads : public Attachment_Routes {
 protected:
  JSON_Value Drop(const std::string& body) {
    last = server.Call("POST", "/api/dropfile",
                       {{"Cookie", test::k_test_pin_cookie + "=" + test::k_test_pin}}, body);
    return JSON_Value::parse(last.body());
  }
  // The parts are pasted in as they are, so the caller must escape them for JSON. A backslash and
  // an n in the data, for example, reach the server as a line break inside the base64 text.
  static std::string Body(const std::string& ticket, const std::string& name,
                          const std::string& data) {
    return R"({"ticketnum": ")" + ticket + R"(", "user_filename": ")" + name +
           R"(", "file_data": ")" + data + R"(", "operation": null})";
  }
  Handled last;
};

TEST_F(Uploads, ADataUrlIsAttachedUnderItsSanitisedName) {
  const JSON_Value answer =
      Drop(Body("00-07", "hello world.txt", "data:text/plain;base64,aGVsbG8="));
  EXPECT_EQ(answer["result"], "uploaded");
  const Ticket t = test::Stored_Ticket(server.silo, "0007");
  ASSERT_EQ(t.ATTACHMENTS.size(), 5u);
  const Attachment& a = t.ATTACHMENTS[4];
  EXPECT_EQ(a.ORIGINAL_FILENAME, "hello world.txt");
  EXPECT_EQ(a.STORED_BASENAME, "0005__hello_world.txt");
  EXPECT_EQ(a.COMMENT.str(), "Added via twdesk");
  EXPECT_EQ(test::Read_File(Stored("0005__hello_world.txt")), "hello");

  // Neither a media type nor any data is required: "data:;base64," makes an empty file, which
  // still takes the next number, 6.
  EXPECT_EQ(Drop(Body("0007", "empty", "data:;base64,"))["result"], "uploaded");
  EXPECT_EQ(test::Read_File(Stored("0006__empty")), "");

  // The content of attachment 1 again: "uploaded", the dispatcher's warning.
  const JSON_Value twice = Drop(Body("0007", "again.txt", "data:;base64,Zmlyc3QgZmlsZQ=="));
  EXPECT_EQ(twice["result"], "uploaded");
  EXPECT_NE(twice["msgs"].dump().find("duplicate of attachment number  1"), std::string::npos)
      << twice.dump();
  // Four from the fixture, the hello file and the empty one make six; the duplicate was answered
  // with "uploaded" but added nothing.
  EXPECT_EQ(test::Stored_Ticket(server.silo, "0007").ATTACHMENTS.size(), 6u);
  EXPECT_EQ(Temp_Names(), "");
}

TEST_F(Uploads, NamesThatClimbOutStayInTheTicketsFolder) {
  struct Case {
    std::string name;
    std::string data;
    std::string stored;
  };
  // Only the last part of a path is kept, so "../../up.txt" is stored as 0005__up.txt. Of ".." no
  // usable name remains, and only the prefix 0006__ is fixed. The contents differ because a
  // duplicate would not be added, and back() would then return the attachment before it.
  const std::vector<Case> cases = {
      {"../../up.txt", "data:;base64,MQ==", "0005__up.txt"},
      {"..", "data:;base64,Mg==", "0006__"},
      {"/etc/passwd", "data:;base64,Mw==", "0007__passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Drop(Body("0007", c.name, c.data))["result"], "uploaded") << last.body();
    const Attachment added = test::Stored_Ticket(server.silo, "0007").ATTACHMENTS.back();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves open what follows it.
    EXPECT_EQ(added.STORED_BASENAME.rfind(c.stored, 0), 0u) << added.STORED_BASENAME;
    EXPECT_EQ(added.STORED_BASENAME.find('/'), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(Stored(added.STORED_BASENAME)));
  }
  const std::vector<std::string> tickets = {"0007", "0009"};
  // Going up twice from a path in 0007's folder gives the directory that holds the ticket folders.
  // A file that got out by one level would be listed there beside 0007 and 0009.
  EXPECT_EQ(test::Names_In(fs::path(Stored("x")).parent_path().parent_path().string()), tickets);
}

TEST_F(Uploads, EveryRefusalLeavesNoFileAndNoAttachment) {
  struct Case {
    std::string body;
    std::string code;
  };
  const std::string hello = "data:text/plain;base64,aGVsbG8=";
  // The rows go from the outside in: the JSON, the ticket number, the filename, the data, the form
  // of the URL, then the base64 text. The URL must start with a lower-case "data:" and use base64.
  // Within the text a line break gives ERR630, padding before the end ERR631, and "aGVsb", which
  // leaves one character after a group of four, ERR632. The last two rows send sound data and fail
  // on the ticket itself.
  const std::vector<Case> cases = {
      {"not json", "JSON_PARSE_ERROR: <data>: parse error"},
      {R"(["0007"])", "No ticket number (ERR384)"},
      {R"({"user_filename": "a", "file_data": "data:;base64,"})", "No ticket number (ERR384)"},
      {R"({"ticketnum": 7, "user_filename": "a", "file_data": "data:;base64,"})",
       "No ticket number (ERR384)"},
      {R"({"ticketnum": "--", "user_filename": "a", "file_data": "data:;base64,"})", "(ERR096)"},
      {R"({"ticketnum": "0007", "file_data": "data:;base64,"})", "No filename (ERR385)"},
      {R"({"ticketnum": "0007", "user_filename": "a", "file_data": null})",
       "No file data (ERR386)"},
      {Body("0007", "a", "DATA:text/plain;base64,aGVsbG8="), "(ERR388)"},
      {Body("0007", "a", " data:text/plain;base64,aGVsbG8="), "(ERR388)"},
      {Body("0007", "a", "data:text/plain,hello%20there"), "(ERR389)"},
      {Body("0007", "a", "data:text/plain;base64,aGVs\\nbG8="), "(ERR630)"},
      {Body("0007", "a", "data:text/plain;base64,aG=VsbG8="), "(ERR631)"},
      {Body("0007", "a", "data:text/plain;base64,aGVsb"), "(ERR632)"},
      {Body("0099", "a", hello), "does not appear to exist in this silo (ERR031)"},
      {Body("0009", "a", hello), "PERMISSION_DENIED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const JSON_Value answer = Drop(c.body);
    EXPECT_FALSE(answer.contains("result"));
    // The failure is the last message, so others may come before it.
    const std::string text = answer["msgs"].back()["text"];
    EXPECT_TRUE(text.starts_with("Exception during operation (ERR383) ")) << text;
    EXPECT_NE(text.find(c.code), std::string::npos) << text;
    EXPECT_NE(last.console.find("Exception during operation (ERR383) "), std::string::npos);
    EXPECT_EQ(Temp_Names(), "");
  }
  // These are the counts the fixture began with, checked for the unreadable ticket too.
  EXPECT_EQ(test::Stored_Ticket(server.silo, "0007").ATTACHMENTS.size(), 4u);
  EXPECT_EQ(test::Stored_Ticket(server.silo, "0009").ATTACHMENTS.size(), 1u);
}

TEST_F(Attachment_Routes, APreviewIsMadeOnceAndThenServedFromTheCache) {
  const Handled first = server.Get("/api/gai/00-07/1");
  const JSON_Value answer = JSON_Value::parse(first.body());
  // Gathered in the order of the answer, so the comparison below covers the order of the keys as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"result", "ticketnum", "attachmentnum", "attachmentmeta",
                                      "attachmentcontent", "attachmentdate", "msgs"}));
  EXPECT_EQ(answer["result"], "gai");
  EXPECT_EQ(answer["ticketnum"], "0007");
  EXPECT_EQ(answer["attachmentnum"], 1);
  EXPECT_EQ(answer["attachmentmeta"], "meta of 0001__plain.txt");
  EXPECT_EQ(answer["attachmentcontent"], "content text");
  EXPECT_EQ(answer["attachmentdate"], "2020-01-02 03:04:05");

  // Written without the dash this time, the number still hits the cache, and the whole answer is
  // the same, date included.
  const Handled second = server.Get("/api/gai/0007/1");
  EXPECT_EQ(JSON_Value::parse(second.body()), answer);
  EXPECT_NE(second.console.find("Cache hit for “squish attachment”"), std::string::npos);
  EXPECT_EQ(helper.Sent().size(), 1u);

  // None of these may reach the helper: a hidden attachment, one beyond the list, number 0, a
  // number that is no number, a damaged stored name, a missing ticket, an unreadable one and a
  // ticket number without digits. All get the same ERR501, so the client cannot tell the cases
  // apart by the last message.
  for (const std::string path :
       {"/api/gai/0007/3", "/api/gai/0007/5", "/api/gai/0007/0", "/api/gai/0007/x",
        "/api/gai/0007/4", "/api/gai/0099/1", "/api/gai/0009/1", "/api/gai/--/1"}) {
    SCOPED_TRACE(path);
    const JSON_Value failed = JSON_Value::parse(server.Get(path).body());
    EXPECT_FALSE(failed.contains("result"));
    EXPECT_EQ(failed["msgs"].back()["text"], "Exception during operation (ERR501)");
  }
  // Still the one message of the first preview, so neither the cache hit nor the failures asked
  // the helper.
  EXPECT_EQ(helper.Sent().size(), 1u);
  EXPECT_EQ(Temp_Names(), "");
}

// The multi-user server: sessions, and the ZIP download.
class Hall_Attachments : public Attachment_Routes {
 protected:
  Hall_Attachments() : Attachment_Routes(Server_T::S_WEB) {
    // The user must exist before the login below, which gives each test a session of its own.
    Start_Turnstile_Once();
    // The password travels percent-encoded: "pw%20one" stands for the "pw one" given to Add_User.
    const Handled h = server.Call("GET", "/api/trylogin",
                                  {{"X-Username", "listingtester"}, {"X-Password", "pw%20one"}});
    const std::string set = h.header("Set-Cookie");
    // Keeps the name=value pair before the first semicolon; the attributes after it are not sent
    // back in a Cookie header.
    session = set.substr(0, set.find(';'));
  }

  // The process's authentication thread on a database with the user
  // listingtester, started by the first test that needs it and kept until
  // the process ends (it cannot be started again once stopped).
  static void Start_Turnstile_Once() {
    // Static, so that the database directory outlives the single test, as the thread goes on using
    // it. It is declared before started, whose initialiser needs its path.
    static test::Authn_Dir authn;
    // The initialiser of a local static runs once in a process, so later fixtures pass over it.
    // The user is added last because Setup names the database to use. Add_User's output on stderr
    // is captured to keep it out of the test log.
    static const bool started = [] {
      turnstile::Start_Turnstile();
      turnstile::Setup(authn.path());
      test::Capture_Stderr([] { turnstile::Add_User(UBS("listingtester"), UBS("pw one")); });
      return true;
    }();
    (void)started;
  }

  Handled Get(const std::string& path) { return server.Call("GET", path, {{"Cookie", session}}); }
  // The names in the ZIP file of Response (unzip's own listing).
  std::vector<std::string> Zip_Names(const httplib::Response& response) {
    // Written to listing and not to temp, so that the checks of the temporary directory see only
    // what the server left there.
    const std::string file = listing.path() + "/sent.zip";
    // The unnamed stream closes at the end of this statement, so the file is complete before unzip
    // opens it.
    std::ofstream(file, std::ios::binary) << sent_body(response);
    test::Run_Spec unzip;
    unzip.program = "/usr/bin/unzip";
    unzip.arguments = {"-Z1", file};
    const test::Run_Result r = test::Run_Program(unzip);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    // Sorted, so the tests do not depend on the order in which zip stored the entries.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The ZIP work folders in the temporary directory.
  std::vector<std::string> Zip_Folders() const {
    std::vector<std::string> folders;
    for (const std::string& name : test::Names_In(temp.path())) {
      if (name.find("-zip-") != std::string::npos) folders.push_back(temp.path() + "/" + name);
    }
    return folders;
  }

  testing::Temp_Dir listing;
  std::string session;
};

TEST_F(Hall_Attachments, AZipHoldsOneFolderWithTheVisibleAttachments) {
  test::Add_With_Attachments(server.silo, {"0008", "Eight"},
                             {{"0001__a.txt", "a"}, {"0002__b; \"c\" d.txt", "b"}});
  const Handled h = Get("/zip/0008");
  ASSERT_EQ(h.response.status, 200) << h.console;
  EXPECT_EQ(h.header("Content-Type"), "application/octet-stream");
  const std::string disposition = h.header("Content-Disposition");
  // The six characters after 0008__ differ from one request to the next, so only the length is
  // compared, and ABCDEF just holds their place.
  ASSERT_EQ(disposition.size(), std::string(R"(attachment; filename="0008__ABCDEF.zip")").size());
  EXPECT_TRUE(disposition.starts_with(R"(attachment; filename="0008__)")) << disposition;
  EXPECT_EQ(Zip_Names(h.response), (std::vector<std::string>{"0008/", "0008/0008__0001__a.txt",
                                                             "0008/0008__0002__b; \"c\" d.txt"}));
  // The work folder holds the ZIP file only, until the server stops.
  const std::vector<std::string> folders = Zip_Folders();
  ASSERT_EQ(folders.size(), 1u);
  // The text up to and including the opening quote is 22 characters long, and 0008__ABCDEF.zip is
  // 16, so this cuts the file name out of the header.
  EXPECT_EQ(test::Names_In(folders[0]), std::vector<std::string>{disposition.substr(22, 16)});
  // Only the owner may enter the folder, which matters in a temporary directory that other users
  // may share.
  EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);

  // The file on the /file route of this server too; the ZIP leaves out
  // the hidden attachment.
  EXPECT_EQ(sent_body(Get("/file/0008/1").response), "a");
  test::Add_With_Attachments(server.silo, {"0008", "Eight"},
                             {{"0001__a.txt", "a", true}, {"0002__b; \"c\" d.txt", "b"}});
  EXPECT_EQ(Zip_Names(Get("/zip/0008").response),
            (std::vector<std::string>{"0008/", "0008/0008__0002__b; \"c\" d.txt"}));
  // Each request makes a work folder of its own, so the first one is still there beside the
  // second.
  EXPECT_EQ(Zip_Folders().size(), 2u);

  // Clearing the context is what ends the server here, and it takes the folders of both requests
  // with it.
  global_server::Clear_Server_Context();
  EXPECT_TRUE(Zip_Folders().empty());
}

TEST_F(Hall_Attachments, AFailedZipAnswers500AndLeavesNoFolder) {
  using Reply = rivazu_comms::Rivazu_Reply;
  struct Case {
    std::string name;
    std::string path;
    // What the fake link does when the server waits for zip: it may throw, as for a helper that is
    // gone, or return a reply. The rows with nullptr fail because of the ticket or the stored
    // name.
    std::function<Reply(const rivazu_comms::Rivazu_Message&)> helper;
    std::string console;
  };
  test::Add_With_Attachments(server.silo, {"0008", "Eight"}, {{"0001__a.txt", "a"}});
  // In the row "no zip file" the helper reports OK without having written anything, so the reply
  // alone is not taken as success; the file must be there as well.
  const std::vector<Case> cases = {
      {"helper gone", "/zip/0008",
       [](const rivazu_comms::Rivazu_Message&) -> Reply {
         throw Program_Error("Can't connect to the helper on port 1: refused (ERR808)");
       },
       "(ERR808)"},
      {"stopped at its limit", "/zip/0008", [](const auto&) { return Reply::FAILED; }, "(ERR638)"},
      {"no zip file", "/zip/0008", [](const auto&) { return Reply::OK; }, "(ERR637)"},
      {"damaged name", "/zip/0007", nullptr, "(ERR635)"},
      {"no such ticket", "/zip/0099", nullptr, ""},
      {"not readable", "/zip/0009", nullptr, "PERMISSION_DENIED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, so the reply of one case does not last into the next.
    helper.On_Send_Wait = c.helper;
    const Handled h = Get(c.path);
    EXPECT_EQ(h.response.status, 500);
    EXPECT_EQ(h.body(), "");
    EXPECT_NE(h.console.find("Ignoring exception during ZIP attachment handling (WRN433): "),
              std::string::npos)
        << h.console;
    EXPECT_NE(h.console.find(c.console), std::string::npos) << h.console;
    // Checked after every row, since a folder left by one failure would otherwise be blamed on a
    // later one.
    EXPECT_TRUE(Zip_Folders().empty());
  }
}

TEST_F(Hall_Attachments, ZipRequestsSweepOldZipFolders) {
  test::Add_With_Attachments(server.silo, {"0008", "Eight"}, {{"0001__a.txt", "a"}});
  const std::string prefix = platform::Temp_Prefix();
  // The prefix ends in a dash. The search starts one character before it and so finds the dash
  // ahead of the last part: a prefix ending in "-77-" is cut back to the dash before 77, and the
  // 12 below takes the place of that part.
  const std::string others = prefix.substr(0, prefix.rfind('-', prefix.size() - 2) + 1);
  const std::string old_one = others + "12-zip-ABCDEFGHJ";
  const std::string fresh = prefix + "zip-BCDEFGHJK";
  const std::string not_zip = others + "12-view-0001";
  // The three folders differ in one respect each from what may go: the first is an old ZIP folder
  // under another prefix, the second is too young, and the third is old but has another kind of
  // name.
  for (const std::string& folder : {old_one, fresh, not_zip}) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(folder + "/x.zip") << "x";
  }
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // The times are set after x.zip has been written, because creating a file in a folder renews the
  // folder's own time.
  fs::last_write_time(old_one, two_hours_ago);
  fs::last_write_time(not_zip, two_hours_ago);
  // The sweep is part of an ordinary ZIP request, which must itself succeed.
  ASSERT_EQ(Get("/zip/0008").response.status, 200);
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(not_zip));
}

TEST_F(Hall_Attachments, UploadsSayWhichServerAddedThemAndAttachIsNotServed) {
  // The CSRF token belongs to the session, so it is read from a context in which that session has
  // been checked. The POST requests below send it along with the cookie.
  const std::string csrf = [&] {
    auto ctx = server.silo.Context();
    EXPECT_TRUE(turnstile::Check_Session(*ctx, session.substr(17)));
    return std::string(ctx->CSRF_Token());
  }();
  const test::Header_List headers = {{"Cookie", session}, {"X-CSRF", csrf}};
  const Handled upload = server.Call(
      "POST", "/api/dropfile", headers,
      R"({"ticketnum": "0007", "user_filename": "dir/name.txt", "file_data": "data:;base64,eA=="})");
  EXPECT_EQ(JSON_Value::parse(upload.body())["result"], "uploaded") << upload.body();
  const Attachment added = test::Stored_Ticket(server.silo, "0007").ATTACHMENTS.back();
  // The comment names the server that took the upload: twhall here, twdesk on the personal server.
  EXPECT_EQ(added.COMMENT.str(), "Added via twhall");
  EXPECT_EQ(added.ORIGINAL_FILENAME, "name.txt");
  // Even with a session and a token the route is refused, and here the error stands in result, not
  // in msgs.
  EXPECT_EQ(JSON_Value::parse(
                server.Call("POST", "/api/attach", headers, R"({"number": "7"})").body())["result"],
            "error (ERR050)");
}

}  // namespace
}  // namespace tw
