// Command words: turns the words of a command line (the program arguments of
// tidewell and twwarden, or one batch command line of the web API split by
// Split_Line) into the operation request of a client context. The words are
// option words (quiet, nocache, forcedangerous), one command word naming the
// operation by its long name or abbreviation, then the operation's argument
// words, each converted to the type of the request field that receives it.
// Command and option words ignore letter case, '-' and '_'.
//
// The command words, short words and argument readers are the operation
// table's (operations/operation_table.hpp). Parsing carries out nothing,
// takes no lock and reads no silo; Parse keeps no state between calls and
// touches only the context it is given (and that context's handler, through
// its own lock).
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/operation_model.hpp"
#include "core/string_types.hpp"

namespace tw::cli {

// The program arguments after the program name (argv[1] .. argv[argc-1]), one
// word each, unchanged; no arguments give an empty vector.
UBS_Vectors Command_Line_To_Words(int argc, const char* const* argv);

// Text lower-cased with the Latin-1 letter map, then every '-' and '_'
// removed. Never throws.
UBS Normalise_Command_Word(std::string_view text);

// The operation that the normalised word Word names by long name or
// abbreviation; NO_OP when none does (an empty word names nothing).
Operation Operation_From_Word(std::string_view word);

// The operation that the command word of Words names (the first word that is
// not an option word), NO_OP when there is none or it names nothing. Reads
// none of the argument words and never throws beyond running out of memory.
Operation Command_Word_Operation(const UBS_Vectors& words);

// Fills Ctx.Request from Words: Via (CLI), Operation, Quiet, No_Cache,
// Force_Dangerous and the operation's argument fields; nothing else (not
// Admin_Allowed). "quiet" also sets the threshold of Ctx's handler to
// WARNING at once. Messages go through Ctx at mode NONE:
// - ERROR "No recognised command given. (ERR106)": no words, or an unknown
//   command word; Operation becomes HELP.
// - ERROR "Couldn't determine required status (ERR107)", ERROR "Expected a
//   file or entry number (depending on command) (ERR108)", ERROR "Too few
//   arguments given for this operation (ERR109)", ERROR "Admin operation
//   requested, but not via TWwarden (ERR477)" (an administration operation
//   when Admin_Allowed is false): Operation becomes NO_OP.
// - WARNING "Not using all arguments given.": words left over.
// Throws (the request stays as filled so far): Too_Few_Arguments "(ERR005)"
// when every word is an option word; Program_Error ERR096 / ERR097 when a
// word converted to a ticket number or one-line text keeps nothing.
void Parse(Client_Context_R& ctx, const UBS_Vectors& words, bool admin_allowed);

}  // namespace tw::cli
