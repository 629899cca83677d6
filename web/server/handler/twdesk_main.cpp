/*
 * Runs the server from start to stop: Twdesk_Main creates the server context, and a
 * Personal_Server brings up helper, cache and HTTP server in order, then polls clocks, console
 * keys, block file and signals. The free functions reach their shared state through that context,
 * so it must exist before they are called and must outlive the Personal_Server. Key and Signal
 * only mark metadata stale, request a writeback or report that the loop should end. An exception
 * from the start or the loop ends in report_failure and exit status 1.
 */
#include "web/server/handler/twdesk_main.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/common.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "core/rng.hpp"
#include "core/time_format.hpp"
#include "core/user_config.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/silo_meta.hpp"
#include "web/server/global_server.hpp"
#include "web/server/handler/console_keys.hpp"
#include "web/server/handler/http_server.hpp"
#include "web/server/handler/request_state.hpp"
#include "web/server/rivazu_send.hpp"
#include "web/server/signals.hpp"
#include "web/server/spawner.hpp"

namespace tw::twdesk_main {

namespace {

using Clock = std::chrono::system_clock;  // advances through a suspend
using namespace std::chrono_literals;

constexpr int k_default_port = 7046;
constexpr auto k_status_period = 300s;
constexpr auto k_reload_period = 1211s;
constexpr auto k_block_check_shortest = 30s;
constexpr auto k_block_check_longest = 300s;
// At about one pass a second, more than 14 passes are done well before 30 s, so time decides.
// After a suspend the clock can jump past 30 s with few passes done; the look then waits for the
// count or for 300 s.
constexpr int k_block_check_passes = 14;
constexpr int k_workers = 15;
constexpr const char* k_block_file = "block_twdesk";

constexpr const char* k_help =
    "Server controls\n"
    "o — open web browser\n"
    "p — display PIN\n"
    "s — reload silo metadata (for updated tags, ACLs, etc.)\n"
    "c — revisit cache data (push pending writes and re-read)\n"
    "q — stop server (quit)";

Server_Context_R& server() { return global_server::Get_Server_Context(); }

void say(Message_Level level, const UBS& text) { server().Message(level, text); }

// Drops one line feed at most, so that Put_Line adds no blank line: "a\n" gives "a", "a\n\n" gives
// "a\n".
UBS without_line_end(UBS text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The port argument: a whole decimal number, optionally negative (which
// Set_Port refuses).
int port_argument(std::string_view text) {
  // Skips one leading minus: "-5" gets through to Set_Port, while "", "-" and "+5" are refused
  // here.
  const std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
  // Nine digits at most (999999999) keep stoi within a 32-bit int; the length counts leading zeros
  // too, so "0000007046" is refused.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    throw Constraint_Error("Port " + Quoted(text) + " is not a whole number (ERR932)");
  }
  return std::stoi(std::string(text));
}

// Six decimal digits from the secure generator: every value, leading zeros
// included, about equally likely.
UBS make_pin() {
  // A 64-bit draw is so much larger than 1000000 that the remainder's bias is negligible; a
  // remainder of 42 becomes "000042".
  std::uint64_t draw = 0;
  rng::Secure_Random_Bytes(&draw, sizeof draw);
  return misc::Pad(std::to_string(draw % 1000000), 6, true, '0');
}

bool block_file_present() {
  std::error_code ec;
  // This overload reports a file system error through ec and returns false instead of throwing, so
  // a path that can't be examined counts as no block file.
  return std::filesystem::exists(paths::Meta_Path(server().Silo_Root, k_block_file), ec);
}

// Stops the server's search cache, when it has one, and waits for its
// threads: the writeback thread ends after its final writeback.
void stop_cache() {
  // The handle is empty when the start failed before the cache was made; there is then nothing to
  // stop.
  const Search_Cache_Handle cache = server().Search_Cache;
  if (!cache) return;
  // Must come before the join, which would otherwise wait for threads nobody has told to end.
  cache->Stop_Cache_Tasks();
  cache->Join_Cache_Tasks();
}

// Dereferences without a check, so it is valid only once Start has set the handle; Key and Signal
// run after that.
search_cache::Cache_T& cache() { return *server().Search_Cache; }

// Run may follow only a Start that returned true, because the loop relies on the deadlines and the
// cache set there. Stop_HTTP is separate from Stop_Sequence because a failure can come at any
// stage of the start.
class Personal_Server {
 public:
  // The start; false when the block file ends it before anything started.
  bool Start(int argc, const char* const* argv);
  // The loop and the stop sequence.
  void Run();
  // The exception path's shutdown of what is running.
  void Stop_HTTP() { http_.Stop(); }

 private:
  void Open_Browser();
  void Key(char key);
  // True when the signal stops the server.
  bool Signal(signals::Signal_Kind kind);
  void Stop_Sequence();

  int port_ = k_default_port;
  UBS pin_;
  Clock::time_point next_status_;
  Clock::time_point next_reload_;
  Clock::time_point last_block_check_;
  int passes_ = 0;
  bool stop_ = false;
  http_server::HTTP_Server http_;
  // Holds a reader only from the beginning of Run to the end of Stop_Sequence; if the loop throws,
  // the destructor releases it.
  std::optional<console_keys::Key_Reader> keys_;
};

bool Personal_Server::Start(int argc, const char* const* argv) {
  // argc counts the program name: 3 means port and silo, 1 means neither, and a port alone is
  // refused.
  if (argc == 3) {
    port_ = port_argument(argv[1]);
    server().Attachment_Staging.Set_Preferred_Silo(argv[2]);
  } else if (argc != 1) {
    throw Constraint_Error("Don't know how to handle these command line arguments.");
  }
  global_server::Set_Port(port_);
  if (server().Attachment_Staging.Preferred_Silo_Set()) {
    server().Silo_Root = server().Attachment_Staging.Get_Preferred_Silo();
    server().Silo_Set = true;
  }
  user_config::Load_User_Config_Into_Context(server());
  const Clock::time_point start = Clock::now();
  next_status_ = start + k_status_period;
  next_reload_ = start + k_reload_period;
  common::Print_Banner();
  // The silo may come from the argument or the loaded configuration. This test precedes the block
  // file check, which builds its path from Silo_Root.
  if (!server().Silo_Set) throw Program_Error("Current silo isn't set (ERR202)");
  if (block_file_present()) {
    say(Message_Level::WARNING, "Server stopping due to maintenance block file…");
    return false;
  }
  last_block_check_ = Clock::now();
  spawner::Start_Spawner(port_);
  logger::Writer(server(), "TWDESK starting");
  // The server's one search cache, for its whole life; every request's
  // context takes the server context's handle.
  server().Search_Cache = std::make_shared<search_cache::Cache_T>();
  cache().Set_Cache_Enabled();
  cache().Enable_Cache(server());
  pin_ = make_pin();
  global_server::Set_PIN(pin_);
  say(Message_Level::RESPONSE, "PIN is " + pin_);
  // Browsers don't separate cookies by port, so the port is in the name: "tidewell_7046_pin"
  // doesn't clash with a server on another port.
  global_server::Set_PIN_Cookie_Name("tidewell_" + std::to_string(port_) + "_pin");
  signals::Install_Signal_Handlers();
  silo_meta::Read(server());
  http_server::Settings settings;
  settings.Host = std::string(request_handler::Loopback_Host);
  settings.Port = port_;
  settings.Workers = k_workers;
  // The maximum is taken before the cast: a negative setting would otherwise turn into a huge
  // unsigned limit. Zero and negative values become 1.
  settings.Upload_Limit = static_cast<std::size_t>(std::max(1, server().Config.max_upload_size));
  // Requests can arrive from here on, so PIN, cookie name and search cache must already be set.
  http_.Start(settings);
  say(Message_Level::INFORMATION, "Server running on port " + std::to_string(port_) + "…");
  say(Message_Level::VERBOSE,
      "Max upload size is  " + std::to_string(server().Config.max_upload_size));
  say(Message_Level::VERBOSE, "Max squish attachments cache is  " +
                                  std::to_string(server().Config.max_squish_attachments_cache));
  say(Message_Level::VERBOSE, "Server running, " + common::Version_Build());
  Open_Browser();
  return true;
}

void Personal_Server::Open_Browser() {
  rivazu_comms::Rivazu_Message message;
  message.Kind = rivazu_comms::Rivazu_Command::OPEN_WEB_BROWSER;
  message.URL = "http://" + std::string(request_handler::Loopback_Host) + ":" +
                std::to_string(port_) + "/startcookie/" + pin_;
  rivazu_send::Rivazu_Send(message);
}

void Personal_Server::Key(char key) {
  switch (key) {
    case 'c':
    case 'C':
      say(Message_Level::RESPONSE, "Cache revisit user request…");
      cache().Request_Writeback();
      break;
    case 'i':
    case 'I':
      say(Message_Level::RESPONSE,
          "Server silo is " + Quoted(server().Silo_Root) + "\n" + common::Banner_Text());
      break;
    case 'o':
    case 'O':
      Open_Browser();
      break;
    case 'p':
    case 'P':
      say(Message_Level::RESPONSE, "PIN is " + pin_);
      break;
    case 'q':
    case 'Q':
      say(Message_Level::WARNING, "Server stopping by user request…");
      stop_ = true;
      break;
    case 's':
    case 'S':
      say(Message_Level::RESPONSE, "Triggering silo reload by user request…");
      silo_meta::Invalidate_Meta_Cache();
      break;
    // Ignores the line end, so typing p and Enter shows the PIN without the help text.
    case '\r':
    case '\n':
      break;
    default:
      say(Message_Level::RESPONSE, k_help);
  }
}

bool Personal_Server::Signal(signals::Signal_Kind kind) {
  using signals::Signal_Kind;
  switch (kind) {
    case Signal_Kind::SIG_INT:
    case Signal_Kind::SIG_TERM:
    case Signal_Kind::SIG_HUP:
      say(Message_Level::INFORMATION, "Server interrupted…");
      return true;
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

void Personal_Server::Run() {
  keys_.emplace();
  passes_ = 0;
  stop_ = false;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now > next_status_) {
      say(Message_Level::INFORMATION, time_format::Format_Time("%a %H:%M:%S", Clock_Now()) +
                                          ", silo " + Quoted(server().Silo_Root));
      next_status_ += k_status_period;
      // Deadlines advance by whole periods so the loop's delays don't add up: due at 300 s and
      // seen at 301 s, the next is 600 s. After a suspend until 2000 s, 600 s is already past, so
      // it becomes 2300 s and the missed lines are dropped.
      if (next_status_ < now) next_status_ = now + k_status_period;
    }
    now = Clock::now();
    if (now > next_reload_) {
      say(Message_Level::INFORMATION, time_format::Format_Time("%a %H:%M:%S", Clock_Now()) +
                                          ", triggering silo reload by time…");
      silo_meta::Invalidate_Meta_Cache();
      next_reload_ += k_reload_period;
      if (next_reload_ < now) next_reload_ = now + k_reload_period;
    }
    if (const std::optional<char> key = keys_->Try_Key()) Key(*key);
    ++passes_;
    now = Clock::now();
    if ((passes_ > k_block_check_passes && now > last_block_check_ + k_block_check_shortest) ||
        now > last_block_check_ + k_block_check_longest) {
      if (block_file_present()) {
        say(Message_Level::WARNING, "Server stopping due to maintenance block file…");
        stop_ = true;
      } else {
        last_block_check_ = now;
        passes_ = 0;
      }
    }
    // Take_Signal is called only when a signal is pending, and SIGUSR1 returns false, so the loop
    // goes on.
    if (signals::Signal_Received() && Signal(signals::Take_Signal())) break;
    if (stop_) break;
    std::this_thread::sleep_for(1s);
  }
  Stop_Sequence();
}

void Personal_Server::Stop_Sequence() {
  std::this_thread::sleep_for(1s);
  // The HTTP server stops before the cache, since requests use the cache through the context's
  // handle.
  http_.Stop();
  stop_cache();
  say(Message_Level::INFORMATION, "Server stopped.");
  logger::Writer(server(), "TWDESK stopping");
  keys_.reset();
}

void report_failure(const std::exception_ptr& failure, Personal_Server& desk) {
  const UBS text = without_line_end(misc::Exception_Text(failure));
  // Reporting can itself fail; catching that here lets the remaining output and shutdown steps
  // still run.
  try {
    say(Message_Level::ERROR, "TWDESK stopping…");
    logger::Writer(server(), "TWDESK stopping with exception - " + text);
  } catch (const std::exception& e) {
    rewrite::Put_Line(without_line_end(misc::Exception_Text(e)));
  }
  rewrite::New_Line(2);
  rewrite::Put_Line("Stopping with exception!  " + text);
  try {
    stop_cache();
  } catch (const std::exception& e) {
    rewrite::Put_Line(without_line_end(misc::Exception_Text(e)));
  }
  rewrite::New_Line(2);
  rewrite::Put_Line("Stopped with exception.");
  rewrite::Flush();
  desk.Stop_HTTP();
}

}  // namespace

int Twdesk_Main(int argc, const char* const* argv) {
  int status = 0;
  global_server::Create_Server_Context(global_server::Server_T::S_UWS);
  {
    // The inner block destroys the server object, with its HTTP server and key reader, before the
    // context is cleared.
    Personal_Server desk;
    try {
      if (desk.Start(argc, argv)) desk.Run();
    } catch (...) {
      report_failure(std::current_exception(), desk);
      status = 1;
    }
  }
  global_server::Clear_Server_Context();
  rewrite::Flush();
  return status;
}

}  // namespace tw::twdesk_main
