// Fuzzes the web servers' request handler in this process, without sockets,
// the way the HTTP server hands it a request: random paths, headers and
// bodies against a small silo of three tickets (one tagged "secret" that the
// user may list but not read) with the server's search cache asked for but
// not running.
//
// Input: the first byte picks the method (its low three bits), whether the
// right PIN cookie is added (bit 3), so that admitted routes are reached, and
// the server kind (bit 4: twhall, where bit 3 adds the cookie of a live
// session of the user "fuzzer" and bit 5 its anti-forgery header); the rest
// is split at zero bytes into the path (a query after '?' is kept in the
// target only), the headers ("Name: value" lines) and the body.
//
// Aborts when an answer has a status the handler never gives, when a normal
// answer lacks the Content-Security-Policy header, when a failure answer is
// not exactly the ERR373 page, or when a JSON answer is not valid UTF-8 JSON
// (one object under /api/).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "authn/authn_create.hpp"
#include "authn/authn_db.hpp"
#include "authn/turnstile.hpp"
#include "core/context.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/startup.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/silo_meta.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"
#include "web/pages/http_library.hpp"
#include "web/server/global_server.hpp"
#include "web/server/handler/http_server.hpp"
#include "web/server/handler/pin_throttle.hpp"
#include "web/server/login_throttle.hpp"

namespace {

using namespace tw;

const char* const k_pin = "012345";
const char* const k_pin_cookie = "tidewell_7046_pin";
const char* const k_password = "fuzz-pw-1";
const char* const k_methods[] = {"GET",    "POST",    "HEAD",  "PUT",
                                 "DELETE", "OPTIONS", "TRACE", "BREW"};

const char* const k_config = R"({"ticket_numbering": "NUMERIC", "ticket_number_prefix": "",
"starting_ticket_number": 1, "minimum_ticket_width": 4, "ticket_number_modulus": 0,
"ticket_number_increment": 0, "ticket_number_multiplier": 0, "ticket_pattern": "",
"ticket_bit_length": 0,
"acl_ticket": [{"name": "Peek", "selector": "g=secret", "decision": "l"},
               {"name": "Everyone", "selector": "*", "decision": "lrtueahx"}],
"acl_creation": [{"decision": "allow"}]})";

struct Sample {
  const char* number;
  const char* title;
  const char* tag;
  const char* summary;
};

void add_ticket(Context_Base_R& writer, const Sample& s) {
  Ticket t;
  t.NUMBER = To_TNS(s.number);
  t.TITLE = To_OLS(s.title);
  t.STATUS = Status::OPEN;
  t.SUMMARY = To_MLS(s.summary);
  t.TAGS.push_back(To_OLS(s.tag));
  t.PROPERTIES.push_back({To_OLS("Deadline"), To_OLS("2024-03-02")});
  ticket_ops::Write_Ticket(writer, t);
  History_Item item;
  item.TIMESTAMP_8601 = item.TIMESTAMP_LOCALE = item.TIMESTAMP_SHORT = "2024-03-01 09:00:00";
  item.CHANGE = Change_Type::CREATED;
  item.WHO = To_OLS("fuzzer");
  item.WHAT = To_MLS("made");
  misc::Write_Whole_File_Binary(
      paths::Ticket_File(writer.Silo_Root, paths::Data_Kind::HISTORY_DATA, t.NUMBER),
      ticket_ops::History_Item_To_JSON_String(t.NUMBER, item) + "\n");
}

// The silo, the environment and the server context, made once.
struct Server {
  std::string root;
  Search_Cache_Handle cache = std::make_shared<search_cache::Cache_T>();
  global_server::Server_T kind = global_server::Server_T::S_UWS;
  bool made = false;

  Server() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string home = pattern + "/home";
    root = pattern + "/silo";
    for (const char* dir : {"home", "silo/meta", "silo/data/tickets", "silo/data/history",
                            "silo/data/attachments", "silo/logs"}) {
      std::filesystem::create_directories(pattern + "/" + dir);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USER", "fuzzer", 1);
    ::unsetenv("TW_MESSAGELEVEL");
    startup::Initialise_Program();
    misc::Write_Whole_File_Binary(root + "/meta/config.json", k_config);

    Client_Context_R ctx;
    ctx.Program_Name = "tidewell";
    ctx.Silo_Set = true;
    ctx.Silo_Root = root;
    ctx.Set_User_ID(To_OLS("fuzzer"));
    ctx.Attach_New_Message_Handler();
    ctx.Message_Handler->Set_Console_Only();
    silo_meta::Read(ctx);
    inner_lock::ops::Lock_Silo_X(ctx, "fuzz set-up");
    add_ticket(ctx, {"0001", "Paint the fence", "garden", "White paint\nTwo coats"});
    add_ticket(ctx, {"0002", "Fix the gate \xC3\xA9t\xC3\xA9", "garden", ""});
    add_ticket(ctx, {"0003", "Secret plan", "secret", "Top secret"});
    search_cache::Build_Ticket_Cache(ctx);
    inner_lock::ops::Unlock_Silo(ctx);
    cache->Set_Cache_Enabled();

    const std::string authn = pattern + "/authn";
    std::filesystem::create_directories(authn);
    authn_create::Create_Database(authn + "/" + authn_db::File_Name);
    turnstile::Start_Turnstile();
    turnstile::Setup(authn);
    turnstile::Add_User("fuzzer", k_password);

    // The handler prints its console lines on standard output.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    Use(kind);
  }

