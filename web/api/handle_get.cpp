// Handle_Get: the GET commands under /api/, recognised by their word and
// their number of path segments, each run with its failure path, and the
// answer written out.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/build.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "web/api/api_answer.hpp"
#include "web/api/attachment_information.hpp"
#include "web/api/calendar_answers.hpp"
#include "web/api/fpconfig_answer.hpp"
#include "web/api/history_check.hpp"
#include "web/api/listing_answers.hpp"
#include "web/api/streamed_answer.hpp"
#include "web/api/ticket_answer.hpp"
#include "web/api/web_api.hpp"
#include "web/server/global_server.hpp"

namespace tw::web_api {

namespace {

using Branch = void (*)(const UBS_Vectors& segments, Client_Context_R& ctx,
                        Streamed_Answer& answer);

// What a command does when its branch raises.
enum class Failure {
  // One ERROR message "Exception during operation (<code>)"; "result" stays
  // as the branch left it.
  OPERATION,
  // The listing failure path: the ERROR message with the failure's text in
  // the answer, the segments on the server console, "result" "error".
  LISTING,
  // None: the failure leaves Handle_Get.
  NONE,
};

struct Get_Command {
  std::string_view Word;
  std::size_t Segments;  // "api" and the word included
  Branch Run;
  Failure On_Failure;
  std::string_view Kind;          // of the listing failure path
  std::string_view Answer_Code;   // of the message in the answer
  std::string_view Console_Code;  // of the listing failure's console line
  bool Cacheable;
};

// Tried in this order; the first whose word (exactly) and segment count
// match runs.
constexpr Get_Command k_commands[] = {
    {"ticket", 3, Ticket_Answer, Failure::OPERATION, "", "ERR103", "", false},
    {"list", 4, List_Answer, Failure::LISTING, "listing", "ERR164", "ERR197", false},
    {"fpconfig", 2, Front_Page_Configuration_Answer, Failure::NONE, "", "", "", true},
    {"thl", 3, History_Check_Answer, Failure::OPERATION, "", "ERR251", "", false},
    {"slt", 4, List_Token_Answer, Failure::LISTING, "listing", "ERR252", "ERR253", false},
    {"calendar", 5, Calendar_Answer, Failure::LISTING, "calendar listing", "ERR464", "ERR466",
     false},
    {"activity", 6, Activity_Answer, Failure::LISTING, "activity listing", "ERR465", "ERR467",
     false},
    {"sct", 5, Calendar_Token_Answer, Failure::LISTING, "calendar listing", "ERR470", "ERR471",
     false},
    {"sat", 6, Activity_Token_Answer, Failure::LISTING, "activity listing", "ERR472", "ERR473",
     false},
    {"gai", 4, Attachment_Information_Answer, Failure::OPERATION, "", "ERR501", "", false},
};

const Get_Command* find_command(const UBS_Vectors& segments) {
  if (segments.size() < 2) return nullptr;
  for (const Get_Command& command : k_commands) {
    if (command.Segments == segments.size() && command.Word == segments[1]) return &command;
  }
  return nullptr;
}

// The failure's information text without its final line end.
UBS failure_text(const std::exception& e) {
  UBS text = misc::Exception_Text(e);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void listing_failure(const Get_Command& command, const UBS_Vectors& segments,
                     const std::exception& e, Client_Context_R& ctx, Streamed_Answer& answer) {
  const UBS text = failure_text(e);
  const std::string kind(command.Kind);
  ctx.Message(Message_Level::ERROR, "Exception during " + kind + " operation — " + text + " (" +
                                        std::string(command.Answer_Code) + ")");
  UBS line = "Exception during " + kind + " operation SRS(3)=“" + segments.at(2) + "”";
  for (std::size_t n = 4; n <= segments.size(); ++n) {
    line += ", SRS(" + std::to_string(n) + ")=“" + segments.at(n - 1) + "”";
  }
  line += " — " + text + " (" + std::string(command.Console_Code) + ")";
  global_server::Get_Server_Context().Message(Message_Level::ERROR, line);
  answer.Set_Result("error");
}

void run(const Get_Command& command, const UBS_Vectors& segments, Client_Context_R& ctx,
         Streamed_Answer& answer) {
  if (command.On_Failure == Failure::NONE) {
    command.Run(segments, ctx, answer);
    return;
  }
  try {
    command.Run(segments, ctx, answer);
  } catch (const std::exception& e) {
    if (command.On_Failure == Failure::LISTING) {
      listing_failure(command, segments, e, ctx, answer);
    } else {
      // A damaged file is named, with its line, for whoever can repair it.
      if (dynamic_cast<const Damaged_File*>(&e) != nullptr) {
        ctx.Message(Message_Level::ERROR, e.what());
      }
      ctx.Message(Message_Level::ERROR,
                  "Exception during operation (" + std::string(command.Answer_Code) + ")");
    }
  }
}

}  // namespace

httplib::Response Handle_Get(const UBS_Vectors& segments, const httplib::Request&,
                             Client_Context_R& ctx) {
  Streamed_Answer answer;
  const Get_Command* command = find_command(segments);
  answer_budget::Share share;
  answer_budget::Share selecting;
  if (command && command->On_Failure == Failure::LISTING) {
    // A listing may be long and sent slowly: its shares of the streamed
    // answers' budget come first, so that one with no room costs nothing:
    // its answer's own, and one for what its selection holds until the
    // answer is made.
    answer_budget::Listing_Shares shares = answer_budget::Try_Take_Listing();
    share = std::move(shares.Answer);
    selecting = std::move(shares.Selection);
    if (!share) {
      httplib::Response busy;
      Set_Busy(busy);
      return busy;
    }
  }
  if (command) {
    run(*command, segments, ctx, answer);
  } else {
    answer.Set_Result(Unknown_Get_Result);
  }
  answer.Set("msgs", Messages_To_JSON(ctx));
  httplib::Response response;
  const bool cacheable = command && command->Cacheable;
  Set_Answer(response, std::move(answer),
             cacheable ? "max-age=" + std::to_string(build::API_Cache_Max_Age)
                       : std::string(cache_control::No_Store_Cache),
             std::move(share));
  return response;
}

}  // namespace tw::web_api
