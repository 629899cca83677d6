// End-to-end tests of the helper program twdesk_imp: the built program runs
// with stub desktop programs first on PATH and the real zip; the tests talk
// to it over TCP as the web servers do.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "support/background_program.hpp"
#include "support/helper_stubs.hpp"
#include "support/run_program.hpp"
#include "support/test_ports.hpp"
#include "web/server/rivazu_send.hpp"
#include "web/server/rivazu_send_wait.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using rivazu_comms::Rivazu_Command;
using rivazu_comms::Rivazu_Message;
using rivazu_comms::Rivazu_Reply;
using namespace std::chrono_literals;

// The key that the helper is started with and that Address gives by default. Tests also search the
// helper's output for this text to prove that it isn't printed.
const std::string k_key = "314159265358";

// Each test starts the built helper through Start, sends it messages with Send or Send_Wait, and
// judges the effect by the helper's output file and the log of the stubs. Since most effects
// happen in another process, a check right after Send needs Wait_Until or Sync before it.
class Twdesk_Imp_Test : public ::testing::Test {
 protected:
  // Starts twdesk_imp on a reserved port with the key in TW_HELPER_KEY (or as
  // argument 2 when By_Argument) and waits until it listens.
  void Start(const std::vector<std::string>& extra_environment = {}, bool by_argument = false) {
    // A new port for each start. When a test calls Start again, the new helper is created before
    // the old one is destroyed, so the two must not share a port.
    ports_ = test::Reserve_Port();
    port_ = ports_.Port();
    std::vector<std::string> environment =
        test::With_Path(test::Clean_Environment(home_.path(), "tester"), stubs_.Path());
    if (!by_argument) environment.push_back("TW_HELPER_KEY=" + k_key);
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    // The port is passed with a space in front, as in " 7146", so each start also checks that the
    // helper accepts that form.
    std::vector<std::string> args = {test::Program_Path("twdesk_imp"), " " + std::to_string(port_)};
    if (by_argument) args.push_back(k_key);
    // The reservation has to be given up before the helper is started, or the helper couldn't
    // listen on the port.
    ports_.Release_For_Server();
    helper_ = std::make_unique<test::Background_Program>(args, Out_File(), "", environment);
    const std::string listening = "INFO Rivazu listening on port  " + std::to_string(port_) + "\n";
    // Connecting before the helper listens would be refused, so no message may be sent until this
    // line has appeared.
    ASSERT_TRUE(test::Wait_Until([&] { return Output().find(listening) != std::string::npos; }))
        << Output();
  }

  helper_connection::Helper_Address Address(const std::string& key = k_key) const {
    return {port_, key};
  }
  // Tells nothing of the outcome: the caller has to poll the stubs' log or call Sync before
  // checking what the message did.
  void Send(const Rivazu_Message& m) { rivazu_send::Rivazu_Send_To(Address(), m); }
  // The 30 s are an upper bound for a helper that hangs; the reply is returned as soon as it
  // comes.
  Rivazu_Reply Send_Wait(const Rivazu_Message& m) {
    return rivazu_send_wait::Rivazu_Send_Wait_To(Address(), m, 30s);
  }
  // Returns once every message sent before has been handled: the helper
  // takes one connection at a time, in order.
  void Sync() {
    // All the paths are left empty, as the reply is what matters. With the stubs installed this
    // still runs tw_squish once, so tests that count those calls must include it, and a test needs
    // a tw_squish that succeeds to get OK here.
    Rivazu_Message squish;
    squish.Kind = Rivazu_Command::SQUISH_ATTACHMENT;
    ASSERT_EQ(Send_Wait(squish), Rivazu_Reply::OK);
  }
  std::string Out_File() const { return work_.path() + "/helper.out"; }
  // Reads the whole file again each time, so it holds everything printed so far and can be polled.
  std::string Output() const { return test::Read_File(Out_File()); }
  std::vector<test::Stub_Call> Calls_Of(const std::string& program) const {
    std::vector<test::Stub_Call> calls;
    for (const test::Stub_Call& call : stubs_.Calls()) {
      if (call.program == program) calls.push_back(call);
    }
    return calls;
  }

  test::Helper_Stubs stubs_;
  testing::Temp_Dir home_;
  testing::Temp_Dir work_;
  test::Port_Reservation ports_;
  int port_ = 0;
  // Declared last and so destroyed first, while the stubs, the folders and the output file it uses
  // are still there.
  std::unique_ptr<test::Background_Program> helper_;
};

