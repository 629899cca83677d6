/*
 * Builds the pages shown before or beside the normal ones and checks their markup: PIN entry,
 * login, password change, the error pages and the last-resort page. Form pages are parsed into a
 * tree and their elements reduced to short strings by Shape, so attributes can be compared in one
 * line. Error pages are compared byte for byte instead, as their line breaks are part of what is
 * fixed.
 */
#include "web/pages/admission_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/html_tree.hpp"
#include "support/server_kind.hpp"

namespace tw::assets2 {
namespace {

using global_server::Server_T;
using test::Html_Document;
using test::Html_Element;
using test::Parse_Html;

// Tag and the listed attributes of an element, as "tag a=v b=v"; a bare
// attribute shows as its name alone.
std::string Shape(const Html_Element* e, const std::vector<std::string>& names) {
  // A missing element turns into text, so the comparison fails readably instead of following a
  // null pointer.
  if (!e) return "(missing)";
  std::string out = e->tag;
  // Attributes come in the order of the names asked for, not in the page's order. Those on the
  // element but not in the list are left out, so a test sees just what it names.
  for (const std::string& n : names) {
    if (!e->has(n)) continue;
    out += " " + n;
    if (!e->attr(n).empty()) out += "=" + e->attr(n);
  }
  return out;
}

// Includes disabled, so an expected string without that word also states that the input starts
// enabled.
const std::vector<std::string> k_input_attributes = {"type",      "name",  "minlength", "maxlength",
                                                     "autofocus", "value", "disabled"};

TEST(Admission_Pages, PinPageHasTheFormAndNoBarSoTheClientUsesTheEmptyPrefix) {
  Client_Context_R ctx;
  const Html_Document doc = Parse_Html(PIN_Page(ctx));
  // The absent element is the one that carries the path prefix on the login page.
  EXPECT_EQ(doc.by_id("zz_toplink"), nullptr);
  const Html_Element* pin = doc.by_id("np_pin");
  EXPECT_EQ(Shape(pin, k_input_attributes),
            "input type=password name=np_pin minlength=6 maxlength=6 autofocus");
  EXPECT_EQ(Shape(doc.by_id("np_submit"), k_input_attributes), "input type=submit value=Set PIN");
  const auto divs = doc.by_tag("div");
  ASSERT_FALSE(divs.empty());
  EXPECT_EQ(divs[0]->attr("class"), "needpin");
  EXPECT_EQ(doc.by_tag("p").at(0)->text(), "Enter a PIN");
}

TEST(Admission_Pages, LoginPageCarriesTheRootPrefixWithoutServerKind) {
  // The second prefix holds a quote and a less-than sign: unless the page escapes them, the parsed
  // attribute won't equal the original.
  for (const char* prefix : {"", "/desk\"<"}) {
    SCOPED_TRACE(prefix);
    Client_Context_R ctx;
    ctx.Request.Path_Prefix = prefix;
    const Html_Document doc = Parse_Html(Login_Page(ctx));
    const Html_Element* root = doc.by_id("zz_toplink");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->attr("class"), "needlogin");
    // The attribute must be present even when the prefix is empty, which a comparison of values
    // alone might not show.
    ASSERT_TRUE(root->has("data-twroot"));
    EXPECT_EQ(root->attr("data-twroot"), prefix);
    EXPECT_FALSE(root->has("data-servert"));
    EXPECT_EQ(root->descendants().at(0)->text(), "Enter username and password");
    EXPECT_EQ(Shape(doc.by_id("nl_username"), k_input_attributes),
              "input type=text name=nl_username autofocus");
    EXPECT_EQ(Shape(doc.by_id("nl_password"), k_input_attributes),
              "input type=password name=nl_password");
    EXPECT_EQ(Shape(doc.by_id("nl_submit"), k_input_attributes), "input type=submit value=Login");
    // The three inputs are inside the needlogin division.
    EXPECT_EQ(root->descendants().size(), 4u);
  }
}

TEST(Admission_Pages, ChangePasswordPageHasTheFormAndOnlyTheMultiUserLogout) {
  // Runs for both server kinds, as the logout element must appear for S_WEB and be absent for
  // S_UWS. The kind has to be set before the page is built.
  for (Server_T server : {Server_T::S_UWS, Server_T::S_WEB}) {
    SCOPED_TRACE(global_server::Server_T_Images[int(server)]);
    test::Server_Kind_Scope scope(server);
    Client_Context_R ctx;
    const Html_Document doc = Parse_Html(Change_Password_Page(ctx));
    EXPECT_EQ(doc.by_id("wwlogout") != nullptr, server == Server_T::S_WEB);
    const Html_Element* form = nullptr;
    for (const Html_Element* e : doc.by_tag("div")) {
      if (e->attr("class") == "changepassword") form = e;
    }
    ASSERT_NE(form, nullptr);
    // The form is flattened into one list of strings, paragraphs by their text and other elements
    // by their attributes, so order and completeness are checked in one comparison.
    std::vector<std::string> shapes;
    for (const Html_Element* e : form->descendants()) {
      shapes.push_back(e->tag == "p" ? "p " + e->text()
                                     : Shape(e, {"type", "id", "name", "value"}));
    }
    EXPECT_EQ(shapes, (std::vector<std::string>{
                          "p Enter current password",
                          "input type=password id=cp_current name=cp_current",
                          "br",
                          "p Enter new password (twice) — use a strong password",
                          "input type=password id=cp_new name=cp_new",
                          "input type=password id=cp_check name=cp_check",
                          "br",
                          "input type=submit id=cp_submit value=Change password",
                      }));
  }
}

TEST(Admission_Pages, ErrorPagesAreMinimalDocumentsWithoutFinalLineBreak) {
  struct Case {
    Error_Page_Kind kind;
    const char* prefix;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {Error_Page_Kind::NOT_FOUND, "",
       "<html>\n<head>\n<title>Not found</title>\n<link rel=\"stylesheet\" "
       "href=\"/style.css\">\n</head>\n<body>\n<p>Not found</p>\n</body>\n</html>"},
      {Error_Page_Kind::NOT_IMPLEMENTED, "/a&b",
       "<html>\n<head>\n<title>Not implemented</title>\n<link rel=\"stylesheet\" "
       "href=\"/a&amp;b/style.css\">\n</head>\n<body>\n<p>Not implemented</p>\n</body>\n</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Client_Context_R ctx;
    ctx.Request.Path_Prefix = c.prefix;
    // A token is set to show that it doesn't get into an error page: the expected text has no
    // place for it.
    ctx.Set_CSRF_Token("token");
    EXPECT_EQ(Error_Page(ctx, c.kind), c.expected);
  }
  Client_Context_R ctx;
  try {
    // 2 lies outside the two kinds tested above, and the page builder must raise an error for it
    // rather than return some page.
    Error_Page(ctx, static_cast<Error_Page_Kind>(2));
    ADD_FAILURE() << "no failure";
  } catch (const Constraint_Error& e) {
    EXPECT_STREQ(e.what(), "Invalid error page kind (ERR915)");
  }
}

// Takes no context, so it has neither prefix nor style sheet link. Unlike the error pages it ends
// with a line feed, which is among the 99 bytes.
TEST(Admission_Pages, SomethingBrokeIsTheFixedNinetyNineBytes) {
  EXPECT_EQ(Something_Broke_HTML(),
            "<html>\n<head>\n<title>Something broke</title>\n</head>\n<body>\n"
            "<p>Something broke</p>\n</body>\n</html>\n");
  EXPECT_EQ(Something_Broke_HTML().size(), 99u);
}

}  // namespace
}  // namespace tw::assets2
