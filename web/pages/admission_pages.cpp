/*
 * Builds the documents shown before admission, the change-password page and the short error
 * documents by joining fixed HTML pieces. The PIN, login and change-password builders start with
 * Page_Head, which leaves the head element open, and end with Page_Footer; what comes between must
 * close the head, open the body and balance its own divisions. Error_Page and Something_Broke_HTML
 * carry their whole document themselves.
 */
#include "web/pages/admission_pages.hpp"

#include "core/errors.hpp"
#include "web/pages/page_frame.hpp"

namespace tw::assets2 {

namespace {

// Sets the title, closes the head and opens the body itself, so PIN_Page must not call
// title_and_body as the other two forms do.
constexpr std::string_view k_pin_form_html =
    "<title>PIN required</title>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"needpin\">\n"
    "<p>Enter a PIN</p>\n"
    "<input type=\"password\" id=\"np_pin\" name=\"np_pin\" minlength=\"6\" maxlength=\"6\" "
    "autofocus>\n"
    "<input type=\"submit\" id=\"np_submit\" value=\"Set PIN\">\n"
    "</div>\n";

// The last line closes the division that Login_Page opens; that opening tag carries a value of the
// request and cannot be part of a constant.
constexpr std::string_view k_login_form_html =
    "<p>Enter username and password</p>\n"
    "<input type=\"text\" id=\"nl_username\" name=\"nl_username\" autofocus>\n"
    "<input type=\"password\" id=\"nl_password\" name=\"nl_password\">\n"
    "<input type=\"submit\" id=\"nl_submit\" value=\"Login\">\n"
    "</div>\n";

constexpr std::string_view k_change_password_body_html =
    "<div class=\"changepassword\">\n"
    "<p>Enter current password</p>\n"
    "<input type=\"password\" id=\"cp_current\" name=\"cp_current\">\n"
    "<br>\n"
    "<p>Enter new password (twice) — use a strong password</p>\n"
    "<input type=\"password\" id=\"cp_new\" name=\"cp_new\">\n"
    "<input type=\"password\" id=\"cp_check\" name=\"cp_check\">\n"
    "<br>\n"
    "<input type=\"submit\" id=\"cp_submit\" value=\"Change password\">\n"
    "</div>\n";

constexpr std::string_view k_something_broke_html =
    "<html>\n"
    "<head>\n"
    "<title>Something broke</title>\n"
    "</head>\n"
    "<body>\n"
    "<p>Something broke</p>\n"
    "</body>\n"
    "</html>\n";
// An edit that changes the length stops the build here, a reminder that the header promises the
// size too.
static_assert(k_something_broke_html.size() == 99);

std::string_view error_text(Error_Page_Kind kind) {
  switch (kind) {
    case Error_Page_Kind::NOT_FOUND:
      return "Not found";
    case Error_Page_Kind::NOT_IMPLEMENTED:
      return "Not implemented";
  }
  // Reached only by a value cast from outside the enumeration. The switch has no default, so a
  // compiler can warn when a new kind lacks its case.
  throw Constraint_Error("Invalid error page kind (ERR915)");
}

}  // namespace

UBS PIN_Page(const Client_Context_R& ctx) {
  return Page_Head(ctx) + UBS(k_pin_form_html) + Page_Footer();
}

UBS Login_Page(const Client_Context_R& ctx) {
  return Page_Head(ctx) + title_and_body("Login required") +
         "<div class=\"needlogin\" id=\"zz_toplink\" data-twroot=\"" +
         html_escape(Root_Prefix(ctx)) + "\">\n" + UBS(k_login_form_html) + Page_Footer();
}

UBS Change_Password_Page(const Client_Context_R& ctx) {
  return Page_Head(ctx) + title_and_body("Change password") +
         Top_Links(ctx, Page_Kind::CHPASSWD_PAGE) + UBS(k_change_password_body_html) +
         Page_Footer();
}

UBS Error_Page(const Client_Context_R& ctx, Error_Page_Kind kind) {
  const UBS text(error_text(kind));
  return "<html>\n<head>\n<title>" + text + "</title>\n<link rel=\"stylesheet\" href=\"" +
         page_url(ctx, "/style.css") + "\">\n</head>\n<body>\n<p>" + text +
         "</p>\n</body>\n</html>";
}

std::string_view Something_Broke_HTML() { return k_something_broke_html; }

}  // namespace tw::assets2
