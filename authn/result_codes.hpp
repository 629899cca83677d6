// The symbolic names of SQLite's result codes, as the SQLite C interface
// spells them ("SQLITE_DONE", "SQLITE_CONSTRAINT", ...). SQLite itself only
// offers English descriptions, so the names are kept here. No state; any
// thread.
#pragma once

#include <string>

namespace tw::result_codes {

// The name of Code. An extended code is named by its primary code (its low
// eight bits): 1555 gives "SQLITE_CONSTRAINT". A code that SQLite does not
// define gives "SQLITE_UNKNOWN_" followed by the code in decimal.
std::string Result_Code_Name(int code);

}  // namespace tw::result_codes
