/*
 * Turns the command line and two environment variables into the helper's settings, raising an
 * exception at the first value it can't accept. The port and the time limit share one strict digit
 * parser, whose -1 for bad text falls outside both accepted ranges.
 */
#include "helper/helper_args.hpp"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "web/server/rivazu_comms.hpp"

namespace tw::helper_args {

namespace {

// The whole number that Text holds (digits only), or -1.
long long Whole_Number(std::string_view text) {
  // Nine digits at most keeps the sum far from overflow; leading zeros count, so "0000000080" is
  // refused while "080" gives 80.
  if (text.empty() || text.size() > 9) return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The key in TW_HELPER_KEY, and the variable gone from the environment.
UBS Take_Key_Variable() {
  UBS key;
  if (char* value = ::getenv(Key_Variable)) {
    // Taken before the wipe, because getenv points into the environment's own storage.
    key = value;
    ::explicit_bzero(value, ::strlen(value));
  }
  ::unsetenv(Key_Variable);
  return key;
}

Time_Limits Read_Limits() {
  Time_Limits limits{rivazu_comms::Zip_Time_Limit, rivazu_comms::Squish_Time_Limit};
  const char* text = ::getenv(Time_Limit_Variable);
  if (text == nullptr) return limits;
  const long long seconds = Whole_Number(misc::Trim(text));
  // Zero is refused along with the -1 for unreadable text.
  if (seconds <= 0) {
    throw Constraint_Error(std::string("Invalid TW_HELPER_TIME_LIMIT “") + text + "” (ERR825)");
  }
  const std::chrono::milliseconds limit = std::chrono::seconds(seconds);
  // The variable can only shorten a limit; a larger number leaves the constant in force.
  limits.Zip = std::min(limits.Zip, limit);
  limits.Squish = std::min(limits.Squish, limit);
  return limits;
}

}  // namespace

int Parse_Port(std::string_view text) {
  const long long port = Whole_Number(misc::Trim(text));
  if (port < 0 || port > 65535) {
    throw Constraint_Error("Invalid port “" + std::string(text) +
                           "”: it must be a whole number from 0 to 65535 (ERR817)");
  }
  return static_cast<int>(port);
}

Helper_Settings Read_Settings(int argc, const char* const* argv) {
  // Comes before any check that can throw, so the key leaves the environment even when the
  // arguments are wrong.
  const UBS key_variable = Take_Key_Variable();
  if (argc < 2) {
    throw Constraint_Error(
        "Usage: twdesk_imp PORT [KEY] (the key may be given in TW_HELPER_KEY instead) (ERR816)");
  }
  Helper_Settings settings;
  settings.Port = Parse_Port(argv[1]);
  // A second argument wins even when empty: the variable is then not used, and the check below
  // fails.
  settings.Key = argc >= 3 ? UBS(argv[2]) : key_variable;
  if (settings.Key.empty()) {
    throw Program_Error(
        "No helper key: give it as the second argument or in TW_HELPER_KEY (ERR818)");
  }
  settings.Limits = Read_Limits();
  return settings;
}

}  // namespace tw::helper_args