  void Use(global_server::Server_T wanted) {
    if (made && wanted == kind) return;
    global_server::Clear_Server_Context();
    global_server::Create_Server_Context(wanted);
    kind = wanted;
    made = true;
    Server_Context_R& context = global_server::Get_Server_Context();
    context.Silo_Set = true;
    context.Silo_Root = root;
    context.Search_Cache = cache;
    global_server::Set_PIN(k_pin);
    global_server::Set_PIN_Cookie_Name(k_pin_cookie);
    global_server::Set_Port(7046);
  }
};

Server& server();

// A live session of "fuzzer" (a fuzzed logout or password change may have
// ended the last one): its token and anti-forgery token, or empty texts.
struct Session {
  UBS token;
  UBS csrf;
};

Session live_session() {
  static Session session;
  if (!session.token.empty()) {
    Client_Context_R ctx;
    ctx.Silo_Set = true;
    ctx.Silo_Root = server().root;
    ctx.Attach_New_Message_Handler();
    ctx.Message_Handler->Set_Console_Only();
    if (turnstile::Check_Session(ctx, session.token)) return session;
  }
  session = {};
  if (!turnstile::Try_Credentials("fuzzer", k_password, session.token, session.csrf)) session = {};
  return session;
}

Server& server() {
  static Server s;
  return s;
}

// Stops the run, naming the check that failed.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "web_request_fuzz: check failed: %s\n", what);
  std::abort();
}
#define CHECK(condition) check((condition), #condition)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto next_part = [&rest] {
    const std::size_t zero = rest.find('\0');
    const std::string_view part = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    return std::string(part);
  };
  const std::string target = next_part();
  const std::string headers = next_part();
  const std::string body(rest);

  Server& s = server();
  const bool hall = (flags & 16) != 0;
  s.Use(hall ? global_server::Server_T::S_WEB : global_server::Server_T::S_UWS);
  pin_throttle::Process_Throttle().Right();
  login_throttle::Process_Login_Throttle().Forget("fuzzer");

  httplib::Request request;
  request.method = k_methods[flags & 7];
  request.target = target;
  request.path = target.substr(0, target.find('?'));
  request.body = body;
  request.remote_addr = "127.0.0.1";
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      request.headers.emplace(line.substr(0, colon), line.substr(value));
    }
    start = end + 1;
  }
  if (hall) {
    // A logout with the live session would end it, and the next input would
    // wait for a fresh login's deliberately slow password check.
    const bool logout = request.path == "/api/logout";
    Session session = (flags & 8) && !logout ? live_session() : Session{};
    if ((flags & 8) && logout) session = {"0123456789abcdefghijklmnopqrstuv", "x"};
    if (!session.token.empty())
      request.headers.emplace("Cookie", "tidewell_session=" + session.token);
    if (!session.csrf.empty() && (flags & 32)) request.headers.emplace("X-CSRF", session.csrf);
  } else if (flags & 8) {
    request.headers.emplace("Cookie", std::string(k_pin_cookie) + "=" + k_pin);
  }

  httplib::Response response;
  http_server::Serve_Request(request, response);

  const int status = response.status;
  // A download or ZIP whose stored file fails answers an empty 500.
  const bool download = request.path.rfind("/file/", 0) == 0 || request.path.rfind("/zip/", 0) == 0;
  const bool known_status = status == 200 || status == 302 || status == 400 || status == 401 ||
                            status == 404 || status == 501 || (status == 500 && download);
  check(known_status, ("status " + std::to_string(status)).c_str());
  if (status == 501 && response.body == "<p>ERR373</p>") return 0;
  CHECK(response.has_header("Content-Security-Policy"));
  if (response.get_header_value("Content-Type") == "application/json") {
    nlohmann::ordered_json parsed;
    try {
      parsed = nlohmann::ordered_json::parse(response.body);
    } catch (const nlohmann::json::exception&) {
      std::abort();
    }
    CHECK(parsed.is_object() || request.path.rfind("/api/", 0) != 0);
  }
  return 0;
}
