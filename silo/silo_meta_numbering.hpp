// Writing a silo's numbering configuration: config.json holding only the nine
// numbering keys, with the built-in values of Default_Silo_Config, as a new
// silo receives it (see docs/formats.md, "Silo configuration at creation").
// Every other setting keeps its built-in default when the file is read.
#pragma once

#include "core/context.hpp"
#include "core/json_writer.hpp"
#include "core/silo_config.hpp"

namespace tw::silo_meta {

// The JSON object of the nine numbering keys of Config, in this order:
// "ticket_numbering" ("NUMERIC" or "LCG"), "ticket_number_prefix",
// "starting_ticket_number", "minimum_ticket_width", "ticket_number_modulus",
// "ticket_number_increment", "ticket_number_multiplier", "ticket_pattern",
// "ticket_bit_length". A negative number raises Range_Error.
JSON_Value Numbering_Config_To_JSON(const Silo_Config& config);

// Writes Numbering_Config_To_JSON(Default_Silo_Config()) in the pretty layout
// to meta/config.json under Ctx's Silo_Root (atomic whole-file writer), then
// marks the metadata cache stale. With Check_Lock the exclusive silo lock
// must be held; silo creation passes false.
// Throws:
//   Program_Error "Writing silo metadata without lock (ERR064)" when
//     Check_Lock and the exclusive lock is not held (nothing written);
//   misc::Write_Whole_File's ERR271.
void Write_Numbering_Config(const Context_Base_R& ctx, bool check_lock);

}  // namespace tw::silo_meta
