// The batch command: command lines typed on the special-commands page, each
// split, parsed, dispatched and rendered exactly as a tidewell run, but on
// the server as the acting web user, and collected into one text.
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "operations/cli.hpp"
#include "operations/cli_output.hpp"
#include "operations/line_split.hpp"
#include "operations/operation_table.hpp"
#include "operations/operations.hpp"
#include "web/api/api_answer.hpp"
#include "web/api/post_commands.hpp"
#include "web/api/request_body.hpp"
#include "web/server/global_server.hpp"

namespace tw::web_api {

namespace {

// acl_batch, when the silo configuration has it, lists the users who may run
// batches (an empty list nobody); without it everybody may.
void check_batch_access(Client_Context_R& ctx) {
  const bool debug = ctx.Config.acl.Debug;
  if (debug) ctx.Message(Message_Level::DEBUG, "ACL: batch API check", Message_Mode::FULL);
  if (!ctx.Config.acl_batch_given) return;
  const OLS user = ctx.User_ID();
  for (const OLS& allowed : ctx.Config.acl_batch) {
    if (allowed == user) return;
  }
  if (debug) {
    ctx.Message(Message_Level::DEBUG, "ACL: user NOT allowed to access batch API ",
                Message_Mode::FULL);
  }
  ctx.Message(Message_Level::ERROR, "ACL: permission denied for batch API", Message_Mode::FULL);
  throw Permission_Denied("");
}

// Whether a web user may never run the line Words in a batch: its command
// word names an operation that reads files of the server's own file system.
// Only the command word counts, so a line is refused however many of its
// argument words are there. (The silo administration operations are the
// parser's to refuse.)
bool refused_in_batch(const UBS_Vectors& words) {
  return operations::Row_Of(cli::Command_Word_Operation(words)).Web ==
         operations::Web_Use::SERVER_FILES;
}

// One non-empty line in a context of its own, which gives back any silo lock
// it still holds when it goes.
void run_line(Client_Context_R& ctx, const UBS& line, UBS& output) {
  Client_Context_R line_ctx;
  line_ctx.Attach_New_Message_Handler();
  line_ctx.Copy_Silo_Info(ctx);
  line_ctx.Search_Cache = ctx.Search_Cache;
  output += "Command: " + Quoted(line) + "\n";
  line_ctx.Message(Message_Level::INFORMATION, "=== === Command: " + Quoted(line) + " === ===");
  const UBS_Vectors words = cli::Split_Line(line);
  if (refused_in_batch(words)) {
    output += "Refusing this operation via via batch interface (WRN287).\n";
    output += "No_op is set (WRN289).\n";
    return;
  }
  cli::Parse(line_ctx, words, false);
  // Without an acting user the line's own user guard refuses it.
  if (ctx.Has_User_ID()) line_ctx.Set_User_ID(ctx.User_ID());
  if (line_ctx.Request.Operation == Operation::NO_OP) {
    output += "No_op is set (WRN289).\n";
    return;
  }
  operations::Dispatch(line_ctx);
  // The renderer writes the response only; the line's messages, which a
  // console would have shown as they came, go first.
  for (const Stored_Message& m : line_ctx.Message_Handler->Take_Messages()) {
    output += Console_Message_Lines(m.D, m.G);
  }
  UBS rendered;
  cli_output::Print_Response(line_ctx, false, cli_output::Output_Mode::To_Buffer, rendered);
  output += rendered;
  output += "\n\n";
}

// The lines of Input: cut at each line feed, trimmed of blanks, every
// carriage return and line feed removed; empty ones skipped.
UBS run_lines(Client_Context_R& ctx, const UBS& input) {
  UBS output;
  std::size_t p = 0;
  while (p < input.size()) {
    std::size_t end = input.find('\n', p);
    if (end == UBS::npos) end = input.size();
    const UBS line =
        misc::Remove_Characters(misc::Trim(std::string_view(input).substr(p, end - p)), "\r\n");
    if (!line.empty()) run_line(ctx, line, output);
    p = end + 1;
  }
  return output;
}

}  // namespace

void Batch_Command(std::string_view body_text, Client_Context_R& ctx, JSON_Value& answer) {
  ctx.Request.Via = Interface_Kind::WEB;
  try {
    Maybe_Lock_And_Read_Metadata(ctx, "read metadata (4)");
    check_batch_access(ctx);
    const JSON_Value body = Post_Body(body_text);
    const UBS* input = Text_Member(body, "batch_input");
    if (!input) {
      ctx.Message(Message_Level::ERROR, "Missing batch input data! (ERR282)");
      return;
    }
    UBS output = run_lines(ctx, *input);
    answer["result"] = "batch";
    answer["batch_result"] = std::move(output);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    ctx.Message(Message_Level::ERROR, "Exception during operation (ERR278)");
    global_server::Get_Server_Context().Message(
        Message_Level::ERROR, "Exception during operation (ERR279): " + Failure_Text(failure));
  }
}

}  // namespace tw::web_api