// Leaves Token unset, because the send functions take the key from the address. A test that
// encodes the message itself has to fill it in.
Rivazu_Message Browser(const std::string& url) {
  Rivazu_Message m;
  m.Kind = Rivazu_Command::OPEN_WEB_BROWSER;
  m.URL = url;
  return m;
}

TEST_F(Twdesk_Imp_Test, OpensTheBrowserOnTheUrlWithoutPassingTheKeyOn) {
  stubs_.Add_All();
  Start();
  // The space, quotes, semicolon and $HOME would each be changed or split by a shell. Arriving as
  // one unchanged argument shows that the URL reaches the browser without passing through one.
  const std::string url = "http://127.0.0.1:7046/startcookie/a b'c;$HOME\"d";
  Send(Browser(url));
  ASSERT_TRUE(test::Wait_Until([&] { return Calls_Of("xdg-open").size() == 1; }));
  const test::Stub_Call call = Calls_Of("xdg-open").at(0);
  EXPECT_EQ(call.arguments, std::vector<std::string>{url});
  EXPECT_FALSE(call.key_seen);
  EXPECT_NE(Output().find("INFO Rivazu received “open web browser” request\n"), std::string::npos);
  EXPECT_EQ(Output().find(k_key), std::string::npos);
}

TEST_F(Twdesk_Imp_Test, WrongKeyIsDroppedWithoutActionOrReply) {
  stubs_.Add_All();
  Start();
  // As long as the right key and made of digits too, so it can't be refused for its form alone.
  const std::string wrong = "271828182845";
  rivazu_send::Rivazu_Send_To(Address(wrong), Browser("http://x/"));
  Rivazu_Message zip;
  // This kind normally gets a reply, so a silent drop can be seen by the sender as the connection
  // closing early. The browser message before it has no reply to miss.
  zip.Kind = Rivazu_Command::MAKE_ZIP;
  zip.Zip_Work_Dir = work_.path();
  zip.Zip_Source = ".";
  zip.Zip_Target = "never.zip";
  try {
    rivazu_send_wait::Rivazu_Send_Wait_To(Address(wrong), zip, 30s);
    ADD_FAILURE() << "a reply came";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "The helper closed the connection before replying (ERR810)");
  }
  // Sent with the right key, it shows that the helper still serves after two refusals and makes
  // the checks for absent effects below meaningful.
  Sync();
  EXPECT_TRUE(Calls_Of("xdg-open").empty());
  EXPECT_FALSE(fs::exists(work_.path() + "/never.zip"));
  const std::string out = Output();
  std::size_t mismatches = 0;
  // Counts the reports by searching on from one character past the last hit. Two are expected, one
  // for each message with the wrong key.
  for (std::size_t at = out.find("Rivazu received Wrong token!"); at != std::string::npos;
       at = out.find("Rivazu received Wrong token!", at + 1)) {
    ++mismatches;
  }
  EXPECT_EQ(mismatches, 2u);
  EXPECT_EQ(out.find(wrong), std::string::npos);
  EXPECT_EQ(out.find(k_key), std::string::npos);
}

