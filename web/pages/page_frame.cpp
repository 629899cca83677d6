/*
 * Builds the HTML frame of a page as strings that the caller joins in order. Page_Head opens the
 * document and leaves the head open, title_and_body closes the head and opens the body, and
 * Page_Footer ends both body and document through Page_End_HTML. Request values enter the text
 * through html_escape and URLs through page_url, which escapes prefix and path. Titles and link
 * labels go in as they stand, so they must already be valid HTML.
 */
#include "web/pages/page_frame.hpp"

#include <array>
#include <string>

#include "core/build.hpp"
#include "core/errors.hpp"
#include "web/server/global_server.hpp"

namespace tw::assets2 {

namespace {

struct Top_Link {
  // The page on which this link is left out, as it would only lead to itself.
  Page_Kind own_page;
  std::string_view path;
  // HTML, not plain text: escaping the label would show its character references literally.
  std::string_view label;
};

// The links of the bar that both servers show, in order.
constexpr std::array<Top_Link, 6> k_top_links = {{
    {Page_Kind::HOME_PAGE, "/", "&#x2302; Home"},
    {Page_Kind::HOME_PAGE_SEARCHES_ONLY, "/hso", "&#x1F50D; Predefined searches"},
    {Page_Kind::HOME_PAGE_NEW_TICKET_ONLY, "/hnt", "&#x2605; New ticket"},
    {Page_Kind::SEARCH_PAGE, "/search", "&#x1F50E; Search"},
    {Page_Kind::MANUAL_PAGE, "/doc/manual", "&#x1f4d6; Manual"},
    {Page_Kind::SPECIAL_COMMANDS_PAGE, "/sc", "&#x26A0;&#x2620; Special commands"},
}};

}  // namespace

// Works in one pass over the bytes, so the '&' of a replacement is not escaped again: "a<b" gives
// "a&lt;b". Multi-byte UTF-8 characters pass through whole, since none of their bytes equals one
// of the five special characters.
UBS html_escape(std::string_view text) {
  UBS out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The reference points into the request held by ctx and must not outlive it.
const UBS& Root_Prefix(const Client_Context_R& ctx) { return ctx.Request.Path_Prefix; }

UBS page_url(const Client_Context_R& ctx, std::string_view path) {
  return html_escape(Root_Prefix(ctx)) + html_escape(path);
}

UBS Page_Head(const Client_Context_R& ctx) {
  UBS out = "<html id=\"htmlroot\"";
  if (ctx.Has_CSRF_Token()) out += " data-csrf=\"" + html_escape(ctx.CSRF_Token()) + "\"";
  out += ">\n<head>\n";
  for (std::string_view script : {"/code.js", "/clipboard.js", "/code2.js"}) {
    out += "<script defer src=\"" + page_url(ctx, script) + "\"></script>\n";
  }
  out += "<link rel=\"stylesheet\" href=\"" + page_url(ctx, "/style.css") + "\">\n";
  out += Favicon_Links(ctx);
  return out;
}

UBS Favicon_Links(const Client_Context_R& ctx) {
  UBS out;
  for (std::string_view size : {"16", "32", "64", "128", "256"}) out += Favicon_Link(ctx, size);
  return out;
}

UBS Favicon_Link(const Client_Context_R& ctx, std::string_view size) {
  const UBS s = html_escape(size);
  // For size "32" the path ends in /favicon32.png and the sizes attribute is 32x32.
  return "<link rel=\"icon\" href=\"" + page_url(ctx, "/favicon" + UBS(size) + ".png") +
         "\" sizes=\"" + s + "x" + s + "\" type=\"image/png\">\n";
}

UBS title_and_body(std::string_view escaped_title) {
  return "<title>" + UBS(escaped_title) + "</title>\n</head>\n<body>\n";
}

UBS Top_Links(const Client_Context_R& ctx, Page_Kind kind) {
  // The test relies on HOME_PAGE being the first enumerator and OTHER_PAGE the last; a kind added
  // after OTHER_PAGE would be rejected here.
  if (kind < Page_Kind::HOME_PAGE || kind > Page_Kind::OTHER_PAGE) {
    throw Constraint_Error("Invalid page kind (ERR916)");
  }
  const bool multi_user = global_server::Get_Server_T() == global_server::Server_T::S_WEB;
  UBS out = "<div class=\"toplink\" id=\"zz_toplink\" data-servert=\"";
  out += multi_user ? "web" : "uws";
  out += "\" data-twroot=\"" + html_escape(Root_Prefix(ctx)) + "\">Tidewell ";
  auto link = [&](std::string_view path, std::string_view label) {
    out += "\n<a href=\"" + page_url(ctx, path) + "\">" + UBS(label) + "</a>";
  };
  for (const Top_Link& l : k_top_links) {
    // CHPASSWD_PAGE and OTHER_PAGE match no entry of the table, so those pages get all six links.
    if (l.own_page != kind) link(l.path, l.label);
  }
  if (multi_user) {
    if (kind != Page_Kind::CHPASSWD_PAGE) link("/changepw", "&#x26BF; Change password");
    out += "\n<button id=\"wwlogout\" class=\"hwre btnaslnk\">&#x2612; Logout</button>";
  }
  out += "\n</div>\n";
  return out;
}

UBS User_Header(const Client_Context_R& ctx) {
  return "<div class=\"ushead\"><div class=\"username\">" + html_escape(ctx.User_ID().str()) +
         "</div><div class=\"silo\">" + html_escape(ctx.Silo_Root) + "</div></div>\n";
}

UBS Page_Footer() {
  return "<div class=\"footer\"><div>Tidewell ticketing system, version " + UBS(build::Version) +
         ", build " + std::to_string(build::Build_Number) + "</div></div>\n" + UBS(Page_End_HTML());
}

std::string_view Page_End_HTML() { return "</body>\n</html>\n"; }

std::string_view working_div_html() {
  return "<div id=\"working\" class=\"working\"><div class=\"workinginner\">"
         "Working, please wait…</div></div>\n";
}

std::string_view fault_div_html() {
  return "<div id=\"fault\" class=\"fault\"><div class=\"faultinner\">"
         "Error on call! Maybe authentication problem?  Try reloading (input data will be "
         "lost)…</div></div>\n";
}

std::string_view Status_Divs_HTML() {
  // Built on the first call and then kept, so the returned view stays valid after the call. C++
  // makes the initialisation of a local static thread-safe.
  static const UBS text = UBS(working_div_html()) + UBS(fault_div_html()) +
                          "<div class=\"frontpage2\">\n"
                          "<div id=\"messages\" class=\"messages\"></div>\n";
  return text;
}

}  // namespace tw::assets2
