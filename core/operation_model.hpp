// The operation model shared by every program: the enumeration of operations
// (their command words and the rest are the operation table's, in
// operations/), the request that a producer (command-line parser
// or web API) fills in a client context, the response that the dispatcher
// leaves there, the row records of selections and calendars, and the lookup
// of a status from its lower-case abbreviation.
//
// All records are values: copies share nothing. Fields that every producer
// sets before they are read (Via, Operation, Status, File_Num, Entry_Num,
// Active_Silo_Index, Invalid_Count, D_COLUMN) start at a harmless value so that
// nothing is ever undefined. The tables are constant; no state, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/local_time.hpp"
#include "core/shared_bytes.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw {

// Where a request comes from.
enum class Interface_Kind { CLI = 0, WEB = 1 };
// The literal of each kind, as diagnostics name it.
inline constexpr std::array<std::string_view, 2> Interface_Kind_Images = {"CLI", "WEB"};

// The operations. The order is fixed: the operation table
// (operations/operation_table) has one row per literal in this order, with
// the literal's command words, guards, lock and handler; CREATE_SILO ..
// SHOW_SILOS (0 to 9) are the silo administration operations. NO_OP stays
// last.
enum class Operation {
  CREATE_SILO = 0,
  ADD_SILO,
  REMOVE_SILO,
  SET_ACTIVE_SILO,
  DUMP_T_CACHE_N,
  BUILD_CACHE,
  ACL_CHECK_CRULE,
  ACL_CHECK_TICKETS,
  ACL_CHECK_USER_TICKETS,
  SHOW_SILOS,
  NEW_TICKET,
  IMPORT_TICKET,
  CLONE_TICKET,
  SET_TITLE,
  SET_SUMMARY,
  SET_STATUS,
  ADD_TAG,
  REMOVE_TAG,
  ADD_ENTRY,
  COPY_FILE,
  MOVE_FILE,
  REMOVE_FILE,
  SHOW_TICKET,
  REMOVE_ENTRY,
  SEND_EMAIL,
  ADD_PROPERTY,
  CHANGE_PROPERTY,
  REMOVE_PROPERTY_KV,
  REMOVE_PROPERTY_K,
  SELECT_TICKETS,
  LIST_TICKET_NUMBERS,
  COUNT_TICKETS,
  LIST_TAGS,
  LIST_PROPERTIES_K,
  LIST_PROPERTIES_KV,
  SHOW_ACTIVITY,
  SHOW_CALENDAR,
  HELP,
  NO_OP
};
inline constexpr int Operation_Count = 39;

// One lower-case abbreviation per status, in status order. None is a prefix
// of another.
inline constexpr std::array<std::string_view, Status_Count> Status_Abbreviations = {
    "n", "o", "w", "de", "do", "c", "a", "m", "du"};

// The first status (in status order) whose abbreviation begins Text, compared
// exactly (callers lower-case the word first); nothing when none does, so an
// empty text finds nothing. Never throws.
std::optional<Status> Status_From_Abbreviation(std::string_view text);

// Which of a ticket's dates a calendar row stands for.
enum class Date_Column { DT_SCHEDULED = 0, DT_REVIEW = 1, DT_DEADLINE = 2 };

struct Operation_Request {
  Interface_Kind Via = Interface_Kind::CLI;
  tw::Operation Operation = tw::Operation::NO_OP;
  bool Admin_Allowed = false;
  TNS Number;
  UBS Silo_Dir;
  OLS Title;
  OLS Crule;
  MLS Summary;
  tw::Status Status = tw::Status::NNEW;
  OLS Tag;
  MLS Comment;
  UBS Filename;
  UBS Original_Filename;
  std::int32_t File_Num = 1;
  std::int32_t Entry_Num = 1;
  TNS Other_Ticket;
  OLS Key;
  OLS Value;
  OLS Old_Value;
  OLS New_Value;
  UBS Search_Key;
  UBS_Vectors Search_Keys;
  UBS Sort_Order;
  UBS From_Time;
  UBS To_Time;
  UBS Search_User;
  UBS_Vectors User_Names;
  TNS_Vectors Ticket_Numbers;
  OLS_Vectors New_Tags;
  Property_Vectors New_Properties;
  OLS User_ID = To_OLS("unknown");
  bool User_ID_Set = false;
  UBS CSRF_Token;
  bool CSRF_Token_Set = false;
  // The session token that admitted a web request (empty otherwise).
  UBS Session_Token;
  // The sub-path under which a reverse proxy publishes the web server: taken
  // from the path-prefix request header, put in front of the pages' links.
  UBS Path_Prefix;
  bool Use_Original_Filename = false;
  bool Simple_Name_Only = true;
  bool Skip_Cache_Check = false;
  // SELECT_TICKETS for a token answer: the selection keeps of each row only
  // what the token needs (Response.Selected_Tokens); Selected stays empty
  // and Invalid_Count 0.
  bool Token_Only = false;
  // SELECT_TICKETS for the web's listing answer: rows made from the search
  // cache's records keep the records' bytes (Select_And_Sort::PACKED).
  bool Packed_Rows = false;
  bool Quiet = false;
  bool No_Cache = false;
  bool Force_Dangerous = false;
  OLS Inverse_Key;
  bool ACL_Matched = false;
  OLS ACL_Matched_Name;
};

