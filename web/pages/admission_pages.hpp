// The pages a browser gets before it is admitted (the personal server's PIN
// page, the multi-user server's login page), the change-password page, and
// the short error pages that the request handler sends when it cannot serve
// a request. The PIN, login and change-password pages use the common frame
// (page_frame.hpp); the error pages are minimal documents without frame,
// scripts or footer. Stateless; any thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::assets2 {

// NOT_FOUND: title and text "Not found"; NOT_IMPLEMENTED: "Not implemented".
enum class Error_Page_Kind { NOT_FOUND, NOT_IMPLEMENTED };

// The PIN entry page of the personal server: no top link bar, no user
// header, no zz_toplink element.
UBS PIN_Page(const Client_Context_R& ctx);

// The login page of the multi-user server: no top link bar and no user
// header, but a needlogin division with id zz_toplink and data-twroot, so
// that the client finds the root prefix.
UBS Login_Page(const Client_Context_R& ctx);

// The change-password form in the frame, top link bar of CHPASSWD_PAGE, no
// user header.
UBS Change_Password_Page(const Client_Context_R& ctx);

// The minimal error document: title and only paragraph the kind's text, the
// style sheet under the root prefix; ends with "</html>" and no line break.
// A kind outside the enumeration raises Constraint_Error "Invalid error page
// kind (ERR915)".
UBS Error_Page(const Client_Context_R& ctx, Error_Page_Kind kind);

// The fixed 99-byte "Something broke" document of eight lines, sent when an
// export fails.
std::string_view Something_Broke_HTML();

}  // namespace tw::assets2
