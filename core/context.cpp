/*
 * Manages what a context owns and whom it acts for. The message handler is a shared pointer, so
 * several contexts can report through one handler. A base context refuses a user ID, while a
 * client context keeps the ID and the CSRF token in its Request, each with a flag that its setter
 * raises.
 */
#include "core/context.hpp"

#include <exception>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/rewrite.hpp"

namespace tw {

Context_Base_R::~Context_Base_R() {
  try {
    // The lock is released while the message handler is still attached.
    if (Silo_Set) Silo_Lock.Release(*this);
    Detach_Message_Handler();
  } catch (...) {
    // Reporting can throw as well; an exception that left the destructor would end the program.
    try {
      rewrite::Put_Error("Exception while finalizing context (ERR365): " +
                         misc::Exception_Text(std::current_exception()));
    } catch (...) {
    }
  }
}

void Context_Base_R::Attach_New_Message_Handler() {
  // Made before the old handler is dropped, so a failed allocation leaves the context as it was.
  auto handler = std::make_shared<Message_R>();
  Detach_Message_Handler();
  Message_Handler = std::move(handler);
}

void Context_Base_R::Attach_Message_Handler_From(const Context_Base_R& from) {
  // This copy keeps the handler alive when a context attaches from itself, as the detach below
  // would clear the source.
  tw::Message_Handler shared = from.Message_Handler;
  Detach_Message_Handler();
  if (!shared) {
    throw Constraint_Error("Can't share the message handler of a context that has none (ERR600)");
  }
  Message_Handler = std::move(shared);
}

void Context_Base_R::Copy_Silo_Info(const Context_Base_R& from) {
  Silo_Set = from.Silo_Set;
  Silo_Root = from.Silo_Root;
}

void Context_Base_R::Message(Message_Level level, std::string_view text, Message_Mode mode) {
  // Without a handler the message is silently dropped.
  if (Message_Handler) Message_Handler->Handler_Message(level, text, mode);
}

OLS Context_Base_R::User_ID() const { throw Program_Error("No user ID for base context (ERR489)"); }

bool Context_Base_R::Has_User_ID() const { return false; }

void Context_Base_R::Set_User_ID(const OLS&) {
  throw Program_Error("Can't set user ID on base context (ERR488)");
}

void Context_Base_R::Detach_Message_Handler() { Message_Handler.reset(); }

OLS Client_Context_R::User_ID() const { return Request.User_ID; }

bool Client_Context_R::Has_User_ID() const { return Request.User_ID_Set; }

void Client_Context_R::Set_User_ID(const OLS& id) {
  Request.User_ID = id;
  Request.User_ID_Set = true;
}

const UBS& Client_Context_R::CSRF_Token() const { return Request.CSRF_Token; }

bool Client_Context_R::Has_CSRF_Token() const { return Request.CSRF_Token_Set; }

void Client_Context_R::Set_CSRF_Token(const UBS& token) {
  Request.CSRF_Token = token;
  Request.CSRF_Token_Set = true;
}

// Copies field by field, so a new field that workers need must be added here. Silo_Lock is not
// copied, and the handler is shared rather than duplicated.
void Copy_For_Worker(Client_Context_R& to, const Client_Context_R& from) {
  to.Message_Handler = from.Message_Handler;
  to.User_Info = from.User_Info;
  to.User_Info_Loaded = from.User_Info_Loaded;
  to.Silo_Set = from.Silo_Set;
  to.Silo_Root = from.Silo_Root;
  to.Config = from.Config;
  to.Tickets_Issued = from.Tickets_Issued;
  to.Previous_Ticket_Number = from.Previous_Ticket_Number;
  to.Config_Loaded = from.Config_Loaded;
  to.State_Loaded = from.State_Loaded;
  to.Program_Name = from.Program_Name;
  to.Search_Cache = from.Search_Cache;
  to.Request = from.Request;
}

}  // namespace tw