TEST_F(Twdesk_Imp_Test, MakeZipPacksAFolderWhoseNameHoldsAwkwardCharacters) {
  Start();
  struct Case {
    std::string source;
    std::string target;
  };
  // The first pair would break up or run a command in a shell. The second looks like options to
  // zip, so the names must be passed in a way that zip reads as file names.
  const std::vector<Case> cases = {
      {"a b'c;d$e", "out; rm -rf x.zip"},
      {"-r", "-T.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    fs::create_directories(work_.path() + "/" + c.source + "/sub");
    std::ofstream(work_.path() + "/" + c.source + "/one.txt") << "one";
    std::ofstream(work_.path() + "/" + c.source + "/sub/two.txt") << "two";
    Rivazu_Message zip;
    zip.Kind = Rivazu_Command::MAKE_ZIP;
    zip.Zip_Work_Dir = work_.path();
    zip.Zip_Source = c.source;
    zip.Zip_Target = c.target;
    EXPECT_EQ(Send_Wait(zip), Rivazu_Reply::OK);
    test::Run_Spec unzip;
    unzip.program = "/usr/bin/unzip";
    // The full path starts with a slash, so unzip doesn't take a target such as -T.zip for an
    // option.
    unzip.arguments = {"-l", work_.path() + "/" + c.target};
    unzip.environment = test::Clean_Environment(home_.path(), "tester");
    const test::Run_Result listing = test::Run_Program(unzip);
    EXPECT_EQ(listing.exit_status, 0) << listing.out << listing.err;
    // The archive lists the files under the source folder's own name, not under the full path of
    // the work directory.
    EXPECT_NE(listing.out.find(c.source + "/one.txt"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find(c.source + "/sub/two.txt"), std::string::npos) << listing.out;
    EXPECT_NE(Output().find("INFO Rivazu received “make zip” request for directory " + c.source +
                            ", target zipfile " + c.target + "\n"),
              std::string::npos);
  }
}

TEST_F(Twdesk_Imp_Test, MakeZipIsAnsweredOkWhenZipCannotDoItsWork) {
  Start();
  Rivazu_Message zip;
  zip.Kind = Rivazu_Command::MAKE_ZIP;
  zip.Zip_Work_Dir = work_.path();
  zip.Zip_Source = "missing";
  zip.Zip_Target = "missing.zip";
  // OK means that the request was carried out, not that an archive exists. A caller that needs the
  // archive has to look for the file itself.
  EXPECT_EQ(Send_Wait(zip), Rivazu_Reply::OK);
  EXPECT_FALSE(fs::exists(work_.path() + "/missing.zip"));
  // No zip runs outside a work directory that is not there, and the
  // console says which.
  std::ofstream(work_.path() + "/a file") << "x";
  // One work directory is absent and the other is an ordinary file. The sender gets OK for both,
  // so the reason can be told apart only in the helper's output.
  for (const auto& [folder, reason] : std::vector<std::pair<std::string, std::string>>{
           {"no such folder", "it is missing"}, {"a file", "it is not a folder"}}) {
    SCOPED_TRACE(folder);
    zip.Zip_Work_Dir = work_.path() + "/" + folder;
    EXPECT_EQ(Send_Wait(zip), Rivazu_Reply::OK);
    EXPECT_NE(Output().find("Rivazu can't make a ZIP file in the work folder “" + zip.Zip_Work_Dir +
                            "”: " + reason + " (ERR609)\n"),
              std::string::npos)
        << Output();
  }
  EXPECT_EQ(Output().find("(ERR823)"), std::string::npos) << Output();
}

TEST_F(Twdesk_Imp_Test, AWaitingRequestWhoseSenderHasGoneIsDropped) {
  stubs_.Add_All();
  // The first preview holds the helper until the test lets it go.
  const std::string go = work_.path() + "/go";
  // The script loops until the file "go" appears, which keeps the helper busy for as long as the
  // test needs without relying on a fixed delay.
  stubs_.Add("tw_squish", "while [ ! -e '" + go + "' ]; do sleep 0.05; done");
  Start();
  Rivazu_Message first;
  first.Kind = Rivazu_Command::SQUISH_ATTACHMENT;
  first.Squish_Source = "first";
  // Runs on another thread because this reply comes only after "go" is created, which the main
  // thread does further down. The message is captured by reference and has to live until
  // reply.get().
  std::future<Rivazu_Reply> reply =
      std::async(std::launch::async, [&] { return Send_Wait(first); });
  // Once the script's call is logged, the helper is surely busy with the first message, and
  // whatever is sent next has to queue.
  ASSERT_TRUE(test::Wait_Until([&] { return Calls_Of("tw_squish").size() == 1; }));

  // Two requests queue behind it, and their senders give up.
  Rivazu_Message zip;
  zip.Kind = Rivazu_Command::MAKE_ZIP;
  zip.Zip_Work_Dir = work_.path();
  zip.Zip_Source = ".";
  zip.Zip_Target = "late.zip";
  Rivazu_Message squish;
  squish.Kind = Rivazu_Command::SQUISH_ATTACHMENT;
  squish.Squish_Source = "late";
  // One millisecond is too short for a helper that is held up, so both sends give up and close
  // while their messages still wait to be taken.
  for (const Rivazu_Message& m : {zip, squish}) {
    EXPECT_THROW(rivazu_send_wait::Rivazu_Send_Wait_To(Address(), m, 1ms), Program_Error);
  }
  std::ofstream(go) << "";
  EXPECT_EQ(reply.get(), Rivazu_Reply::OK);
  // The helper takes connections in order, so a reply to this later request means that both
  // abandoned ones have been dealt with.
  Sync();
  const std::vector<test::Stub_Call> calls = Calls_Of("tw_squish");
  ASSERT_EQ(calls.size(), 2u);  // the first and Sync's
  // The empty source is that of Sync; a preview made for the abandoned request would show "late"
  // here.
  EXPECT_EQ(calls[1].arguments.at(0), "");
  EXPECT_FALSE(fs::exists(work_.path() + "/late.zip"));
  EXPECT_NE(Output().find("INFO Rivazu dropped the “make zip” request: its sender has gone\n"),
            std::string::npos)
      << Output();
  EXPECT_NE(
      Output().find("INFO Rivazu dropped the “squish attachment” request: its sender has gone\n"),
      std::string::npos);
}

TEST_F(Twdesk_Imp_Test, PreviewScriptGetsItsFourArgumentsUnchanged) {
  stubs_.Add_All();
  Start();
  Rivazu_Message squish;
  squish.Kind = Rivazu_Command::SQUISH_ATTACHMENT;
  // The quotes, the semicolon and $(date) would be acted on by a shell; the script must get them
  // as plain text.
  squish.Squish_Source = "/silo/data/attachments/N1/it's a \"file\"; $(date).pdf";
  squish.Squish_Metadata_File = "/tmp/amd-X Y";
  squish.Squish_Content_File = "/tmp/act-;ls";
  // An empty path must still arrive as a fourth, empty argument. Were it left out, the script
  // would see three.
  squish.Squish_Date_File = "";
  EXPECT_EQ(Send_Wait(squish), Rivazu_Reply::OK);
  const std::vector<test::Stub_Call> calls = Calls_Of("tw_squish");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{squish.Squish_Source, squish.Squish_Metadata_File,
                                      squish.Squish_Content_File, squish.Squish_Date_File}));
  EXPECT_FALSE(calls[0].key_seen);
  EXPECT_NE(Output().find("VRB  Rivazu received “squish attachment” request\n"), std::string::npos);
}

