/*
 * Answers with two lists from the silo configuration: the creation rules narrowed to those the
 * user passes, and the searches as configured. Each list is set as soon as it is complete, so a
 * failure while building the second leaves the first in place.
 */
#include "web/api/fpconfig_answer.hpp"

#include <exception>
#include <string_view>

#include "selection/acl.hpp"
#include "web/api/api_answer.hpp"

namespace tw::web_api {

namespace {

std::string_view search_kind_text(Silo_Search_Kind kind) {
  switch (kind) {
    case Silo_Search_Kind::ST_SEARCH:
      return "search";
    case Silo_Search_Kind::ST_ACTIVITY:
      return "activity";
    case Silo_Search_Kind::ST_CALENDAR:
      return "calendar";
  }
  // Reached only for a value outside the enumerators above, which then counts as a plain search.
  return "search";
}

// Whether the user may create tickets under Crule; any failure of the check
// (not only a denial) counts as no.
bool may_create(Client_Context_R& ctx, const OLS& crule) {
  try {
    return acl::Has_Creation_Permission(ctx, crule);
  } catch (const std::exception&) {
    // Swallowing the failure costs only this one rule, and the caller's loop goes on; something
    // not derived from std::exception would still pass through.
    return false;
  }
}

}  // namespace

void Front_Page_Configuration_Answer(const UBS_Vectors&, Client_Context_R& ctx,
                                     Streamed_Answer& answer) {
  JSON_Value crules = JSON_Value::array();
  JSON_Value searches = JSON_Value::array();
  // Must come before both loops, which read ctx.Config; a failure here leaves neither key set.
  Maybe_Lock_And_Read_Metadata(ctx, "read metadata (2)");
  for (const Creation_Rule& rule : ctx.Config.crules) {
    if (!may_create(ctx, rule.SELECTOR)) continue;
    JSON_Value object = JSON_Value::object();
    object["selector"] = rule.SELECTOR.str();
    object["description"] = rule.DESCRIPTION.str();
    crules.push_back(std::move(object));
  }
  answer.Set("crules", crules);
  for (const Silo_Search& search : ctx.Config.searches) {
    JSON_Value object = JSON_Value::object();
    object["stype"] = std::string(search_kind_text(search.S_TYPE));
    object["description"] = search.DESCRIPTION;
    object["selector"] = search.SELECTOR;
    object["sort"] = search.SORT;
    // The dates go out as configured, with no window worked out here.
    object["date1"] = search.DATE1;
    object["date2"] = search.DATE2;
    object["username"] = search.USERNAME;
    searches.push_back(std::move(object));
  }
  answer.Set("searches", searches);
}

}  // namespace tw::web_api
