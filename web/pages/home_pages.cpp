#include "web/pages/home_pages.hpp"

namespace tw::assets2 {

UBS Front_Page(const Client_Context_R&) { return {}; }
UBS Predefined_Searches_Page(const Client_Context_R&) { return {}; }
UBS New_Ticket_Page(const Client_Context_R&) { return {}; }
UBS Special_Commands_Page(const Client_Context_R&) { return {}; }
UBS Special_Command_Result_Page(const Client_Context_R&, std::string_view) { return {}; }
UBS Search_Page(const Client_Context_R&) { return {}; }

}  // namespace tw::assets2
