// The frame that every full HTML page of the two web servers shares: the
// document head with the client scripts, style sheet and icons, the top link
// bar, the user header, the status elements that the browser client drives,
// and the footer. A page is a skeleton without ticket data; the browser
// client finds out which page it is on from element ids and reads the page's
// parameters from data- attributes.
//
// Every value inserted into a page (the root prefix, the anti-forgery token,
// the user ID, the silo root and the page arguments) goes through
// html_escape, in element text and attribute values alike. Every URL of a
// page is the request's root prefix followed by a path that begins with "/".
//
// The functions keep no state and may run on any number of threads at once.
// They read the request's context (owned by the calling thread) and the
// server kind of the global server object (under that object's own lock);
// when no server kind is set, Get_Server_T's Program_Error "Server_T not set
// (ERR393)" passes through and no page is produced.
#pragma once

#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::assets2 {

// The page that the top link bar stands on; each kind leaves its own link
// out of the bar, OTHER_PAGE none. No page passes MANUAL_PAGE (the manual
// has no bar).
enum class Page_Kind {
  HOME_PAGE,
  HOME_PAGE_SEARCHES_ONLY,
  HOME_PAGE_NEW_TICKET_ONLY,
  SPECIAL_COMMANDS_PAGE,
  SEARCH_PAGE,
  MANUAL_PAGE,
  CHPASSWD_PAGE,
  OTHER_PAGE
};

// Text with '&', '<', '>', '"' and '\'' replaced by "&amp;", "&lt;", "&gt;",
// "&quot;" and "&#39;"; every other byte unchanged.
UBS html_escape(std::string_view text);

// The request's root prefix: the path under which a reverse proxy publishes
// the server, empty unless the request handler set it from the path-prefix
// header (held in the request as Path_Prefix). Not escaped.
const UBS& Root_Prefix(const Client_Context_R& ctx);

// Root prefix + Path, both escaped: the form of every URL in a page.
UBS page_url(const Client_Context_R& ctx, std::string_view path);

// The title element (EscapedTitle as it stands), the end of the head and the
// start of the body.
UBS title_and_body(std::string_view escaped_title);

// The document's start up to the icon links: the root element html with id
// htmlroot (and data-csrf with the token only when the context holds one),
// the opening of the head, the three deferred scripts /code.js,
// /clipboard.js and /code2.js, the style sheet /style.css and
// Favicon_Links. The caller adds the title, closes the head and opens the
// body.
UBS Page_Head(const Client_Context_R& ctx);
// The five icon links, sizes 16, 32, 64, 128 and 256 in this order.
UBS Favicon_Links(const Client_Context_R& ctx);
// One icon link for Size (decimal text): href prefix + "/favicon" + Size +
// ".png", sizes Size "x" Size, type image/png.
UBS Favicon_Link(const Client_Context_R& ctx, std::string_view size);

// The top link bar (id zz_toplink, data-servert "uws" or "web" from the
// server kind, data-twroot the root prefix): Home, Predefined searches, New
// ticket, Search, Manual, Special commands, and on the multi-user server
// also Change password and the logout button; the link of Kind's own page
// is left out. A kind outside the enumeration raises Constraint_Error
// "Invalid page kind (ERR916)".
UBS Top_Links(const Client_Context_R& ctx, Page_Kind kind);

// The user header: the user ID and the silo root.
UBS User_Header(const Client_Context_R& ctx);

// The footer with the version and build, followed by Page_End_HTML.
UBS Page_Footer();

// "</body>\n</html>\n".
std::string_view Page_End_HTML();

// The working indicator (id and class working) and the fault indicator (id
// and class fault; the style sheet hides it until the client shows it).
std::string_view working_div_html();
std::string_view fault_div_html();

// The working and fault indicators and the opening of the division of class
// frontpage2 with the empty message list; the page closes frontpage2.
std::string_view Status_Divs_HTML();

}  // namespace tw::assets2
