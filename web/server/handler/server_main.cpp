/*
 * Runs a web server from its command line to its exit status, with a constant Profile supplying
 * what differs between the two kinds. web_server_main creates the server context, then lets a
 * Web_Server go through Start and Run; an exception from either goes to Report_Failure, which
 * stops whatever had been started. Run polls keys, timers, the block file and signals on the main
 * thread, while requests are served by the HTTP server's workers. Nearly everything here reaches
 * shared state through the server context, so that context has to exist before the Web_Server and
 * outlast it.
 */
#include "web/server/handler/server_main.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "authn/turnstile.hpp"
#include "core/build.hpp"
#include "core/common.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "core/rng.hpp"
#include "core/time_format.hpp"
#include "core/user_config.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/reader_share.hpp"
#include "silo/silo_meta.hpp"
#include "web/api/answer_budget.hpp"
#include "web/server/global_server.hpp"
#include "web/server/handler/console_keys.hpp"
#include "web/server/handler/http_front.hpp"
#include "web/server/handler/http_server.hpp"
#include "web/server/handler/request_state.hpp"
#include "web/server/heap_release.hpp"
#include "web/server/rivazu_send.hpp"
#include "web/server/signals.hpp"
#include "web/server/spawner.hpp"

namespace tw::server_main {

namespace {

using Clock = std::chrono::system_clock;  // advances through a suspend
using global_server::Server_T;
using namespace std::chrono_literals;

constexpr int k_default_port = 7046;
constexpr auto k_status_period = 300s;
constexpr auto k_reload_period = 1211s;
// The block file is looked for once more than the shortest period and more than
// k_block_check_passes passes have gone by, or once the longest period has, whatever the pass
// count.
constexpr auto k_block_check_shortest = 30s;
constexpr auto k_block_check_longest = 300s;
constexpr int k_block_check_passes = 14;
constexpr const char* k_block_file = "block_twdesk";

// What a server kind fixes about its main procedure.
struct Profile {
  // Kind also selects the way of admission and the keys that work, through Web_Server::Desk.
  Server_T Kind;
  const char* Name;  // in the silo log and the failure lines
  int Workers;
  std::string_view Host;    // empty: every interface
  bool Optional_Arguments;  // nothing (the default port and active silo) or two
  const char* Arguments_Error;
  const char* No_Silo_Error;
  const char* Upload_Line_End;
  const char* Help;
};

constexpr Profile k_desk = {Server_T::S_UWS,
                            "TWDESK",
                            15,
                            request_handler::Loopback_Host,
                            true,
                            "Don't know how to handle these command line arguments.",
                            "Current silo isn't set (ERR202)",
                            "",
                            "Server controls\n"
                            "o — open web browser\n"
                            "p — display PIN\n"
                            "s — reload silo metadata (for updated tags, ACLs, etc.)\n"
                            "c — revisit cache data (push pending writes and re-read)\n"
                            "q — stop server (quit)"};

// twhall listens on every interface, IPv6 and IPv4: it is meant to sit
// behind a reverse proxy, and admits requests by the gate header and
// sessions.
constexpr Profile k_hall = {
    Server_T::S_WEB,
    "TWHall",
    25,
    "",
    false,
    "Don't know how to handle these command line arguments (or the lack thereof).",
    "Current silo isn't set (ERR429)",
    "…",
    "Server controls\n"
    "i — display server info\n"
    "s — reload silo metadata (for updated tags, ACLs, etc.)\n"
    "c — revisit cache data (push pending writes and re-read)\n"
    "q — stop server (quit)"};

Server_Context_R& server() { return global_server::Get_Server_Context(); }

void say(Message_Level level, const UBS& text) { server().Message(level, text); }

UBS without_line_end(UBS text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The port argument: a whole decimal number, optionally negative (which
// Set_Port refuses).
int port_argument(std::string_view text) {
  // Only a leading minus is skipped, so "-" alone leaves no digits and is refused, as is "+80".
  const std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
  // Nine digits at most keep the value within a 32-bit int: 999999999 is below 2147483647, so stoi
  // below cannot overflow.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    throw Constraint_Error("Port " + Quoted(text) + " is not a whole number (ERR932)");
  }
  return std::stoi(std::string(text));
}

// Six decimal digits from the secure generator: every value, leading zeros
// included, about equally likely.
UBS make_pin() {
  std::uint64_t draw = 0;
  rng::Secure_Random_Bytes(&draw, sizeof draw);
  // The remainder lies between 0 and 999999; a remainder of 42 becomes "000042".
  return misc::Pad(std::to_string(draw % 1000000), 6, true, '0');
}

bool block_file_present() {
  std::error_code ec;
  // The form with an error code does not throw: a look that fails counts as no block file, and the
  // server goes on.
  return std::filesystem::exists(paths::Meta_Path(server().Silo_Root, k_block_file), ec);
}

// Stops the server's search cache, when it has one, and waits for its
// threads: the writeback thread ends after its final writeback.
void stop_cache() {
  // Empty when the start failed before the cache was made; Report_Failure comes here in that case
  // too.
  const Search_Cache_Handle cache = server().Search_Cache;
  if (!cache) return;
  cache->Stop_Cache_Tasks();
  cache->Join_Cache_Tasks();
}

// Has no test for an empty handle: call it only after Start has made the cache, as Key and Signal
// do, which run from the loop.
search_cache::Cache_T& cache() { return *server().Search_Cache; }

// One run of a server. Start must have returned true before Run is called; Report_Failure may
// follow a failure at any point of either.
class Web_Server {
 public:
  explicit Web_Server(const Profile& profile) : profile_(profile) {}

  // The start; false when the block file ends it before anything started.
  bool Start(int argc, const char* const* argv);
  // The loop and the stop sequence.
  void Run();
  // The exception path.
  void Report_Failure(const std::exception_ptr& failure);

 private:
  bool Desk() const { return profile_.Kind == Server_T::S_UWS; }
  void Read_Arguments(int argc, const char* const* argv);
  void Start_Admission();
  void Open_Browser();
  void Key(char key);
  // True when the signal stops the server.
  bool Signal(signals::Signal_Kind kind);
  void Stop_Sequence();
  void Stop_Authentication();

  // A reference, so the profile must outlive the server; both profiles are constants at namespace
  // scope.
  const Profile& profile_;
  int port_ = k_default_port;
  UBS pin_;
  // Set once the authentication thread has been started, so that the stop leaves a thread that
  // never ran alone.
  bool turnstile_started_ = false;
  Clock::time_point next_status_;
  Clock::time_point next_reload_;
  Clock::time_point last_block_check_;
  // Passes of the loop since the block file was last looked for.
  int passes_ = 0;
  bool stop_ = false;
  http_server::HTTP_Server http_;
  // Filled by Run and emptied at the end of the stop sequence; after a failure it goes with the
  // object.
  std::optional<console_keys::Key_Reader> keys_;
};

void Web_Server::Read_Arguments(int argc, const char* const* argv) {
  // argc counts the program name, so 3 means a port and a silo, and 1 means no arguments.
  if (argc == 3) {
    port_ = port_argument(argv[1]);
    server().Attachment_Staging.Set_Preferred_Silo(argv[2]);
  } else if (argc != 1 || !profile_.Optional_Arguments) {
    throw Constraint_Error(profile_.Arguments_Error);
  }
  // Also done for the default port, so the rest of the program finds the port in one place.
  global_server::Set_Port(port_);
}

// How browsers are admitted: twdesk's PIN, twhall's authentication thread
// on the silo's meta/authn.db.
void Web_Server::Start_Admission() {
  if (Desk()) {
    pin_ = make_pin();
    global_server::Set_PIN(pin_);
    say(Message_Level::RESPONSE, "PIN is " + pin_);
    // The port is part of the name, as in "tidewell_7046_pin". Browsers do not keep cookies apart
    // by port, so two servers on one host would otherwise overwrite each other's PIN cookie.
    global_server::Set_PIN_Cookie_Name("tidewell_" + std::to_string(port_) + "_pin");
    return;
  }
  turnstile::Start_Turnstile();
  // Set before Setup, which can fail: Report_Failure then still stops the thread just started.
  turnstile_started_ = true;
  turnstile::Setup(paths::Meta_Dir(server().Silo_Root));
  if constexpr (build::Development_Options) {
    say(Message_Level::INFORMATION,
        "Development options are set that shouldn't be used in a production build!");
  }
}

// The order matters: arguments and user configuration settle the silo, the block file is looked
// for before anything is started, and the HTTP server comes after all that its requests use. A
// failure leaves as an exception and is handled by web_server_main.
bool Web_Server::Start(int argc, const char* const* argv) {
  Read_Arguments(argc, argv);
  if (server().Attachment_Staging.Preferred_Silo_Set()) {
    server().Silo_Root = server().Attachment_Staging.Get_Preferred_Silo();
    server().Silo_Set = true;
  }
  user_config::Load_User_Config_Into_Context(server());
  const Clock::time_point start = Clock::now();
  next_status_ = start + k_status_period;
  next_reload_ = start + k_reload_period;
  common::Print_Banner();
  // Tested only after the user configuration is loaded, because without arguments the silo comes
  // from there.
  if (!server().Silo_Set) throw Program_Error(profile_.No_Silo_Error);
  // Returning false skips Run and its stop sequence, which is right here because no helper, cache
  // or thread has been started; the exit status stays 0.
  if (block_file_present()) {
    say(Message_Level::WARNING, "Server stopping due to maintenance block file…");
    return false;
  }
  last_block_check_ = Clock::now();
  spawner::Start_Spawner(port_);
  logger::Write(server(), std::string(profile_.Name) + " starting");
  // The server's one search cache, for its whole life; every request's
  // context takes the server context's handle.
  server().Search_Cache = std::make_shared<search_cache::Cache_T>();
  cache().Set_Cache_Enabled();
  cache().Enable_Cache(server());
  Start_Admission();
  signals::Install_Signal_Handlers();
  // Has to come before the settings below, which are taken from the configuration in the server
  // context.
  silo_meta::Read(server());
  const Silo_Config& config = server().Config;
  heap_release::Start_Releasing();
  http_server::Settings settings;
  settings.Host = std::string(profile_.Host);
  settings.Port = port_;
  settings.Workers = profile_.Workers;
  // The configuration reader holds the sizes positive.
  settings.Upload_Limit = static_cast<std::size_t>(config.max_upload_size);
  // From MiB to bytes: 64 becomes 67108864. The cast comes first so that the shift is done in 64
  // bits.
  settings.Arriving_Bodies = static_cast<std::uint64_t>(config.max_arriving_bodies_mib) << 20;
  settings.Temp_Folder = platform::Temp_Dir();
  web_api::answer_budget::Set_Most(static_cast<std::uint64_t>(config.max_streamed_answers_mib)
                                   << 20);
  // Requests can arrive from here on, so the cache, admission, metadata and answer budget are all
  // set up above.
  http_.Start(settings);
  say(Message_Level::INFORMATION, "Server running on port " + std::to_string(port_) + "…");
  // A body that the arriving bodies' bound cannot hold is refused however
  // long it waits: said once, at start, where the settings allow one.
  const std::uint64_t room = http_front::Senders_Room(settings.Arriving_Bodies);
  if (room < settings.Upload_Limit) {
    // The advice is the upload limit times 8/7, in whole MiB, plus one: a limit of 7340032 bytes
    // (7 MiB) gives 8388608, which is 8 MiB, so the text says 9.
    say(Message_Level::WARNING,
        "max_arriving_bodies_mib (" + std::to_string(config.max_arriving_bodies_mib) +
            ") leaves room for request bodies of " + std::to_string(room) +
            " bytes, less than max_upload_size (" + std::to_string(config.max_upload_size) +
            "): longer bodies are refused (413); raise max_arriving_bodies_mib to at least " +
            std::to_string((settings.Upload_Limit * 8 / 7 >> 20) + 1) + " (WRN668)");
  }
  say(Message_Level::VERBOSE,
      "Max upload size is  " + std::to_string(config.max_upload_size) + profile_.Upload_Line_End);
  say(Message_Level::VERBOSE,
      "Max squish attachments cache is  " + std::to_string(config.max_squish_attachments_cache));
  say(Message_Level::VERBOSE, "Server running, " + common::Version_Build());
  // Comes last, when the server has been started and the PIN in the address is already set.
  if (Desk()) Open_Browser();
  return true;
}

void Web_Server::Open_Browser() {
  rivazu_comms::Rivazu_Message message;
  message.Kind = rivazu_comms::Rivazu_Command::OPEN_WEB_BROWSER;
  message.URL = "http://" + std::string(request_handler::Loopback_Host) + ":" +
                std::to_string(port_) + "/startcookie/" + pin_;
  // Hands the address to the helper started by Start_Spawner; this process opens no browser
  // itself.
  rivazu_send::Rivazu_Send(message);
}

// A case that returns has dealt with the key; one that breaks falls through to the help text. That
// is how "o" and "p" show the help on a server that has no PIN.
void Web_Server::Key(char key) {
  switch (key) {
    case 'c':
    case 'C':
      say(Message_Level::RESPONSE, "Cache revisit user request…");
      cache().Request_Writeback();
      return;
    case 'i':
    case 'I':
      say(Message_Level::RESPONSE,
          "Server silo is " + Quoted(server().Silo_Root) + "\n" + common::Banner_Text());
      return;
    case 'o':
    case 'O':
      if (!Desk()) break;
      Open_Browser();
      return;
    case 'p':
    case 'P':
      if (!Desk()) break;
      say(Message_Level::RESPONSE, "PIN is " + pin_);
      return;
    case 'q':
    case 'Q':
      say(Message_Level::WARNING, "Server stopping by user request…");
      // Only noted here: Run looks at stop_ later in the same pass, before it sleeps.
      stop_ = true;
      return;
    case 's':
    case 'S':
      say(Message_Level::RESPONSE, "Triggering silo reload by user request…");
      silo_meta::Invalidate_Meta_Cache();
      return;
    // Ignored, so that pressing Enter after a key does not bring up the help.
    case '\r':
    case '\n':
      return;
    default:
      break;
  }
  say(Message_Level::RESPONSE, profile_.Help);
}

bool Web_Server::Signal(signals::Signal_Kind kind) {
  using signals::Signal_Kind;
  switch (kind) {
    case Signal_Kind::SIG_INT:
    case Signal_Kind::SIG_TERM:
    case Signal_Kind::SIG_HUP:
      say(Message_Level::INFORMATION, "Server interrupted…");
      return true;
    // Does the work of the keys "s", "c" and "i" in one go, for a server without a console at
    // hand, and lets the loop go on.
    case Signal_Kind::SIG_USR1:
      say(Message_Level::RESPONSE, "Triggering silo reload by sigusr1…");
      silo_meta::Invalidate_Meta_Cache();
      say(Message_Level::RESPONSE, "Cache revisit request by sigusr1…");
      cache().Request_Writeback();
      say(Message_Level::RESPONSE,
          "Sigusr1, server silo is " + Quoted(server().Silo_Root) + "\n" + common::Banner_Text());
      return false;
    case Signal_Kind::SIGNONE:
      return false;
  }
  return false;
}

// Each pass does at most one of each kind of work and then sleeps a second, so a key or signal may
// wait about that long. A stop by key, block file or signal leaves the loop and runs the stop
// sequence; an exception skips it and goes to Report_Failure.
void Web_Server::Run() {
  keys_.emplace();
  passes_ = 0;
  stop_ = false;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now > next_status_) {
      say(Message_Level::INFORMATION, time_format::Format_Time("%a %H:%M:%S", Clock_Now()) +
                                          ", silo " + Quoted(server().Silo_Root));
      next_status_ += k_status_period;
      // The clock runs on through a suspend, so the next time due may already be past. Due at
      // second 1000 and woken at 4600, the step gives 1300, which is moved to 4900; without this,
      // every pass would print a line until the times had caught up.
      if (next_status_ < now) next_status_ = now + k_status_period;
    }
    now = Clock::now();
    if (now > next_reload_) {
      say(Message_Level::INFORMATION, time_format::Format_Time("%a %H:%M:%S", Clock_Now()) +
                                          ", triggering silo reload by time…");
      silo_meta::Invalidate_Meta_Cache();
      next_reload_ += k_reload_period;
      // The same catching up as for the status line, so a long suspend causes one reload and not a
      // series.
      if (next_reload_ < now) next_reload_ = now + k_reload_period;
    }
    if (const std::optional<char> key = keys_->Try_Key()) Key(*key);
    ++passes_;
    now = Clock::now();
    // Passes last at least a second, so the count is normally reached well before 30 s are over
    // and the time decides. When passes are slow, the second test still forces a look after 300 s.
    if ((passes_ > k_block_check_passes && now > last_block_check_ + k_block_check_shortest) ||
        now > last_block_check_ + k_block_check_longest) {
      if (block_file_present()) {
        say(Message_Level::WARNING, "Server stopping due to maintenance block file…");
        stop_ = true;
      } else {
        // Both are reset together, so the next look waits for a full period and a fresh count of
        // passes.
        last_block_check_ = now;
        passes_ = 0;
      }
    }
    // Signal_Received is asked first, so a signal is taken only when one is pending. A signal that
    // does not stop the server falls through to the test of stop_.
    if (signals::Signal_Received() && Signal(signals::Take_Signal())) break;
    if (stop_) break;
    std::this_thread::sleep_for(1s);
  }
  Stop_Sequence();
}

void Web_Server::Stop_Authentication() {
  if (turnstile_started_) turnstile::Stop_Turnstile();
}

void Web_Server::Stop_Sequence() {
  std::this_thread::sleep_for(1s);
  http_.Stop();
  heap_release::Stop_Releasing();
  // After the HTTP server has stopped, so no request can still be using the cache when its final
  // writeback runs.
  stop_cache();
  Stop_Authentication();
  // Messages and the silo log need the server context, which web_server_main clears only after
  // this returns.
  say(Message_Level::INFORMATION, "Server stopped.");
  logger::Write(server(), std::string(profile_.Name) + " stopping");
  keys_.reset();
}

// Each step on its own: a step that fails is reported on standard output
// and the path goes on.
template <class Step>
void path_step(Step step) {
  // Catches what derives from std::exception and prints it directly, without the server context,
  // whose own message may be the step that failed.
  try {
    step();
  } catch (const std::exception& e) {
    rewrite::Put_Line(without_line_end(misc::Exception_Text(e)));
  }
}

void Web_Server::Report_Failure(const std::exception_ptr& failure) {
  // Taken before any step runs, because both the silo log and the console line below use it.
  const UBS text = without_line_end(misc::Exception_Text(failure));
  const std::string name = profile_.Name;
  path_step([&] { say(Message_Level::ERROR, name + " stopping…"); });
  path_step([&] { logger::Writer(server(), name + " stopping with exception - " + text); });
  rewrite::New_Line(2);
  rewrite::Put_Line("Stopping with exception!  " + text);
  // The start may have failed before the HTTP server was started, so its Stop is called here
  // whatever state it is in. The cache and authentication steps test for themselves whether there
  // is anything to stop.
  path_step([&] { http_.Stop(); });
  heap_release::Stop_Releasing();
  path_step(stop_cache);
  path_step([&] { Stop_Authentication(); });
  rewrite::New_Line(2);
  rewrite::Put_Line("Stopped with exception.");
  rewrite::Flush();
}

int web_server_main(const Profile& profile, int argc, const char* const* argv) {
  int status = 0;
  // Before any thread but this one allocates.
  heap_release::Set_Up_Server_Heap();
  reader_share::Enable();
  global_server::Create_Server_Context(profile.Kind);
  {
    // The inner block destroys the Web_Server, with its HTTP server and key reader, before the
    // server context is cleared below.
    Web_Server web_server(profile);
    try {
      // When Start returns false the status stays 0: a block file found at the start counts as a
      // normal end.
      if (web_server.Start(argc, argv)) web_server.Run();
    } catch (...) {
      // Called inside the handler, where current_exception still refers to the failure.
      web_server.Report_Failure(std::current_exception());
      status = 1;
    }
  }
  global_server::Clear_Server_Context();
  reader_share::Give_Back_All();
  rewrite::Flush();
  return status;
}

}  // namespace

int Twdesk_Main(int argc, const char* const* argv) { return web_server_main(k_desk, argc, argv); }

int Twhall_Main(int argc, const char* const* argv) { return web_server_main(k_hall, argc, argv); }

}  // namespace tw::server_main
