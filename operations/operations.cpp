#include "operations/operations.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "operations/dispatch_acl_checks.hpp"
#include "operations/ops_acl_checks.hpp"
#include "operations/ops_change_property.hpp"
#include "operations/ops_change_ticket.hpp"
#include "operations/ops_create.hpp"
#include "operations/ops_dated.hpp"
#include "operations/ops_guards.hpp"
#include "operations/ops_listing.hpp"
#include "operations/ops_show_ticket.hpp"
#include "operations/ops_silo_changes.hpp"
#include "operations/ops_two_tickets.hpp"
#include "selection/acl.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/selection_cache.hpp"
#include "silo/inner_lock.hpp"
#include "silo/silo_creation.hpp"

namespace tw::operations {

namespace {

constexpr const char* k_admin_refused = "Admin operation requested, but not via TWwarden (ERR478)";

enum class Lock_Kind { NONE, READER, READER_UNLESS_RUNNING, EXCLUSIVE };

void Take_Lock(Client_Context_R& ctx, Lock_Kind kind, int group) {
  const std::string reason = "Operations dispatch (" + std::to_string(group) + ")";
  switch (kind) {
    case Lock_Kind::NONE:
      return;
    case Lock_Kind::READER_UNLESS_RUNNING:
      if (selection_cache::Is_Running(ctx)) return;
      [[fallthrough]];
    case Lock_Kind::READER:
      inner_lock::ops::Lock_Silo_R(ctx, reason);
      return;
    case Lock_Kind::EXCLUSIVE:
      inner_lock::ops::Lock_Silo_X(ctx, reason);
      return;
  }
}

void Trim_Search_Texts(Operation_Request& r) {
  for (UBS* text : {&r.Search_Key, &r.Sort_Order, &r.From_Time, &r.To_Time, &r.Search_User}) {
    *text = misc::Trim(*text);
  }
}

// Not_Implemented whose message names the raising place as "<file name>:<line>";
// callers pass __FILE__ and __LINE__.
[[noreturn]] void Raise_Not_Implemented(const char* path, int line) {
  const std::string file = path;
  const std::size_t slash = file.rfind('/');
  throw Not_Implemented((slash == std::string::npos ? file : file.substr(slash + 1)) + ":" +
                        std::to_string(line));
}

// A ticket listing, count or value list: user set, cache started, the reader
// lock only while the cache does not run.
void Listing(Client_Context_R& ctx, int group, void (*handler)(Client_Context_R&)) {
  Check_User_Set(ctx);
  Start_Cache_If_Needed(ctx);
  Take_Lock(ctx, Lock_Kind::READER_UNLESS_RUNNING, group);
  handler(ctx);
}

// A change of one or two tickets: user set, silo writable, cache started,
// the exclusive lock.
void Change(Client_Context_R& ctx, int group) {
  Check_User_Set(ctx);
  Check_Silo_Writable(ctx);
  Start_Cache_If_Needed(ctx);
  Take_Lock(ctx, Lock_Kind::EXCLUSIVE, group);
}

// A read of ticket or history files: user set, cache started, reader lock.
void Reading(Client_Context_R& ctx, int group) {
  Check_User_Set(ctx);
  Start_Cache_If_Needed(ctx);
  Take_Lock(ctx, Lock_Kind::READER, group);
}

void Run_Case(Client_Context_R& ctx) {
  switch (ctx.Request.Operation) {
    case Operation::CREATE_SILO:
      silo_creation::Create_Tidewell_Silo(ctx);
      return;
    case Operation::ADD_SILO:
    case Operation::REMOVE_SILO:
    case Operation::SET_ACTIVE_SILO:
    case Operation::SHOW_SILOS:
      Silo_Changes(ctx);
      return;
    case Operation::DUMP_T_CACHE_N:
      Listing(ctx, 8, [](Client_Context_R& c) { Run_Selection(c, true); });
      return;
    case Operation::BUILD_CACHE:
      Check_Silo_Writable(ctx);
      Take_Lock(ctx, Lock_Kind::EXCLUSIVE, 9);
      search_cache::Build_Ticket_Cache(ctx);
      return;
    case Operation::ACL_CHECK_CRULE:
      Check_Crule_Users(ctx);
      return;
    case Operation::ACL_CHECK_TICKETS:
      Start_Cache_If_Needed(ctx);
      Take_Lock(ctx, Lock_Kind::READER, 12);
      Check_Tickets_ACL(ctx);
      return;
    case Operation::ACL_CHECK_USER_TICKETS:
      Start_Cache_If_Needed(ctx);
      Take_Lock(ctx, Lock_Kind::READER, 13);
      Check_User_Tickets_ACL(ctx);
      return;
    case Operation::NEW_TICKET:
    case Operation::IMPORT_TICKET:
    case Operation::CLONE_TICKET:
      acl::Require_Creation_Permission(ctx);
      Check_Silo_Writable(ctx);
      Start_Cache_If_Needed(ctx);
      Take_Lock(ctx, Lock_Kind::EXCLUSIVE, 1);
      Create_Ticket(ctx);
      return;
    case Operation::SET_TITLE:
    case Operation::SET_SUMMARY:
    case Operation::ADD_TAG:
    case Operation::REMOVE_TAG:
    case Operation::ADD_ENTRY:
    case Operation::COPY_FILE:
    case Operation::MOVE_FILE:
    case Operation::REMOVE_FILE:
    case Operation::REMOVE_ENTRY:
      Change(ctx, 2);
      Change_Ticket(ctx);
      return;
    case Operation::SET_STATUS:
    case Operation::ADD_PROPERTY:
    case Operation::REMOVE_PROPERTY_KV:
    case Operation::REMOVE_PROPERTY_K:
      Change(ctx, 3);
      Change_One_Or_Two_Tickets(ctx, false);
      return;
    case Operation::CHANGE_PROPERTY:
      Change(ctx, 4);
      Guarded_Remove_Then_Add_Property(ctx);
      return;
    case Operation::SHOW_TICKET:
      Reading(ctx, 5);
      Show_Ticket(ctx);
      return;
    case Operation::SEND_EMAIL:
      Raise_Not_Implemented(__FILE__, __LINE__);
    case Operation::SELECT_TICKETS:
    case Operation::LIST_TICKET_NUMBERS:
      Listing(ctx, 6, [](Client_Context_R& c) { Run_Selection(c, false); });
      return;
    case Operation::COUNT_TICKETS:
      Listing(ctx, 7, Count_Selection);
      return;
    case Operation::LIST_TAGS:
    case Operation::LIST_PROPERTIES_K:
    case Operation::LIST_PROPERTIES_KV:
      Listing(ctx, 8, [](Client_Context_R& c) { Run_Selection(c, true); });
      return;
    case Operation::SHOW_ACTIVITY:
      Reading(ctx, 10);
      Activity_Search(ctx);
      return;
    case Operation::SHOW_CALENDAR:
      Reading(ctx, 11);
      Calendar_Search(ctx);
      return;
    case Operation::HELP:
    case Operation::NO_OP:
      return;
  }
}

}  // namespace

bool Is_Admin_Operation(Operation op) {
  return static_cast<int>(op) <= static_cast<int>(Operation::SHOW_SILOS);
}

void Dispatch(Client_Context_R& ctx) {
  if (Is_Admin_Operation(ctx.Request.Operation) && !ctx.Request.Admin_Allowed) {
    ctx.Message(Message_Level::ERROR, k_admin_refused);
    throw Program_Error(k_admin_refused);
  }
  Trim_Search_Texts(ctx.Request);
  Run_Case(ctx);
  inner_lock::ops::Unlock_Silo(ctx);
}

}  // namespace tw::operations
