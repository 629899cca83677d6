/*
 * Copies a template from left to right, replacing the placeholders for user ID and value on the
 * way. Substitute does the work; the other two adapt it to plain and one-line texts.
 */
#include "silo/rules/substitutions.hpp"

#include <optional>

namespace tw::substitutions {

UBS Substitute(const Context_Base_R& ctx, std::string_view templ, bool use_value,
               std::string_view value) {
  UBS out;
  out.reserve(templ.size());
  std::optional<UBS> user_id;
  std::size_t p = 0;
  while (p < templ.size()) {
    std::string_view rest = templ.substr(p);
    // Tested before "${", since otherwise the first '$' would be copied and the rest taken as a
    // placeholder. "$${userid}" thus comes out as "${userid}".
    if (rest.starts_with("$${")) {
      out += "${";
      p += 3;
    } else if (rest.starts_with("${")) {
      std::size_t close = templ.find('}', p + 2);
      if (close == std::string_view::npos) {
        out += "${";
        p += 2;
        continue;
      }
      std::string_view name = templ.substr(p + 2, close - p - 2);
      if (name == "userid") {
        // Fetched at most once per call, however often the placeholder occurs.
        if (!user_id) user_id = ctx.User_ID().str();
        out += *user_id;
      } else if (name == "value" && use_value) {
        out += value;
      } else {
        out += templ.substr(p, close + 1 - p);
      }
      p = close + 1;
    } else {
      out += templ[p];
      ++p;
    }
  }
  return out;
}

UBS Substitute_String(const Context_Base_R& ctx, std::string_view templ, bool use_value,
                      std::string_view value) {
  return Substitute(ctx, templ, use_value, value);
}

OLS Substitute_OLS(const Context_Base_R& ctx, const OLS& templ, bool use_value,
                   std::string_view value) {
  return To_OLS(Substitute(ctx, templ.str(), use_value, value));
}

}  // namespace tw::substitutions
