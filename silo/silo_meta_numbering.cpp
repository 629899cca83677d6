/*
 * Turns the numbering settings into JSON and writes the built-in ones as a silo's config.json. The
 * text is complete before the file is touched, and the metadata cache is marked stale only after
 * the write has succeeded.
 */
#include "silo/silo_meta_numbering.hpp"

#include <cstdint>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/silo_meta.hpp"

namespace tw::silo_meta {

namespace {

// Passes a value of zero or more through unchanged. The key is there for the message: -5 gives
// "ticket_bit_length -5 is negative".
std::int64_t natural(std::int64_t value, const char* key) {
  if (value < 0) throw Range_Error(std::string(key) + " " + std::to_string(value) + " is negative");
  return value;
}

}  // namespace

JSON_Value Numbering_Config_To_JSON(const Silo_Config& config) {
  JSON_Value object = JSON_Value::object();
  // The enum value is the index into the text table, so the two must keep the same order.
  object["ticket_numbering"] =
      std::string(Numbering_Kind_Texts[static_cast<int>(config.ticket_numbering)]);
  object["ticket_number_prefix"] = config.ticket_number_prefix;
  object["starting_ticket_number"] =
      natural(config.starting_ticket_number, "starting_ticket_number");
  object["minimum_ticket_width"] = natural(config.minimum_ticket_width, "minimum_ticket_width");
  object["ticket_number_modulus"] = natural(config.ticket_number_modulus, "ticket_number_modulus");
  object["ticket_number_increment"] =
      natural(config.ticket_number_increment, "ticket_number_increment");
  object["ticket_number_multiplier"] =
      natural(config.ticket_number_multiplier, "ticket_number_multiplier");
  object["ticket_pattern"] = config.ticket_pattern;
  object["ticket_bit_length"] = natural(config.ticket_bit_length, "ticket_bit_length");
  return object;
}

void Write_Numbering_Config(const Context_Base_R& ctx, bool check_lock) {
  if (check_lock && !inner_lock::ops::Have_X_Lock(ctx)) {
    throw Program_Error("Writing silo metadata without lock (ERR064)");
  }
  // The context supplies only the lock check and the path; numbering values already held in its
  // Config are ignored.
  UBS text = json_writer::To_Pretty(Numbering_Config_To_JSON(Default_Silo_Config()));
  misc::Write_Whole_File(paths::Meta_File(ctx.Silo_Root, "config"), text);
  // A write that throws skips this line and leaves the cache as it was.
  Invalidate_Meta_Cache();
}

}  // namespace tw::silo_meta
