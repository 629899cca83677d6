// Fuzzes the web API's update request: the input is a request body for the
// parser, whose request then goes through the operation gate. The parser
// either refuses the body with JSON_Parse_Error (a position and the
// parser's description, never its quote of the body) or "(ERR986)", or
// fills the request; the gate lets
// through only an operation that the web may run, with every value it needs
// given, and then no message was sent; a refusal always sends at least one
// ERROR message. Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "operations/operation_table.hpp"
#include "web/api/update_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Client_Context_R ctx;
  ctx.Attach_New_Message_Handler();
  ctx.Message_Handler->Set_Level(Message_Level::DEBUG);
  ctx.Silo_Set = true;
  ctx.Silo_Root = "/nonexistent/tidewell-fuzz-silo";

  web_api::Update_Parse parse;
  try {
    parse = web_api::Parse_Update_Request(body, ctx);
  } catch (const JSON_Parse_Error& e) {
    // The report names the document and the position and describes the
    // fault in the parser's own words: printable ASCII only, never the
    // parser's quote of what it last read.
    const std::string_view what = e.what();
    if (!what.starts_with("<data>: ") || what.find("last read") != std::string_view::npos) {
      std::abort();
    }
    for (const char c : what) {
      if (c < 0x20 || c > 0x7E) std::abort();
    }
    return 0;
  } catch (const Constraint_Error& e) {
    if (std::string_view(e.what()).find("(ERR986)") == std::string_view::npos) std::abort();
    return 0;
  }

  const bool refused = web_api::Check_Operation_Allowed(ctx, parse);  // true means refused
  const MM_Vectors messages = ctx.Message_Handler->Take_Messages();
  for (const Stored_Message& m : messages) {
    if (m.D != Message_Level::ERROR) std::abort();
  }
  if (refused != !messages.empty()) std::abort();
  if (parse.Failed && !refused) std::abort();
  if (refused) return 0;

  const Operation_Request& r = ctx.Request;
  const operations::Operation_Row& row = operations::Row_Of(r.Operation);
  if (row.Web != operations::Web_Use::ALLOWED) std::abort();
  using operations::Web_Needs;
  switch (row.Needs) {
    case Web_Needs::TITLE:
      if (r.Title.empty()) std::abort();
      break;
    case Web_Needs::TAG:
      if (r.Tag.empty()) std::abort();
      break;
    case Web_Needs::COMMENT:
      if (r.Comment.empty()) std::abort();
      break;
    case Web_Needs::KEY_VALUE:
      if (r.Key.empty() || r.Value.empty()) std::abort();
      break;
    case Web_Needs::KEY_OLD_NEW:
      if (r.Key.empty() || r.Old_Value.empty() || r.New_Value.empty()) std::abort();
      break;
    case Web_Needs::STATUS:
      // No ticket exists in the fuzzed silo, so no merge can pass.
      if (!parse.Status_Given || r.Status == Status::MERGED || r.Status == Status::DUPLICATE) {
        std::abort();
      }
      break;
    case Web_Needs::FILE_NUM:
      if (!parse.File_Num_Given || r.File_Num < 1) std::abort();
      break;
    case Web_Needs::ENTRY_NUM:
      if (!parse.Entry_Num_Given || r.Entry_Num < 1) std::abort();
      break;
    case Web_Needs::NOTHING:
      break;
  }
  return 0;
}
