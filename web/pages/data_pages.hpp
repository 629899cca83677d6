// The pages that show data: the ticket list, calendar and activity views,
// one ticket, and the personal server's attach-files page. Each is a
// skeleton in the common frame (page_frame.hpp) whose container division
// carries the page's arguments in data- attributes; the browser client reads
// them and fills the page from the JSON API. The arguments are inserted
// escaped, otherwise unchanged (the request handler has already lower-cased
// or reduced them). Stateless; any thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::assets2 {

// GET "/list/" F "/" S: container ss_container with data-filter and
// data-sort.
UBS List_Page(const Client_Context_R& ctx, std::string_view filter, std::string_view sort);
// GET "/calendar/" D1 "/" D2 "/" F: container ssc_container with
// data-filter, data-dfrom and data-dto.
UBS Calendar_Page(const Client_Context_R& ctx, std::string_view from, std::string_view to,
                  std::string_view filter);
// GET "/activity/" D1 "/" D2 "/" U "/" F: container ssa_container with
// data-filter, data-dfrom, data-dto and data-sun.
UBS Activity_Page(const Client_Context_R& ctx, std::string_view from, std::string_view to,
                  std::string_view user, std::string_view filter);
// GET "/ticket/" N: container tt_container with data-ticket; Number may be
// empty.
UBS Ticket_Page(const Client_Context_R& ctx, std::string_view number);
// GET "/attach/" N (personal server): container aa_container with
// data-ticket and a heading link to the ticket page.
UBS Attach_Files_Page(const Client_Context_R& ctx, std::string_view number);

}  // namespace tw::assets2
