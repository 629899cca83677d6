// The password change of the multi-user server: POST /api/changepw with the
// body {"old": <current password>, "new": <new password>} (both JSON
// strings, taken as they are; other keys are ignored). The request was
// admitted by its session and anti-forgery token, so the acting user is the
// session's user; the old password is still required, and it is checked
// through the login back-off (web/server/login_throttle.hpp): while the
// user's checks are refused the change fails as with a wrong password.
//
// Answer keys, before "msgs":
// - none, after "Missing change password data! (ERR416)" (ERROR, request)
//   when "old" or "new" is not a string, or the body is no JSON object;
// - "result": "changepw", "changepw": true and "Change password for <user>
//   succeeded (WRN421)" (WARNING, request and console) when the password was
//   changed; "changepw": false and "Change password for <user> failed!
//   (WRN422)" when the old password was wrong.
// Any failure sends "Exception during operation (ERR417)" (ERROR) to the
// request and "Exception during operation (ERR418): <failure>" to the
// server console; the answer keeps the keys set before it (a body that is
// not JSON leaves none). No password ever reaches a message, the console or
// the answer (the JSON reader quotes nothing of the text it refuses).
//
// Any worker thread; waits for the authentication thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/json_writer.hpp"

namespace tw::web_api {

// Runs the password change in Text (the request body) for Ctx's user into Answer. Never
// raises.
void Post_Changepw(std::string_view text, Client_Context_R& ctx, JSON_Value& answer);

}  // namespace tw::web_api
