// Handle_Post: the POST commands under /api/, recognised by their word and
// the server kind, each run on the request's body, and the answer written
// out.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "web/api/api_answer.hpp"
#include "web/api/attachment_uploads.hpp"
#include "web/api/changepw.hpp"
#include "web/api/post_commands.hpp"
#include "web/api/web_api.hpp"
#include "web/server/global_server.hpp"

namespace tw::web_api {

namespace {

using global_server::Server_T;
using Command = void (*)(std::string_view body, Client_Context_R& ctx, JSON_Value& answer);

constexpr std::uint64_t k_upload = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t k_texts = 4 << 20;   // a ticket's texts, a batch's lines
constexpr std::uint64_t k_small = 64 << 10;  // a few members

struct Post_Command {
  std::string_view Word;
  bool On_UWS;  // served by twdesk
  bool On_WEB;  // served by twhall
  Command Run;
  std::uint64_t Body_Most;
};

// Tried in this order; the first whose word (exactly) and server kind match
// runs, and only for a path of exactly two segments.
constexpr Post_Command k_commands[] = {
    {"update", true, true, Update_Command, k_texts},
    {"newticket", true, true, New_Ticket_Command, k_texts},
    {"attach", true, false, Attach_Command, k_small},
    {"dropfile", true, true, Dropfile_Command, k_upload},
    {"batch", true, true, Batch_Command, k_texts},
    {"changepw", false, true, Post_Changepw, k_small},
};

const Post_Command* find_command(const UBS_Vectors& segments, Server_T kind) {
  if (segments.size() != 2) return nullptr;
  for (const Post_Command& command : k_commands) {
    const bool served = kind == Server_T::S_UWS ? command.On_UWS : command.On_WEB;
    if (served && command.Word == segments[1]) return &command;
  }
  return nullptr;
}

}  // namespace

std::uint64_t Post_Body_Most(const UBS_Vectors& segments) {
  const Post_Command* command = find_command(segments, global_server::Get_Server_T());
  return command ? command->Body_Most : k_small;
}

httplib::Response Handle_Post(const UBS_Vectors& segments, const httplib::Request& request,
                              Client_Context_R& ctx) {
  JSON_Value answer = JSON_Value::object();
  const Post_Command* command = find_command(segments, global_server::Get_Server_T());
  if (command) command->Run(request.body, ctx, answer);
  return Answer_Tail(answer, ctx, command != nullptr, false);
}

}  // namespace tw::web_api
