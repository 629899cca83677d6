/*
 * Normalises the two dates of a request into the response and, when asked, puts a window built
 * from them in front of the search key.
 */
#include "operations/ops_dated.hpp"

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"

namespace tw::operations {

namespace {

// Normalise_Date through the context's handler, or a private one when the
// context has none.
bool normalise(Client_Context_R& ctx, OLS& value) {
  if (ctx.Message_Handler) return dates::Normalise_Date(*ctx.Message_Handler, value);
  Message_R quiet;
  return dates::Normalise_Date(quiet, value);
}

}  // namespace

void Fixup_Times_And_Search(Client_Context_R& ctx, bool narrow_search) {
  OLS from = To_OLS(ctx.Request.From_Time);
  OLS to = To_OLS(ctx.Request.To_Time);
  if (!normalise(ctx, from)) throw Program_Error("“From time” does not match date format (ERR447)");
  if (!normalise(ctx, to)) throw Program_Error("“To time” does not match date format (ERR448)");
  // Stored only once both texts have parsed, so a bad second date leaves both response fields as
  // they were.
  ctx.Response.From_Time = from.str();
  ctx.Response.To_Time = to.str();
  if (!narrow_search) return;

  const UBS window = "p=last_update:]" + from.str() + ": p=opened:[" + to.str() + ":";
  UBS& key = ctx.Request.Search_Key;
  // Trimming comes before the tests, so "  ALL " also counts as no key and is replaced by the
  // window.
  key = misc::Trim(key);
  if (key.empty() || key == "*" || misc::To_Lower(key) == "all") {
    key = window;
  } else {
    key = window + " " + key;
  }
}

}  // namespace tw::operations
