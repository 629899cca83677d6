// The context classes through which every operation runs. A context carries
// where messages go (its message handler), the per-user data, the silo in use
// with its configuration and state as read for this context, the silo locks
// it holds, the program name and its lock identity; a client context (one per
// command-line run or web request) adds the operation request and response.
//
// Contexts are never copied and are used by one thread at a time; their
// fields have no lock. The handler may be shared with other contexts and has
// its own lock; it lives as long as its last holder (shared ownership).
//
// A context may hold its program's search cache (core/search_cache_handle.hpp).
//
// Destruction releases a silo lock that the context still holds (through the
// lock handle that the silo lock module gives it) and drops the handler;
// failures there go to standard error with ERR365 and never leave the
// destructor. A derived class releases its own resources in its destructor,
// which runs before the base's release.
#pragma once

#include <cstdint>
#include <vector>

#include "core/message_handler.hpp"
#include "core/operation_model.hpp"
#include "core/search_cache_handle.hpp"
#include "core/silo_config.hpp"
#include "core/silo_lock_handle.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw {

// The per-user data: the active silo (empty when none) and the known silos in
// the order they were added. Filled and saved by the per-user configuration.
struct User_Data {
  UBS Active_Silo;
  UBS_Vectors Known_Silos;
  bool operator==(const User_Data&) const = default;
};

class Context_Base_R {
 public:
  Context_Base_R() = default;
  Context_Base_R(const Context_Base_R&) = delete;
  Context_Base_R& operator=(const Context_Base_R&) = delete;
  // When Silo_Set, releases through Silo_Lock (if set); then drops the
  // handler. Failures: "Exception while finalizing context (ERR365): " and
  // the failure's text on standard error; nothing is thrown.
  virtual ~Context_Base_R();

  // Gives the context a new storing handler of its own (threshold VERBOSE or
  // TW_MESSAGELEVEL); the previous handler reference is dropped.
  virtual void Attach_New_Message_Handler();
  // Makes the context share From's handler. When From has none, the context
  // is left without a handler and Constraint_Error (ERR600) is thrown.
  virtual void Attach_Message_Handler_From(const Context_Base_R& from);
  // Takes From's Silo_Set and Silo_Root; nothing else.
  virtual void Copy_Silo_Info(const Context_Base_R& from);
  // Sends one message through the handler; dropped silently without one.
  virtual void Message(Message_Level level, std::string_view text,
                       Message_Mode mode = Message_Mode::NONE);

  // The base context has no user: User_ID throws Program_Error "No user ID
  // for base context (ERR489)", Set_User_ID throws Program_Error "Can't set
  // user ID on base context (ERR488)", Has_User_ID is false.
  virtual OLS User_ID() const;
  virtual bool Has_User_ID() const;
  virtual void Set_User_ID(const OLS& id);

  // Drops the context's handler reference (the handler goes with its last
  // reference).
  void Detach_Message_Handler();

  tw::Message_Handler Message_Handler;
  bool R_Lock_Held = false;      // set and cleared by the silo lock
  bool X_Lock_Held = false;      // set and cleared by the silo lock
  bool Outer_Lock_Held = false;  // set and cleared by the outer lock
  // Set by the silo lock when it first grants the context a lock; releases
  // what is held (the dispatcher and the destructor release through it).
  // Its release function uses only the base fields.
  Silo_Lock_Handle Silo_Lock;
  User_Data User_Info;
  bool User_Info_Loaded = false;
  bool Silo_Set = false;
  UBS Silo_Root;  // meaningful only when Silo_Set
  Silo_Config Config;
  std::int64_t Tickets_Issued = 0;          // meaningful only when State_Loaded
  std::int64_t Previous_Ticket_Number = 0;  // meaningful only when State_Loaded
  bool Config_Loaded = false;
  bool State_Loaded = false;
  UBS Program_Name;
  UBS Lock_ID;  // made by the silo lock on the first lock request
  // The program's search cache, shared with its other contexts; none in the
  // cache's own contexts and in a program that has no cache.
  Search_Cache_Handle Search_Cache;
};

// A history item that an operation has recorded for a ticket it changes in
// memory; it reaches the ticket's history file only when the operation has
// written the ticket file (operations::Flush_History).
struct Pending_History_Item {
  TNS Number;
  Change_Type Change = Change_Type::OTHER;
  OLS Who;
  MLS What;
  std::int32_t Num2 = 0;
  bool operator==(const Pending_History_Item&) const = default;
};
using Pending_History_Vectors = std::vector<Pending_History_Item>;

// The context of one command-line run or one web request.
class Client_Context_R : public Context_Base_R {
 public:
  // The request's User_ID ("unknown" until set), whether it was set, and
  // setting it (marks it set).
  OLS User_ID() const override;
  bool Has_User_ID() const override;
  void Set_User_ID(const OLS& id) override;

  // The anti-forgery token of a web session (empty until set), whether it
  // was set, and setting it (marks it set).
  const UBS& CSRF_Token() const;
  bool Has_CSRF_Token() const;
  void Set_CSRF_Token(const UBS& token);

  Operation_Request Request;
  Operation_Response Response;
  // History items of the operation in progress, in the order recorded.
  Pending_History_Vectors Pending_History;
};

// Makes To (a fresh context of a worker thread that does a share of From's
// work for it, such as considering some of a selection's tickets) a copy of
// From: the handler (shared, not attached anew), the per-user data, the silo,
// its configuration and state as read, the program name, the search cache
// handle and the request. Not copied: the lock flags, the lock handle and the
// lock identity (a worker takes no silo lock; it works under its caller's),
// the response and the pending history (To keeps its own, empty). The one
// way worker contexts are made; a test keeps it complete. Only reads From.
void Copy_For_Worker(Client_Context_R& to, const Client_Context_R& from);

}  // namespace tw
