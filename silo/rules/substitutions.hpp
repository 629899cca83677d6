// Placeholders in texts: "${userid}" stands for the acting user's ID and
// "${value}" for a value the caller gives (the hyperlink targets of
// render_p_as_hyperlinks); "$${" writes a literal "${". Search keys, the tags
// and properties of new tickets and hyperlink targets pass through here.
//
// One left-to-right scan: at "$${" the text "${" is written; at "${" the name
// runs to the first "}" after it (any characters, "$" and "{" included) and
// is compared exactly: "userid" gives the user ID, "value" gives Value when
// Use_Value, anything else (USERID, the empty name, "value" without
// Use_Value) is copied unchanged from "${" to "}"; a "${" with no "}" after
// it is copied and the scan goes on behind it. Substituted text is never
// scanned again.
//
// These are plain functions of their arguments: the result depends only on
// Template, the context's user ID and Value, and works on any piece of text.
// A caller that must not let a user ID's characters count as syntax (search
// keys of access rules, for instance) splits its text first and substitutes
// into each piece. The user ID is asked for only when "${userid}" occurs.
// No state; any thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::substitutions {

// Template with its placeholders replaced. "${userid}" in a context without
// a user (a base context) passes on its Program_Error "No user ID for base
// context (ERR489)".
UBS Substitute(const Context_Base_R& ctx, std::string_view templ, bool use_value,
               std::string_view value);

// Substitute on a plain text (no value unless one is given).
UBS Substitute_String(const Context_Base_R& ctx, std::string_view templ, bool use_value = false,
                      std::string_view value = {});

// Substitute on a one-line text; the result is made a one-line text again
// (To_OLS), so "Empty OLS type is not allowed (ERR097)" when nothing is left.
OLS Substitute_OLS(const Context_Base_R& ctx, const OLS& templ, bool use_value = false,
                   std::string_view value = {});

}  // namespace tw::substitutions
