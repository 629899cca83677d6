/*
 * Creates a ticket from a creation rule, an import or a clone source. The silo, its read-only
 * setting and the rule or clone source are checked first; then a number is chosen and the state
 * saved, and only after that is the ticket built, prepared and written. History items are queued
 * in the context on the way, and the guard drops them if the ticket is not stored.
 */
#include "operations/ops_create.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "operations/handler_texts.hpp"
#include "operations/ops_clone.hpp"
#include "operations/ops_numbering.hpp"
#include "operations/ticket_change.hpp"
#include "selection/cache/file_cache.hpp"
#include "silo/rules/substitutions.hpp"
#include "silo/silo_meta.hpp"
#include "silo/silo_meta_state.hpp"

namespace tw::operations {

namespace {

namespace fs = std::filesystem;

// One leftover of the three kinds is enough to rule a number out, because a new ticket would
// otherwise take over old history or attachments. symlink_status looks at the link itself, so a
// dangling link also counts as existing.
bool any_file_exists(const Client_Context_R& ctx, const TNS& number) {
  for (paths::Data_Kind kind : {paths::Data_Kind::TICKETS_DATA, paths::Data_Kind::HISTORY_DATA,
                                paths::Data_Kind::ATTACHMENTS_DATA}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(paths::Ticket_File(ctx.Silo_Root, kind, number), ec))) {
      return true;
    }
  }
  return false;
}

// A number that no cache bucket can hold is refused before anything is
// written; other faults of the cache settings are the search cache's own.
void check_cache_bucket(const Client_Context_R& ctx, const TNS& number) {
  // The text "(ERR681)" alone marks the fault translated here, so this depends on that code
  // staying in the message. Another Range_Error ends the check quietly.
  try {
    file_cache::Cache_Bucket(ctx, number);
  } catch (const Range_Error& e) {
    if (std::string(e.what()).find("(ERR681)") == std::string::npos) return;
    throw Constraint_Error("Ticket number " + Quoted(number.str()) +
                           " is too long for this silo's search cache (ERR743)");
  }
}

// The next free number of the scheme; false after ERR378.
bool issue_number(Client_Context_R& ctx, TNS& number) {
  // Ends with a number that has no files, or when the scheme gives none. It relies on
  // Next_Ticket_Number advancing with every call.
  while (true) {
    if (!Next_Ticket_Number(ctx, number)) return false;
    if (!any_file_exists(ctx, number)) return true;
    ctx.Message(Message_Level::WARNING, "Files already exist for ticket " + Quoted(number.str()) +
                                            ", skipping to the next number (WRN744)");
  }
}

OLS substituted(const Client_Context_R& ctx, const OLS& text) {
  return substitutions::Substitute_OLS(ctx, text);
}

// Duplicates are kept and order matters: the rule's tags and properties come before the request's,
// so a lookup that takes the first match, like the one in Calendar_Search, finds the rule's value.
// Those tags and properties go through substitution, while title and summary are stored as given.
Ticket build_new(Client_Context_R& ctx, const Creation_Rule& rule, const TNS& number) {
  const Operation_Request& request = ctx.Request;
  const OLS user = ctx.User_ID();
  Ticket t;
  t.NUMBER = number;
  t.TITLE = request.Title;
  t.SUMMARY = request.Summary;
  t.STATUS = Status::NNEW;
  t.PROPERTIES.push_back({To_OLS("Opened_by"), user});
  t.ENTRIES.push_back({To_MLS("Initial summary:\n" + request.Summary.str()), 1, user, false});
  for (const OLS& tag : rule.TAGS) t.TAGS.push_back(substituted(ctx, tag));
  for (const OLS& tag : request.New_Tags) t.TAGS.push_back(substituted(ctx, tag));
  for (const Property& p : rule.PROPERTIES) {
    t.PROPERTIES.push_back({substituted(ctx, p.KEY), substituted(ctx, p.VALUE)});
  }
  for (const OLS& group : rule.ACL_UG_GROUPS) {
    // User u1 and group dev give the value "u1:dev".
    t.PROPERTIES.push_back({To_OLS("acl_ug"), To_OLS(user + ":" + group)});
  }
  for (const Property& p : request.New_Properties) {
    t.PROPERTIES.push_back({substituted(ctx, p.KEY), substituted(ctx, p.VALUE)});
  }
  return t;
}

}  // namespace