// One row of a selection. The counts are those of entries and attachments
// that are not hidden, and of history items.
struct Select_And_Sort {
  Ticket T;
  History_Item H_FIRST;
  History_Item H_LAST;
  History_Vectors H;
  Date_Column D_COLUMN = Date_Column::DT_SCHEDULED;
  std::int32_t E_COUNT = 0;
  std::int32_t A_COUNT = 0;
  std::int32_t H_COUNT = 0;
  UBS_Sets VALIDATION;
  // Empty, or the bytes of the search cache record the row was made from
  // (selection/cache/packed_record.hpp, shared with the cache), kept in
  // place of copies of its texts for a listing that writes them from there:
  // T then holds only its number, status and styled tags and properties,
  // H_FIRST and H_LAST nothing. Only a selection that asks for such rows
  // makes them.
  Shared_Bytes PACKED;
  // Empty, or the bytes of the search cache record the row was made from,
  // whole or packed, for a listing that makes the row again from them
  // (ticket_selection::Listed_Row) rather than keep it. Only a selection
  // that asks for rows keeping their bytes sets it.
  Shared_Bytes RECORD;
  bool operator==(const Select_And_Sort&) const = default;
};
using Select_And_Sort_Vectors = std::vector<Select_And_Sort>;
using Select_And_Sort_Vectors_Vectors = std::vector<Select_And_Sort_Vectors>;

// What a selected token needs of one row: the ticket's number and its count
// of history items (a Select_And_Sort is some 640 bytes, this a few dozen).
struct Token_Row {
  TNS NUMBER;
  std::int32_t H_COUNT = 0;
  bool operator==(const Token_Row&) const = default;
};
using Token_Row_Vectors = std::vector<Token_Row>;

// One day of a calendar: a point in time on that day (noon) and its rows.
// Time counts microseconds: every day of the years 1901 .. 2399 fits.
struct Day_Tickets {
  Time DATE{};
  Select_And_Sort_Vectors SELECTED_TICKETS;
  bool operator==(const Day_Tickets&) const = default;
};
using Day_Tickets_Vectors = std::vector<Day_Tickets>;

using Ticket_Vectors = std::vector<Ticket>;
using History_Vectors_Vectors = std::vector<History_Vectors>;

struct Operation_Response {
  UBS_Vectors Silos;
  // Position of the active silo in Silos counted from 1, 0 when none.
  std::int32_t Active_Silo_Index = 0;
  TNS New_Number;
  tw::Ticket Ticket;
  History_Vectors History;
  UBS_Sets Validation;
  Select_And_Sort_Vectors Selected;
  // With Request.Token_Only, in place of Selected: its rows' token parts
  // (null when none were selected; shared with the selection's memo).
  std::shared_ptr<const Token_Row_Vectors> Selected_Tokens;
  // Per counted search key, the numbers of the tickets it matched: a count
  // keeps no rows (a row is some 640 bytes, a number a few).
  TNS_Vectors_Vectors Selected_By_Key;
  Day_Tickets_Vectors Dated_Tickets;
  TNS_Sets Merged_Ticket_Nums;
  Ticket_Vectors Merged_Tickets;
  History_Vectors_Vectors Merged_History;
  std::int32_t Invalid_Count = 0;
  Ticket_Relation_Vectors Ticket_Relation_Data;
  UBS_Vectors Attachment_Metadata;
  UBS_Vectors Attachment_Content;
  UBS From_Time;
  UBS To_Time;
};

}  // namespace tw
