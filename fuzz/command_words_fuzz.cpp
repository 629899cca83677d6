// Fuzzes the command-word parser with the words of one batch line (the path
// the web API's batch command takes). The first byte chooses whether
// administration operations are allowed. Parsing must end normally, or with
// "(ERR005)" when only option words were given, or with the empty ticket
// number or one-line text failures; the request must never name an operation
// that no word names, nor an administration operation when they are not
// allowed. Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/errors.hpp"
#include "operations/cli.hpp"
#include "operations/line_split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool admin_allowed = (data[0] & 1) != 0;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  tw::UBS_Vectors words;
  try {
    words = tw::cli::Split_Line(line);
  } catch (const tw::Parse_Error&) {
    return 0;
  }

  tw::Client_Context_R ctx;
  ctx.Attach_New_Message_Handler();
  try {
    tw::cli::Parse(ctx, words, admin_allowed);
  } catch (const tw::Too_Few_Arguments& e) {
    if (std::string_view(e.what()) != "(ERR005)") std::abort();
    return 0;
  } catch (const tw::Program_Error& e) {
    const std::string_view what = e.what();
    if (what != "Empty TNS type is not allowed (ERR096)" &&
        what != "Empty OLS type is not allowed (ERR097)") {
      std::abort();
    }
    return 0;
  }

  const tw::Operation op = ctx.Request.Operation;
  if (op == tw::Operation::MOVE_FILE) std::abort();
  if (!admin_allowed && static_cast<int>(op) <= static_cast<int>(tw::Operation::SHOW_SILOS)) {
    std::abort();
  }
  if (ctx.Request.Via != tw::Interface_Kind::CLI || ctx.Request.Admin_Allowed) std::abort();
  if (words.empty() && op != tw::Operation::HELP) std::abort();
  return 0;
}
