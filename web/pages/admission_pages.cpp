#include "web/pages/admission_pages.hpp"

namespace tw::assets2 {

UBS PIN_Page(const Client_Context_R&) { return {}; }
UBS Login_Page(const Client_Context_R&) { return {}; }
UBS Change_Password_Page(const Client_Context_R&) { return {}; }
UBS Error_Page(const Client_Context_R&, Error_Page_Kind) { return {}; }
std::string_view Something_Broke_HTML() { return {}; }

}  // namespace tw::assets2