TEST_F(Twdesk_Imp_Test, ProgramPastItsTimeLimitIsKilledAndAnsweredFailed) {
  stubs_.Add_All();
  // The stub leaves a grandchild that must go with it.
  stubs_.Add("tw_squish", "/bin/sleep 300 &\necho $! > '" + work_.path() + "/sleeper'\nwait");
  Start({"TW_HELPER_TIME_LIMIT=1"});
  Rivazu_Message squish;
  squish.Kind = Rivazu_Command::SQUISH_ATTACHMENT;
  squish.Squish_Source = "/slow";
  // A program stopped by the limit is answered FAILED, unlike a zip that couldn't do its work,
  // which still gets OK.
  EXPECT_EQ(Send_Wait(squish), Rivazu_Reply::FAILED);
  EXPECT_NE(Output().find("Rivazu stopped “tw_squish” after its time limit of 1 s (WRN824)"),
            std::string::npos)
      << Output();
  // The script wrote this id before it began to wait. The process would sleep for 300 s by itself,
  // so its early end means that the helper stopped the script's children along with it.
  const pid_t sleeper = std::stoi(test::Read_File(work_.path() + "/sleeper"));
  EXPECT_TRUE(test::Wait_Until([&] { return test::Process_Ended(sleeper); }));
  // The helper goes on serving.
  Send(Browser("http://after/"));
  EXPECT_TRUE(test::Wait_Until([&] { return Calls_Of("xdg-open").size() == 1; }));
}

TEST_F(Twdesk_Imp_Test, BrowsersThatEndAreReaped) {
  stubs_.Add_All();
  Start();
  // Nothing waits between the sends, so several browsers may be running or ending at the same
  // time.
  for (int i = 0; i < 10; ++i) Send(Browser("http://open/" + std::to_string(i)));
  ASSERT_TRUE(test::Wait_Until([&] { return Calls_Of("xdg-open").size() == 10; }));
  // An ended child stays a zombie until its parent collects it, so the count falls to 0 only if
  // the helper does so for all ten. It is polled because that may happen a little after the stubs
  // have logged their calls.
  EXPECT_TRUE(test::Wait_Until([&] { return test::Zombie_Children(helper_->Pid()) == 0; }))
      << test::Zombie_Children(helper_->Pid()) << " zombies";
}

