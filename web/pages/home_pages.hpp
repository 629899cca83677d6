// The ways into the system once a browser is admitted: the front page, its
// two partial forms (predefined searches only, new ticket only), the
// special-commands page, the page that shows a special command's result, and
// the search form. Each is a whole page in the common frame (page_frame.hpp)
// with a title division of class frontpage1; none carries data- attributes
// of its own. Stateless; any thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::assets2 {

// GET "/": status elements, the built-in searches, the new-ticket form and
// the links to search and manual.
UBS Front_Page(const Client_Context_R& ctx);
// GET "/hso": status elements and the built-in searches.
UBS Predefined_Searches_Page(const Client_Context_R& ctx);
// GET "/hnt": status elements and the new-ticket form.
UBS New_Ticket_Page(const Client_Context_R& ctx);
// GET "/sc": status elements, the special-commands list and the batch form.
UBS Special_Commands_Page(const Client_Context_R& ctx);
// GET "/sc/...": Result (escaped) in a division of class sc_result.
UBS Special_Command_Result_Page(const Client_Context_R& ctx, std::string_view result);
// GET "/search": the search form.
UBS Search_Page(const Client_Context_R& ctx);

}  // namespace tw::assets2
