// What twdesk_imp is told when it starts: the port to listen on (argument 1),
// the key that every message must carry (argument 2 when given by hand, else
// the environment variable TW_HELPER_KEY, which the web servers set), and the
// time limits of the programs it waits for (TW_HELPER_TIME_LIMIT may lower
// them, for tests).
#pragma once

#include <chrono>
#include <string_view>

#include "core/string_types.hpp"

namespace tw::helper_args {

inline constexpr const char* Key_Variable = "TW_HELPER_KEY";
inline constexpr const char* Time_Limit_Variable = "TW_HELPER_TIME_LIMIT";

// How long zip and tw_squish may run before the helper kills them.
struct Time_Limits {
  std::chrono::milliseconds Zip;
  std::chrono::milliseconds Squish;
};

struct Helper_Settings {
  int Port = 0;
  UBS Key;
  Time_Limits Limits;
};

// A port: decimal digits with blanks around them ignored (the servers pass
// the number after one blank), 0 to 65535. Anything else raises
// Constraint_Error "Invalid port “<text>”: it must be a whole number from 0
// to 65535 (ERR817)".
int Parse_Port(std::string_view text);

// Reads the settings from the command line and the environment:
// - no argument: Constraint_Error "Usage: twdesk_imp PORT [KEY] (the key may
//   be given in TW_HELPER_KEY instead) (ERR816)";
// - the port as Parse_Port reads it;
// - the key from argument 2 when given, else from TW_HELPER_KEY; an empty or
//   missing key raises Program_Error "No helper key: give it as the second
//   argument or in TW_HELPER_KEY (ERR818)". TW_HELPER_KEY is removed from
//   the environment in any case (its bytes wiped first), so the programs
//   the helper starts never see it;
// - the time limits: the named constants of rivazu_comms, or the whole
//   number of seconds in TW_HELPER_TIME_LIMIT when that is smaller; a value
//   that is not a positive whole number raises Constraint_Error "Invalid
//   TW_HELPER_TIME_LIMIT “<text>” (ERR825)".
Helper_Settings Read_Settings(int argc, const char* const* argv);

}  // namespace tw::helper_args