TEST_F(Twdesk_Imp_Test, FileBrowserIsNautilusElseThunar) {
  struct Case {
    std::vector<std::string> installed;
    std::string started;  // empty: none found
  };
  const std::vector<Case> cases = {
      {{"nautilus", "thunar"}, "nautilus"},
      {{"thunar"}, "thunar"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.started);
    // Stubs and log carry over from the case before, so both browsers are removed and the log
    // emptied; otherwise an earlier nautilus would be found again and the total below would be
    // wrong.
    stubs_.Remove("nautilus");
    stubs_.Remove("thunar");
    stubs_.Clear_Log();
    // Not part of what is tested, but Sync needs this program to get its OK.
    stubs_.Add("tw_squish");
    for (const std::string& name : c.installed) stubs_.Add(name);
    Start();
    Rivazu_Message open;
    open.Kind = Rivazu_Command::OPEN_FILE_BROWSER;
    open.Directory = "/tmp/tidewell-tester-1-add-N1";
    Send(open);
    // Makes sure that the request has been handled before the output is read. In the case without
    // a browser there is no stub call to wait for.
    Sync();
    if (c.started.empty()) {
      EXPECT_NE(Output().find("Rivazu received an exception “PROGRAM_ERROR: Can't find a suitable "
                              "file browser to run! (ERR074)\n” while processing a connection."),
                std::string::npos)
          << Output();
      continue;
    }
    // Sync shows that the browser was started, not that its stub has already written to the log,
    // so this is still polled.
    ASSERT_TRUE(test::Wait_Until([&] { return Calls_Of(c.started).size() == 1; }));
    EXPECT_EQ(Calls_Of(c.started)[0].arguments, std::vector<std::string>{open.Directory});
    EXPECT_EQ(stubs_.Calls().size(), 2u);  // the browser and Sync's tw_squish
  }
}

// A raw connection to the helper.
class Raw_Connection {
 public:
  // Connects over loopback and throws if that fails. It lets a test send broken bytes that the
  // regular send functions wouldn't produce.
  explicit Raw_Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~Raw_Connection() { ::close(fd_); }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Ends just the sending side, so the helper sees the end of the data while anything it sends
  // back can still be read.
  void Shut_Write() { ::shutdown(fd_, SHUT_WR); }
  // What the helper sends before it closes the connection.
  std::string Read_Rest() {
    // Reads until the helper closes the connection or an error occurs, and blocks until then. It
    // thereby also waits for the helper to finish with the message.
    std::string data;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
      data.append(buffer, static_cast<std::size_t>(n));
    return data;
  }

 private:
  int fd_ = -1;
};

