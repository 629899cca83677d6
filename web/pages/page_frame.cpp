#include "web/pages/page_frame.hpp"

namespace tw::assets2 {

UBS html_escape(std::string_view text) { return UBS(text); }
const UBS& Root_Prefix(const Client_Context_R& ctx) { return ctx.Request.Path_Prefix; }
UBS Page_Head(const Client_Context_R&) { return {}; }
UBS Favicon_Links(const Client_Context_R&) { return {}; }
UBS Favicon_Link(const Client_Context_R&, std::string_view) { return {}; }
UBS Top_Links(const Client_Context_R&, Page_Kind) { return {}; }
UBS User_Header(const Client_Context_R&) { return {}; }
UBS Page_Footer() { return {}; }
std::string_view Page_End_HTML() { return "</body>\n</html>\n"; }
std::string_view Status_Divs_HTML() { return {}; }

}  // namespace tw::assets2
