#include "web/pages/data_pages.hpp"

namespace tw::assets2 {

UBS List_Page(const Client_Context_R&, std::string_view, std::string_view) { return {}; }
UBS Calendar_Page(const Client_Context_R&, std::string_view, std::string_view, std::string_view) {
  return {};
}
UBS Activity_Page(const Client_Context_R&, std::string_view, std::string_view, std::string_view,
                  std::string_view) {
  return {};
}
UBS Ticket_Page(const Client_Context_R&, std::string_view) { return {}; }
UBS Attach_Files_Page(const Client_Context_R&, std::string_view) { return {}; }

}  // namespace tw::assets2
