// The operation table: one row per operation, in the order of the Operation
// enumeration, holding everything that tells operations apart: the
// operation's literal, its command word and short word, whether only the
// administration program may ask for it, the reader of its argument words,
// the guards the dispatcher runs before the lock, the silo lock it runs
// under with its dispatch group, its handler, and whether (and with which
// values given) the web API's update request may ask for it. The
// command-line parser, the dispatcher and the web API read it; adding an
// operation is one row here plus its handler (and its literal in the
// Operation enumeration), and opening one to the web is its row's web
// columns.
//
// The table is constant and checked when it is compiled: one row for each
// operation, in order, guards written with known letters. Any thread may
// read it.
#pragma once

#include <span>
#include <string_view>

#include "core/context.hpp"
#include "core/operation_model.hpp"
#include "operations/word_reader.hpp"

namespace tw::operations {

// The silo lock an operation runs under. READER_UNLESS_RUNNING: the reader
// lock only while the search cache does not run (listings, counts and value
// lists, which a running cache serves under its own lock).
enum class Lock_Kind { NONE, READER, READER_UNLESS_RUNNING, EXCLUSIVE };

// Takes an operation's argument words from In into the request (or into
// Later for the words the parser converts afterwards). Throws what the
// takers throw.
using Argument_Reader = void (*)(cli::Word_Reader& in, Operation_Request& request,
                                 cli::Later_Words& later);

// Carries out an operation on a context whose guards passed and whose lock
// is held.
using Operation_Handler = void (*)(Client_Context_R& ctx);

// Whether the web API's update request (a JSON body naming the operation by
// its command word) may ask for an operation, and whether a web user may
// run it at all.
enum class Web_Use {
  REFUSED,  // not through the update request
  // Reads or moves a file that the request names on the file system of the
  // program that runs it: never on behalf of a web user, not even in a
  // batch of command lines.
  SERVER_FILES,
  OWN_CALL,         // the web API has a call of its own for it
  NOT_IMPLEMENTED,  // not carried out through the web
  ALLOWED,
};

// What an update request must give before an allowed operation is run.
enum class Web_Needs {
  NOTHING,
  TITLE,        // Title not empty
  TAG,          // Tag not empty
  COMMENT,      // Comment not empty
  KEY_VALUE,    // Key and Value not empty
  KEY_OLD_NEW,  // Key, Old_Value and New_Value not empty
  STATUS,       // a status; for Merged and Duplicate an Other_Ticket that exists
  FILE_NUM,     // an attachment number
  ENTRY_NUM,    // an entry number
};

struct Operation_Row {
  Operation Op;
  std::string_view Image;          // the literal, as texts name the operation
  std::string_view Long_Name;      // command word; empty: no word names it
  std::string_view Abbreviation;   // short command word; empty: none
  bool Admin;                      // only twwarden may ask for it
  Argument_Reader Read_Arguments;  // null: takes no word
  // Run in this order before the lock: U the user is set, C the creation
  // rule allows the user, W the silo is writable, S the search cache is
  // started when it is wanted.
  std::string_view Guards;
  Lock_Kind Lock;
  int Group;              // names the lock in its reason "Operations dispatch (<group>)"
  Operation_Handler Run;  // null: nothing to do
  Web_Use Web;
  Web_Needs Needs;  // NOTHING unless Web is ALLOWED
};

// Every row, in the order of the enumeration.
std::span<const Operation_Row> Operation_Table();

// The row of Op.
const Operation_Row& Row_Of(Operation op);

// The row's literal ("ADD_TAG") and command word ("addtag", empty for
// MOVE_FILE and NO_OP).
std::string_view Operation_Image(Operation op);
std::string_view Long_Name(Operation op);

}  // namespace tw::operations