void Create_Ticket(Client_Context_R& ctx) {
  const Operation op = ctx.Request.Operation;
  if (op != Operation::NEW_TICKET && op != Operation::IMPORT_TICKET &&
      op != Operation::CLONE_TICKET) {
    throw Program_Error("In Create_Ticket with operation " + Operation_And_Interface(ctx) +
                        " (ERR020)");
  }
  if (No_Active_Silo(ctx, "ERR121")) return;
  silo_meta::Read(ctx);
  silo_meta::Read_State(ctx);
  if (ctx.Config.Read_Only) {
    throw Program_Error(
        "Attempting operation that will create ticket in silo, but silo is read-only (ERR392)");
  }
  Pending_History_Guard guard(ctx);
  const Operation_Request& request = ctx.Request;

  Creation_Rule rule;
  std::optional<Clone_Plan> clone;
  if (op == Operation::CLONE_TICKET) {
    // Done before a number is issued, so a missing source or a refused permission uses none up.
    clone = Plan_Clone(ctx);
  } else if (!silo_meta::Find_Crule(ctx.Config, request.Crule, rule)) {
    ctx.Message(Message_Level::ERROR, "Didn't match the creation rule! (ERR122)");
    return;
  }

  TNS number;
  if (op == Operation::IMPORT_TICKET) {
    number = To_TNS(request.Number.str());
    check_cache_bucket(ctx, number);
    if (any_file_exists(ctx, number)) {
      ctx.Message(Message_Level::ERROR,
                  "Files already exist for ticket " + Quoted(number.str()) + " (ERR021)",
                  Message_Mode::FULL);
      silo_meta::Write_State(ctx, true);
      return;
    }
  } else {
    if (!issue_number(ctx, number)) return;
    // Comes before Write_State, so a number the cache cannot hold is refused before that call
    // saves it.
    check_cache_bucket(ctx, number);
  }

  silo_meta::Write_State(ctx, true);
  // The number is told only once the state holds it: a creator stopped
  // before then has told nobody a number that the next creator will take.
  if (op != Operation::IMPORT_TICKET) {
    ctx.Message(Message_Level::INFORMATION, "New ticket is " + number.str());
    ctx.Response.New_Number = number;
  }
  try {
    const Ticket t = clone ? Build_Clone(ctx, *clone, number) : build_new(ctx, rule, number);
    Record_History(ctx, t, Change_Type::CREATED,
                   To_MLS("Ticket created with crule " + Quoted(request.Crule.str())));
    // Number 1 matches the single entry that both builders put on the ticket.
    Record_History(ctx, t, Change_Type::ADD_ENTRY, To_MLS("Add entry number " + Number_Image(1)),
                   1);
    // Building and checking the whole clone comes before Link_Clone writes to other tickets, so a
    // clone that cannot be prepared changes none of them.
    const ticket_ops::New_Ticket_Files files = Prepare_New_Ticket(ctx, t);
    if (clone) Link_Clone(ctx, *clone, number);
    Store_New_Ticket(ctx, files);
  } catch (...) {
    // An imported number came from the request and not from the scheme, so none is used up and the
    // exception passes on unchanged.
    if (op == Operation::IMPORT_TICKET) throw;
    // The state holds the number: it will not be given again.
    file_errors::Rethrow_Naming("ticket " + Quoted(number.str()) +
                                ", which was not saved: its number is used up, and the next new "
                                "ticket takes the one after it");
  }
  Note_Ticket_Changed(ctx, number);
}

}  // namespace tw::operations
