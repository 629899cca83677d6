/*
 * Turns an SQLite result code into its symbolic name by using the low byte as an index into a
 * table ordered by code value.
 */
#include "authn/result_codes.hpp"

#include <array>
#include <string_view>

namespace tw::result_codes {

namespace {

constexpr std::array<std::string_view, 29> k_primary_names = {
    "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE",    "SQLITE_NOTADB",  "SQLITE_NOTICE",   "SQLITE_WARNING"};

}  // namespace

std::string Result_Code_Name(int code) {
  // 100 and 101 lie beyond the 29 table entries, so they are answered first.
  if (code == 100) return "SQLITE_ROW";
  if (code == 101) return "SQLITE_DONE";
  // Masking a negative code could hit a valid entry: -256 would become 0, SQLITE_OK.
  if (code >= 0) {
    // For example, 261 is 256 + 5, and 5 gives SQLITE_BUSY.
    int primary = code & 0xFF;
    if (primary < static_cast<int>(k_primary_names.size())) {
      return std::string(k_primary_names[static_cast<std::size_t>(primary)]);
    }
  }
  return "SQLITE_UNKNOWN_" + std::to_string(code);
}

}  // namespace tw::result_codes
