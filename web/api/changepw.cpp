/*
 * Takes the two passwords out of the request body, runs the change inside the login throttle's
 * check and reports the outcome as a flag in the answer and as a message. Keys are set step by
 * step, so the answer after a failure shows how far the call came.
 */
#include "web/api/changepw.hpp"

#include <exception>
#include <string>

#include "authn/turnstile.hpp"
#include "core/misc.hpp"
#include "web/api/request_body.hpp"
#include "web/server/global_server.hpp"
#include "web/server/login_throttle.hpp"

namespace tw::web_api {

namespace {

// The member Name of Body when Body is an object and the member a string.
const std::string* given_text(const JSON_Value& body, const char* name) {
  // Null stands alike for a body that is no object, an absent member and a member of another type;
  // an empty string is still handed back. The pointer leads into Body, which must outlive it.
  if (!body.is_object()) return nullptr;
  const auto member = body.find(name);
  if (member == body.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

}  // namespace

void Post_Changepw(std::string_view text, Client_Context_R& ctx, JSON_Value& answer) {
  try {
    ctx.Request.Via = Interface_Kind::WEB;
    const JSON_Value body = Parse_Body(text);
    const std::string* old_password = given_text(body, "old");
    const std::string* new_password = given_text(body, "new");
    if (old_password == nullptr || new_password == nullptr) {
      ctx.Message(Message_Level::ERROR, "Missing change password data! (ERR416)");
      return;
    }
    answer["result"] = "changepw";
    const UBS user = ctx.User_ID().str();
    // The change itself serves as the throttle's password check, so there is no separate test of
    // the old password beforehand.
    const bool changed = login_throttle::Check_Password(
        user,
        [&] {
          return turnstile::Change_Password(user, *old_password, *new_password,
                                            ctx.Request.Session_Token);
        },
        [&] { return turnstile::User_Exists(user); });
    answer["changepw"] = changed;
    ctx.Message(Message_Level::WARNING,
                changed ? "Change password for " + user + " succeeded (WRN421)"
                        : "Change password for " + user + " failed! (WRN422)",
                Message_Mode::FULL);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      ctx.Message(Message_Level::ERROR, "Exception during operation (ERR417)");
      UBS text = misc::Exception_Text(failure);
      // back() on an empty string is undefined, hence the test first.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      global_server::Get_Server_Context().Message(Message_Level::ERROR,
                                                  "Exception during operation (ERR418): " + text);
    } catch (...) {
      // Nowhere left to tell; the answer carries what was set.
    }
  }
}

}  // namespace tw::web_api
