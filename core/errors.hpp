// The failure kinds of Tidewell. Every failure travels as an exception derived
// from Coded_Error, whose what() is the coded message exactly as the system
// shows it (for example "Empty TNS type is not allowed (ERR096)"). Handlers
// that turn failures into messages treat every kind alike; Kind() names the
// kind for Exception_Text.
//
// Codes that the design does not give are listed in core/new_codes.hpp.
#pragma once

#include <stdexcept>
#include <string>

namespace tw {

class Coded_Error : public std::runtime_error {
 public:
  explicit Coded_Error(const std::string& message) : std::runtime_error(message) {}
  // The name of the failure kind, as Exception_Text shows it.
  virtual const char* Kind() const noexcept { return "CODED_ERROR"; }
  // Throws a failure of this same kind whose text is Message.
  [[noreturn]] virtual void Throw_Same_Kind(const std::string& message) const {
    throw Coded_Error(message);
  }
};

#define TW_DECLARE_ERROR(Name, Base, Label)                                        \
  class Name : public Base {                                                       \
   public:                                                                         \
    explicit Name(const std::string& message) : Base(message) {}                   \
    const char* Kind() const noexcept override { return Label; }                   \
    [[noreturn]] void Throw_Same_Kind(const std::string& message) const override { \
      throw Name(message);                                                         \
    }                                                                              \
  }

// The general failure of the system's own checks.
TW_DECLARE_ERROR(Program_Error, Coded_Error, "PROGRAM_ERROR");
// Value, range and container checks, and some checks of stored data.
TW_DECLARE_ERROR(Constraint_Error, Coded_Error, "CONSTRAINT_ERROR");
// A range, overflow or division check (a kind of Constraint_Error).
TW_DECLARE_ERROR(Range_Error, Constraint_Error, "RANGE_ERROR");
// Memory ran out while a result was prepared.
TW_DECLARE_ERROR(Storage_Error, Coded_Error, "STORAGE_ERROR");
// A calendar date that does not exist or lies outside the years 1901 to 2399.
TW_DECLARE_ERROR(Invalid_Date_Error, Coded_Error, "TIME_ERROR");
// The file system's errors: a path that does not exist or is not valid, and an
// operation that the file system refuses.
TW_DECLARE_ERROR(Name_Error, Coded_Error, "NAME_ERROR");
TW_DECLARE_ERROR(Use_Error, Coded_Error, "USE_ERROR");
// A silo or outer lock that was not obtained.
TW_DECLARE_ERROR(Lock_Error, Coded_Error, "LOCK_ERROR");
// A lock whose wait was given up: why, and what to do, are in the messages
// already, so a program stops with them alone.
TW_DECLARE_ERROR(Lock_Given_Up, Lock_Error, "LOCK_GIVEN_UP");
// A property key that a ticket does not hold ("(ERR027)").
TW_DECLARE_ERROR(Key_Not_Found, Coded_Error, "KEY_NOT_FOUND");
// The ticket-number encoder's three failures; each carries only its code.
TW_DECLARE_ERROR(Input_Too_Long_For_Bit_Length, Coded_Error, "INPUT_TOO_LONG_FOR_BIT_LENGTH");
TW_DECLARE_ERROR(Pattern_Mismatches_Bit_Length, Coded_Error, "PATTERN_MISMATCHES_BIT_LENGTH");
TW_DECLARE_ERROR(Invalid_Pattern_Character, Coded_Error, "INVALID_PATTERN_CHARACTER");
// A malformed search key or sort rule.
TW_DECLARE_ERROR(Search_Parse_Error, Coded_Error, "SEARCH_PARSE_ERROR");
// Access was denied; carries no text of its own unless a caller gives one.
TW_DECLARE_ERROR(Permission_Denied, Coded_Error, "PERMISSION_DENIED");
// Command-line words that cannot be parsed, or too few of them.
TW_DECLARE_ERROR(Parse_Error, Coded_Error, "PARSE_ERROR");
TW_DECLARE_ERROR(Too_Few_Arguments, Coded_Error, "TOO_FEW_ARGUMENTS");
// An operation that a program does not carry out.
TW_DECLARE_ERROR(Not_Implemented, Coded_Error, "NOT_IMPLEMENTED");
// A change refused whole before any of its files was touched (a bound it
// would pass, a file it could not write): its text is shown alone, as the
// refusal it is, never as an exception.
TW_DECLARE_ERROR(Change_Refused, Coded_Error, "CHANGE_REFUSED");
// A stored file that does not read as its format says (a history line that
// is no item): its text names the file, the line and what to do, and is
// shown alone, as a refusal is, never as an exception.
TW_DECLARE_ERROR(Damaged_File, Constraint_Error, "DAMAGED_FILE");
// A request that lacks the ticket number it needs.
TW_DECLARE_ERROR(Missing_Ticket_Key, Coded_Error, "MISSING_TICKET_KEY");

#undef TW_DECLARE_ERROR

}  // namespace tw
