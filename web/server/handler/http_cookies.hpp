// Cookies of the web servers, read from and written to HTTP messages by the
// project itself (the HTTP library has no cookie interface).
//
// Reading: every "Cookie" header of the request, in the order received, is a
// list of name=value pairs separated by ';'; blanks around names and values
// are ignored and a value in double quotes loses them. The first pair with
// the wanted name (exact, letter case included) gives the value (already
// percent-decoded by the HTTP library, see web/server/melange.hpp); an absent
// cookie reads as the empty text.
//
// Writing: one "Set-Cookie" header per cookie, with the attributes
// Max-Age, Path "/", Secure, HttpOnly and SameSite=Lax, and no Domain and no
// Comment. A set cookie lives 315360000 s (3650 days); a cleared one has the
// empty value and Max-Age 0. Values are percent-encoded except for letters,
// digits and "-._~".
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "core/string_types.hpp"
#include "web/pages/http_library.hpp"

namespace tw::http_cookies {

inline constexpr long long Cookie_Max_Age = 315360000;

// The value of the request's cookie called Name, or the empty text.
UBS Cookie_Value(const httplib::Request& request, std::string_view name);

// The value of the cookie called Name in one Cookie header's text.
UBS Cookie_From_Header(std::string_view header, std::string_view name, bool& found);

// Adds the Set-Cookie header that gives cookie Name the value Value.
void Set_Cookie(httplib::Response& response, std::string_view name, std::string_view value);

// Adds the Set-Cookie header that clears cookie Name.
void Clear_Cookie(httplib::Response& response, std::string_view name);

// The text of a Set-Cookie header (without the header name).
UBS Set_Cookie_Text(std::string_view name, std::string_view value, long long max_age);

}  // namespace tw::http_cookies
