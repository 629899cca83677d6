#include "web/server/handler/http_cookies.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Http_Cookies, ReadsTheFirstCookieOfTheNameAcrossHeaders) {
  struct Case {
    std::vector<std::string> headers;
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {{"a=1; tidewell_7046_pin=123456; b=2"}, "tidewell_7046_pin", "123456"},
      // The HTTP library has decoded the header once; no second decoding.
      {{"x=1", " tidewell_session = abc%20d ; y=2"}, "tidewell_session", "abc%20d"},
      {{"pin=\"0042\""}, "pin", "0042"},
      {{"Pin=1; pin=2"}, "pin", "2"},    // names keep their letter case
      {{"pin=1", "pin=2"}, "pin", "1"},  // the first wins
      {{"pinx=1; xpin=2"}, "pin", ""},   // whole names only
      {{"pin"}, "pin", ""},              // no value at all
      {{}, "pin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + (c.headers.empty() ? "" : c.headers[0]));
    httplib::Request request;
    for (const std::string& h : c.headers) request.headers.emplace("Cookie", h);
    EXPECT_EQ(http_cookies::Cookie_Value(request, c.name), c.value);
  }
}

TEST(Http_Cookies, SetAndClearCarryEveryAttribute) {
  httplib::Response response;
  http_cookies::Set_Cookie(response, "tidewell_7046_pin", "012345");
  http_cookies::Clear_Cookie(response, "tidewell_session");
  ASSERT_EQ(response.get_header_value_count("Set-Cookie"), 2u);
  EXPECT_EQ(response.get_header_value("Set-Cookie", 0),
            "tidewell_7046_pin=012345; Max-Age=315360000; Path=/; Secure; HttpOnly; SameSite=Lax");
  EXPECT_EQ(response.get_header_value("Set-Cookie", 1),
            "tidewell_session=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Lax");
  // A value cannot add attributes of its own.
  EXPECT_EQ(http_cookies::Set_Cookie_Text("c", "a; Domain=x", 1),
            "c=a%3B%20Domain%3Dx; Max-Age=1; Path=/; Secure; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace tw