TEST_F(Twdesk_Imp_Test, InvalidMessagesAreReportedAndTheNextOneIsServed) {
  stubs_.Add_All();
  Start();
  Rivazu_Message valid = Browser("http://x/");
  valid.Token = k_key;
  const std::string wire = rivazu_comms::Encode(valid);
  // Keeps the kind byte, the 8 bytes after it and the 12 characters of the key: 21 bytes that are
  // valid so far, so that the refusal is about the next text and not about the key.
  std::string oversized = wire.substr(0, 1 + 8 + k_key.size());
  // Two 32-bit numbers, lowest byte first: a first index of 1 and a last index of 1 + 65536 =
  // 65537. That announces 65537 bytes, one over the limit. The length 8 is given because the zero
  // bytes would otherwise end the string. No text follows, so the helper has to refuse on the
  // announced size.
  oversized += std::string("\x01\0\0\0\x01\0\x01\0", 8);  // last index 65537
  struct Case {
    const char* what;
    std::string bytes;  // then the sender stops writing (nothing: stays silent)
    bool close_write;
    std::string reported;
  };
  // Where close_write is false the sender stays connected, so the helper has to end the connection
  // itself: at once for the bad kind and size, and after a second without data for the silent one.
  const std::vector<Case> cases = {
      {"kind 5", std::string(1, '\x05') + wire.substr(1), false,
       "CONSTRAINT_ERROR: Unknown helper message kind 5 (ERR800)"},
      {"oversized", oversized, false,
       "CONSTRAINT_ERROR: Helper message text of 65537 bytes is longer than 65536 bytes (ERR801)"},
      {"truncated", wire.substr(0, wire.size() - 3), true,
       "PROGRAM_ERROR: Connection ended before the whole message arrived (ERR821)"},
      {"silent", "", false, "PROGRAM_ERROR: No data from the connection within 1 s (ERR822)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raw_Connection connection(port_);
    if (!c.bytes.empty()) connection.Write(c.bytes);
    if (c.close_write) connection.Shut_Write();
    EXPECT_EQ(connection.Read_Rest(), "");  // closed without a reply
    EXPECT_NE(Output().find("Rivazu received an exception “" + c.reported +
                            "\n” while processing a connection."),
              std::string::npos)
        << Output();
  }
  // Even the truncated message, which lacks just its last three bytes, must not have started a
  // browser.
  EXPECT_TRUE(Calls_Of("xdg-open").empty());
  Send(Browser("http://next/"));
  EXPECT_TRUE(test::Wait_Until([&] { return Calls_Of("xdg-open").size() == 1; }));
}

TEST_F(Twdesk_Imp_Test, DieNowWithTheRightKeyStopsTheHelper) {
  Start({}, true);  // the key given by hand as argument 2
  // No kind is set, as "die now" is the one a new message starts with.
  Rivazu_Message die;
  // Sent first with a wrong key: the helper must report and ignore it, and stop only on the second
  // message.
  rivazu_send::Rivazu_Send_To(Address("000000000000"), die);
  Send(die);
  EXPECT_EQ(helper_->Finish(30s), 0);
  const std::string out = Output();
  EXPECT_NE(out.find("Rivazu received Wrong token!"), std::string::npos);
  EXPECT_NE(out.find("INFO Rivazu received “die now” instruction\nINFO Rivazu stopped.\n"),
            std::string::npos)
      << out;
}

TEST_F(Twdesk_Imp_Test, BadStartsEndAtOnceWithAnErrorAndFailureStatus) {
  test::Port_Reservation busy_ports = test::Reserve_Port();
  const int busy_port = busy_ports.Port();
  // The reservation is used to find a free port and then given up, so that the test's own socket
  // can take it. That socket stays open until all cases have run, which makes the last one fail as
  // in use.
  busy_ports.Release_For_Server();
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(busy_port));
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string error;
  };
  const std::string key = "TW_HELPER_KEY=" + k_key;
  // An empty TW_HELPER_KEY counts as no key, 65536 is one past the highest port, and a time limit
  // of 0 is refused instead of meaning no limit. In the first case the key is given, so the
  // missing port is what brings up the usage text.
  const std::vector<Case> cases = {
      {{},
       {key},
       "CONSTRAINT_ERROR: Usage: twdesk_imp PORT [KEY] (the key may be given in "
       "TW_HELPER_KEY instead) (ERR816)\n"},
      {{" 7146"},
       {},
       "PROGRAM_ERROR: No helper key: give it as the second argument or in "
       "TW_HELPER_KEY (ERR818)\n"},
      {{"7146"},
       {"TW_HELPER_KEY="},
       "PROGRAM_ERROR: No helper key: give it as the second "
       "argument or in TW_HELPER_KEY (ERR818)\n"},
      {{"x7146", "k"},
       {},
       "CONSTRAINT_ERROR: Invalid port “x7146”: it must be a whole number "
       "from 0 to 65535 (ERR817)\n"},
      {{"65536"},
       {key},
       "CONSTRAINT_ERROR: Invalid port “65536”: it must be a whole number "
       "from 0 to 65535 (ERR817)\n"},
      {{"7146"},
       {key, "TW_HELPER_TIME_LIMIT=0"},
       "CONSTRAINT_ERROR: Invalid TW_HELPER_TIME_LIMIT “0” (ERR825)\n"},
      {{" " + std::to_string(busy_port)},
       {key},
       "PROGRAM_ERROR: Rivazu can't listen on port " + std::to_string(busy_port) +
           ": Address already in use (ERR820)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    test::Run_Spec spec;
    spec.program = test::Program_Path("twdesk_imp");
    spec.arguments = c.arguments;
    spec.environment = test::Clean_Environment(home_.path(), "tester", c.environment);
    // Should a bad start be accepted after all, the helper would listen without end; this limit
    // keeps the test from hanging.
    spec.time_limit_seconds = 30;
    const test::Run_Result result = test::Run_Program(spec);
    EXPECT_EQ(result.exit_status, 1);
    // Compared as a whole, so any further line on the error output fails the case too; nothing may
    // go to the standard output.
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
  ::close(busy);
}

}  // namespace
}  // namespace tw
