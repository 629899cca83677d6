/*
 * Maps each operation to one constant row that says how its words are read, what is checked, which
 * lock it needs and what runs it. Control reaches a row in two stages: its reader first moves
 * command words into the request, and the dispatcher later runs the row's guards, takes its lock
 * and calls its handler with the context alone, so everything a handler needs must be in the
 * context by then. Rows are found by using the enumeration value as index, which is why a
 * compile-time check ties their order to the enumeration. Small wrappers give differing functions
 * the one handler signature.
 */
#include "operations/operation_table.hpp"

#include <array>

#include "operations/dispatch_acl_checks.hpp"
#include "operations/operations.hpp"
#include "operations/ops_acl_checks.hpp"
#include "operations/ops_change_property.hpp"
#include "operations/ops_change_ticket.hpp"
#include "operations/ops_create.hpp"
#include "operations/ops_dated.hpp"
#include "operations/ops_listing.hpp"
#include "operations/ops_show_ticket.hpp"
#include "operations/ops_silo_changes.hpp"
#include "operations/ops_two_tickets.hpp"
#include "selection/cache/build_cache.hpp"
#include "silo/silo_creation.hpp"

namespace tw::operations {

namespace {

using cli::Later_Words;
using cli::Word_Reader;
using Request = Operation_Request;

// Argument readers, named after the words they take.

void silo_dir(Word_Reader& in, Request& r, Later_Words&) { r.Silo_Dir = in.Take_Text(); }

// Takes no word. Clearing the key keeps a text already in the request from reaching the aggregate
// selection that DUMP_T_CACHE_N runs.
void empty_search_key(Word_Reader&, Request& r, Later_Words&) { r.Search_Key.clear(); }

// Words are taken by position, so the single rule comes first and the open-ended user list last: a
// rule followed by two names gives Crule and two entries in User_Names.
void crule_and_users(Word_Reader& in, Request& r, Later_Words&) {
  r.Crule = in.Take_OLS();
  in.Take_Rest(r.User_Names);
}

// Has the same shape as crule_and_users, but the first word is kept as plain text in Search_Key,
// which the dispatcher trims before the guards run.
void key_and_users(Word_Reader& in, Request& r, Later_Words&) {
  r.Search_Key = in.Take_Text();
  in.Take_Rest(r.User_Names);
}

// The user goes to Search_User, not to User_Names, because this check takes one user against many
// tickets, the reverse of key_and_users.
void user_and_tickets(Word_Reader& in, Request& r, Later_Words&) {
  r.Search_User = in.Take_Text();
  in.Take_Rest_TNS(r.Ticket_Numbers);
}

void title_crule_summary(Word_Reader& in, Request& r, Later_Words&) {
  in.Take_Two_OLS(r.Title, r.Crule);
  r.Summary = in.Take_MLS();
}

// The reader is passed by reference, so after the number is taken title_crule_summary goes on at
// the next word. A change to the words of NEW_TICKET therefore changes those of IMPORT_TICKET too.
void number_title_crule_summary(Word_Reader& in, Request& r, Later_Words& later) {
  r.Number = in.Take_TNS();
  title_crule_summary(in, r, later);
}

// The source ticket goes to Other_Ticket and Number is left alone. No rule word is taken; the
// fixed rule "clone" fills Crule instead, so that the creation guard in this operation's row has a
// rule to judge.
void clone_source(Word_Reader& in, Request& r, Later_Words&) {
  r.Other_Ticket = in.Take_TNS();
  r.Crule = To_OLS("clone");
}

void number_title(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  r.Title = in.Take_OLS();
}

void number_summary(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  r.Summary = in.Take_MLS();
}

// The status stays a raw word here. It is handed over in Later_Words, and the request gets its
// status only when the parser converts that word after this reader has returned.
void number_status(Word_Reader& in, Request& r, Later_Words& later) {
  r.Number = in.Take_TNS();
  later.Status_Word = in.Take_Text();
}

// Shared by ADD_TAG and REMOVE_TAG; only the request's operation tells the two apart afterwards.
void number_tag(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  r.Tag = in.Take_OLS();
}

void number_comment(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  r.Comment = in.Take_MLS();
}

void number_file_comment(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  r.Filename = in.Take_Text();
  r.Comment = in.Take_MLS();
}

// Leaves the attachment number as text and notes where its value belongs. For the word "3",
// Number_Word holds "3" and Number_Field points at File_Num. That pointer leads into the request
// itself, so the request must neither move nor end before the conversion is done.
void number_file_number(Word_Reader& in, Request& r, Later_Words& later) {
  r.Number = in.Take_TNS();
  later.Number_Word = in.Take_Text();
  later.Number_Field = &r.File_Num;
}

// Works as number_file_number does, with Entry_Num as the target. Later_Words has one Number_Word
// and one Number_Field here, so a reader can hand over a single number this way.
void number_entry_number(Word_Reader& in, Request& r, Later_Words& later) {
  r.Number = in.Take_TNS();
  later.Number_Word = in.Take_Text();
  later.Number_Field = &r.Entry_Num;
}

void number(Word_Reader& in, Request& r, Later_Words&) { r.Number = in.Take_TNS(); }

// Serves both ADD_PROPERTY and REMOVE_PROPERTY_KV, which need the same three words.
void number_key_value(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  in.Take_Two_OLS(r.Key, r.Value);
}

void number_key_old_new(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  // The count covers key, old value and new value, the number having been taken already. Asking
  // for all three at once puts a shortage under one error code, before any of them is taken.
  in.Require(3, "(ERR148)");
  r.Key = in.Take_OLS();
  r.Old_Value = in.Take_OLS();
  r.New_Value = in.Take_OLS();
}

void number_key(Word_Reader& in, Request& r, Later_Words&) {
  r.Number = in.Take_TNS();
  r.Key = in.Take_OLS();
}

void key_and_sort(Word_Reader& in, Request& r, Later_Words&) {
  r.Search_Key = in.Take_Text();
  r.Sort_Order = in.Take_Text();
}

// Fills the list Search_Keys, not Search_Key, so the dispatcher's trimming of search texts does
// not touch these words.
void search_keys(Word_Reader& in, Request& r, Later_Words&) { in.Take_Rest(r.Search_Keys); }

void search_key(Word_Reader& in, Request& r, Later_Words&) { r.Search_Key = in.Take_Text(); }

void search_key_and_key(Word_Reader& in, Request& r, Later_Words&) {
  r.Search_Key = in.Take_Text();
  r.Key = in.Take_OLS();
}

// Both times stay text; they are trimmed by the dispatcher and not interpreted here.
void from_to_user_key(Word_Reader& in, Request& r, Later_Words&) {
  r.From_Time = in.Take_Text();
  r.To_Time = in.Take_Text();
  r.Search_User = in.Take_Text();
  r.Search_Key = in.Take_Text();
}

// Differs from from_to_user_key in taking no user, so the third word is already the search key.
void from_to_key(Word_Reader& in, Request& r, Later_Words&) {
  r.From_Time = in.Take_Text();
  r.To_Time = in.Take_Text();
  r.Search_Key = in.Take_Text();
}

// Handlers that pass a fixed flag or take the base context.

void sorted_selection(Client_Context_R& ctx) { Run_Selection(ctx, false); }
// Serves four rows, all of group 8; as the flag is the same for them, the request's operation is
// what still distinguishes them.
void aggregate_selection(Client_Context_R& ctx) { Run_Selection(ctx, true); }
void build_cache(Client_Context_R& ctx) { search_cache::Build_Ticket_Cache(ctx); }
// Runs the rows of group 3. CHANGE_PROPERTY has a handler and a group of its own.
void one_or_two_tickets(Client_Context_R& ctx) { Change_One_Or_Two_Tickets(ctx, false); }

constexpr Web_Use WEB_REFUSED = Web_Use::REFUSED;
constexpr Web_Use WEB_SERVER_FILES = Web_Use::SERVER_FILES;
constexpr Web_Use WEB_OWN = Web_Use::OWN_CALL;
constexpr Web_Use WEB_NOT_IMPLEMENTED = Web_Use::NOT_IMPLEMENTED;
constexpr Web_Use WEB_ALLOWED = Web_Use::ALLOWED;
constexpr Web_Needs NEEDS_NOTHING = Web_Needs::NOTHING;
constexpr Web_Needs NEEDS_TITLE = Web_Needs::TITLE;
constexpr Web_Needs NEEDS_TAG = Web_Needs::TAG;
constexpr Web_Needs NEEDS_COMMENT = Web_Needs::COMMENT;
constexpr Web_Needs NEEDS_KEY_VALUE = Web_Needs::KEY_VALUE;
constexpr Web_Needs NEEDS_KEY_OLD_NEW = Web_Needs::KEY_OLD_NEW;
constexpr Web_Needs NEEDS_STATUS = Web_Needs::STATUS;
constexpr Web_Needs NEEDS_FILE_NUM = Web_Needs::FILE_NUM;
constexpr Web_Needs NEEDS_ENTRY_NUM = Web_Needs::ENTRY_NUM;
constexpr Lock_Kind NONE = Lock_Kind::NONE;
constexpr Lock_Kind READER = Lock_Kind::READER;
// Rows with this lock carry the guards "US", and the order matters: S may start the cache, and
// only then does the dispatcher ask whether it runs. If it does, SELECT_TICKETS goes on without a
// silo lock, unless one was already taken to read the configuration.
constexpr Lock_Kind LISTING = Lock_Kind::READER_UNLESS_RUNNING;
// Every row with this lock also lists W among its guards. The dispatcher looks for that letter to
// refuse a silo marked read-only before it takes a lock for reading the configuration.
constexpr Lock_Kind EXCLUSIVE = Lock_Kind::EXCLUSIVE;
using O = Operation;

// clang-format off
constexpr std::array<Operation_Row, Operation_Count> k_rows = {{
// operation, literal, command word, short word, admin, argument reader,
//   guards, lock, group, handler,
//   use by the web API's update request, what the update request must give
{O::CREATE_SILO, "CREATE_SILO", "createsilo", "", true, silo_dir,
   "", NONE, 0, silo_creation::Create_Tidewell_Silo, WEB_REFUSED, NEEDS_NOTHING},
{O::ADD_SILO, "ADD_SILO", "addsilo", "as", true, silo_dir,
   "", NONE, 0, Silo_Changes, WEB_REFUSED, NEEDS_NOTHING},
{O::REMOVE_SILO, "REMOVE_SILO", "removesilo", "rs", true, silo_dir,
   "", NONE, 0, Silo_Changes, WEB_REFUSED, NEEDS_NOTHING},
{O::SET_ACTIVE_SILO, "SET_ACTIVE_SILO", "setactivesilo", "sas", true, silo_dir,
   "", NONE, 0, Silo_Changes, WEB_REFUSED, NEEDS_NOTHING},
{O::DUMP_T_CACHE_N, "DUMP_T_CACHE_N", "dumptcachen", "", true, empty_search_key,
   "US", LISTING, 8, aggregate_selection, WEB_REFUSED, NEEDS_NOTHING},
{O::BUILD_CACHE, "BUILD_CACHE", "buildcache", "", true, nullptr,
   "W", EXCLUSIVE, 9, build_cache, WEB_REFUSED, NEEDS_NOTHING},
{O::ACL_CHECK_CRULE, "ACL_CHECK_CRULE", "aclcheckcrule", "acc", true, crule_and_users,
   "", NONE, 0, Check_Crule_Users, WEB_REFUSED, NEEDS_NOTHING},
{O::ACL_CHECK_TICKETS, "ACL_CHECK_TICKETS", "aclchecktickets", "act", true, key_and_users,
   "S", READER, 12, Check_Tickets_ACL, WEB_REFUSED, NEEDS_NOTHING},
{O::ACL_CHECK_USER_TICKETS, "ACL_CHECK_USER_TICKETS", "aclcheckusertickets", "acu", true,
   user_and_tickets, "S", READER, 13, Check_User_Tickets_ACL, WEB_REFUSED, NEEDS_NOTHING},
{O::SHOW_SILOS, "SHOW_SILOS", "showsilos", "ds", true, nullptr,
   "", NONE, 0, Silo_Changes, WEB_REFUSED, NEEDS_NOTHING},
{O::NEW_TICKET, "NEW_TICKET", "newticket", "nt", false, title_crule_summary,
   "CWS", EXCLUSIVE, 1, Create_Ticket, WEB_OWN, NEEDS_NOTHING},
{O::IMPORT_TICKET, "IMPORT_TICKET", "importticket", "it", false, number_title_crule_summary,
   "CWS", EXCLUSIVE, 1, Create_Ticket, WEB_REFUSED, NEEDS_NOTHING},
{O::CLONE_TICKET, "CLONE_TICKET", "cloneticket", "cl", false, clone_source,
   "CWS", EXCLUSIVE, 1, Create_Ticket, WEB_REFUSED, NEEDS_NOTHING},
{O::SET_TITLE, "SET_TITLE", "settitle", "st", false, number_title,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_ALLOWED, NEEDS_TITLE},
{O::SET_SUMMARY, "SET_SUMMARY", "setsummary", "su", false, number_summary,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_ALLOWED, NEEDS_NOTHING},
{O::SET_STATUS, "SET_STATUS", "setstatus", "ss", false, number_status,
   "UWS", EXCLUSIVE, 3, one_or_two_tickets, WEB_ALLOWED, NEEDS_STATUS},
{O::ADD_TAG, "ADD_TAG", "addtag", "ag", false, number_tag,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_ALLOWED, NEEDS_TAG},
{O::REMOVE_TAG, "REMOVE_TAG", "removetag", "rg", false, number_tag,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_ALLOWED, NEEDS_TAG},
{O::ADD_ENTRY, "ADD_ENTRY", "addentry", "ae", false, number_comment,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_ALLOWED, NEEDS_COMMENT},
{O::COPY_FILE, "COPY_FILE", "copyfile", "af", false, number_file_comment,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_SERVER_FILES, NEEDS_NOTHING},
{O::MOVE_FILE, "MOVE_FILE", "", "", false, nullptr,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_SERVER_FILES, NEEDS_NOTHING},
{O::REMOVE_FILE, "REMOVE_FILE", "removefile", "rf", false, number_file_number,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_ALLOWED, NEEDS_FILE_NUM},
{O::SHOW_TICKET, "SHOW_TICKET", "showticket", "dt", false, number,
   "US", READER, 5, Show_Ticket, WEB_OWN, NEEDS_NOTHING},
{O::REMOVE_ENTRY, "REMOVE_ENTRY", "removeentry", "re", false, number_entry_number,
   "UWS", EXCLUSIVE, 2, Change_Ticket, WEB_ALLOWED, NEEDS_ENTRY_NUM},
{O::SEND_EMAIL, "SEND_EMAIL", "sendemail", "", false, nullptr,
   "", NONE, 0, Not_Implemented_Operation, WEB_NOT_IMPLEMENTED, NEEDS_NOTHING},
{O::ADD_PROPERTY, "ADD_PROPERTY", "addproperty", "ap", false, number_key_value,
   "UWS", EXCLUSIVE, 3, one_or_two_tickets, WEB_ALLOWED, NEEDS_KEY_VALUE},
{O::CHANGE_PROPERTY, "CHANGE_PROPERTY", "changeproperty", "cp", false, number_key_old_new,
   "UWS", EXCLUSIVE, 4, Guarded_Remove_Then_Add_Property, WEB_ALLOWED, NEEDS_KEY_OLD_NEW},
{O::REMOVE_PROPERTY_KV, "REMOVE_PROPERTY_KV", "removepropertykv", "rkv", false, number_key_value,
   "UWS", EXCLUSIVE, 3, one_or_two_tickets, WEB_ALLOWED, NEEDS_KEY_VALUE},
{O::REMOVE_PROPERTY_K, "REMOVE_PROPERTY_K", "removepropertyk", "rk", false, number_key,
   "UWS", EXCLUSIVE, 3, one_or_two_tickets, WEB_REFUSED, NEEDS_NOTHING},
{O::SELECT_TICKETS, "SELECT_TICKETS", "selecttickets", "lt", false, key_and_sort,
   "US", LISTING, 6, sorted_selection, WEB_OWN, NEEDS_NOTHING},
{O::LIST_TICKET_NUMBERS, "LIST_TICKET_NUMBERS", "listticketnumbers", "ltn", false, key_and_sort,
   "US", LISTING, 6, sorted_selection, WEB_REFUSED, NEEDS_NOTHING},
{O::COUNT_TICKETS, "COUNT_TICKETS", "counttickets", "ct", false, search_keys,
   "US", LISTING, 7, Count_Selection, WEB_REFUSED, NEEDS_NOTHING},
{O::LIST_TAGS, "LIST_TAGS", "listtags", "lg", false, search_key,
   "US", LISTING, 8, aggregate_selection, WEB_REFUSED, NEEDS_NOTHING},
{O::LIST_PROPERTIES_K, "LIST_PROPERTIES_K", "listpropertiesk", "lk", false, search_key,
   "US", LISTING, 8, aggregate_selection, WEB_REFUSED, NEEDS_NOTHING},
{O::LIST_PROPERTIES_KV, "LIST_PROPERTIES_KV", "listpropertieskv", "lkv", false, search_key_and_key,
   "US", LISTING, 8, aggregate_selection, WEB_REFUSED, NEEDS_NOTHING},
{O::SHOW_ACTIVITY, "SHOW_ACTIVITY", "showactivity", "da", false, from_to_user_key,
   "US", READER, 10, Activity_Search, WEB_REFUSED, NEEDS_NOTHING},
{O::SHOW_CALENDAR, "SHOW_CALENDAR", "showcalendar", "dc", false, from_to_key,
   "US", READER, 11, Calendar_Search, WEB_REFUSED, NEEDS_NOTHING},
{O::HELP, "HELP", "help", "h", false, nullptr,
   "", NONE, 0, nullptr, WEB_REFUSED, NEEDS_NOTHING},
{O::NO_OP, "NO_OP", "", "", false, nullptr,
   "", NONE, 0, nullptr, WEB_REFUSED, NEEDS_NOTHING},
}};
// clang-format on

// One row per operation, in enumeration order; guards from the known
// letters, each at most once; a lock exactly when a group names it; web
// needs only for operations the web may run, and none of these without a
// command word.
constexpr bool rows_are_sound() {
  for (std::size_t i = 0; i < k_rows.size(); ++i) {
    const Operation_Row& row = k_rows[i];
    // Catches swapped rows: with ADD_SILO first, row 0 would hold the value 1. It also catches
    // missing ones, since the array fills absent rows at its end with zeros, and operation 0 does
    // not match a later index.
    if (static_cast<std::size_t>(row.Op) != i) return false;
    for (std::size_t g = 0; g < row.Guards.size(); ++g) {
      // These letters must match the cases of Run_Guard in the dispatcher. Its switch has no
      // default, so an unknown letter would pass there without any check being run; a new guard
      // needs a change in both places.
      if (std::string_view("UCWS").find(row.Guards[g]) == std::string_view::npos) return false;
      // The search starts one past the letter so that it does not find itself. In "UWU" the first
      // U finds the one at position 2 and the row fails; for the last letter the start equals the
      // length, which simply finds nothing.
      if (row.Guards.find(row.Guards[g], g + 1) != std::string_view::npos) return false;
    }
    // Holds both ways: a lock with group 0 fails, and so does group 8 without a lock. The group is
    // what the dispatcher writes into the lock's reason.
    if ((row.Lock == Lock_Kind::NONE) != (row.Group == 0)) return false;
    // The reverse is not demanded: SET_SUMMARY is allowed and needs nothing.
    if (row.Needs != Web_Needs::NOTHING && row.Web != Web_Use::ALLOWED) return false;
    // The update request names an operation by its command word: one
    // without a word can never be asked for, so it is refused there.
    const bool named_by_web = row.Web == Web_Use::OWN_CALL || row.Web == Web_Use::NOT_IMPLEMENTED ||
                              row.Web == Web_Use::ALLOWED;
    // Rows marked REFUSED or SERVER_FILES are exempt.
    if (named_by_web && row.Long_Name.empty()) return false;
  }
  return true;
}
// Inserting an operation before NO_OP raises NO_OP's value by one, so Operation_Count, and with it
// the table's size, has to grow along.
static_assert(static_cast<int>(Operation::NO_OP) + 1 == Operation_Count,
              "NO_OP stays the last operation");
static_assert(rows_are_sound(), "the operation table needs one sound row per operation, in order");

}  // namespace

// The span views an array that lives as long as the program, so callers may keep it.
std::span<const Operation_Row> Operation_Table() { return k_rows; }

// Plain indexing suffices because the rows are proven to be in enumeration order. A value cast
// from outside the enumeration makes at() throw std::out_of_range.
const Operation_Row& Row_Of(Operation op) { return k_rows.at(static_cast<std::size_t>(op)); }

// The view refers to a string literal in the table and stays valid after the call.
std::string_view Operation_Image(Operation op) { return Row_Of(op).Image; }

std::string_view Long_Name(Operation op) { return Row_Of(op).Long_Name; }

}  // namespace tw::operations
