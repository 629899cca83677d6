// The sort-rule parser: turns a rule such as "dh!l" or "!vpriority:est" into
// its keys, most significant first.
//
// Grammar (letters in any case; the whole rule is lower-cased first, custom
// keys included, and nothing is trimmed):
//   rule     := { key }
//   key      := [ "!" | "~" ] simple | custom | ( "!" | "~" ) inv_custom
//   simple   := d | e | f | h | l | n | r | s | t
//   custom   := ( p | m | u | v ) text ":"      (text: any bytes but ':')
//   inv_custom := ( p | u | v ) text ":"        (an inverted m is refused)
// The text of a custom key becomes an OLS (trimmed, blanks joined); a v key
// must be listed in the silo configuration's vrules_pkv_values.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "selection/sort_types.hpp"

namespace tw {

// The keys of Rule in rule order; the empty rule gives none. Reads
// Ctx.Config.vrules_pkv_values (the caller loads the configuration first)
// and sends messages through Ctx; takes no lock.
//
// On a bad rule it first sends the long message at level ERROR in mode NONE,
// then throws; no partial list is returned:
//   ERR140 "!" or "~" ends the rule           -> Search_Parse_Error "(ERR042)"
//   ERR141 no d e f h l n p r s t u v after it -> Search_Parse_Error "(ERR044)"
//   ERR142 any other character for a letter    -> Search_Parse_Error "(ERR043)"
//   ERR170 p m u v ends the rule                -> Search_Parse_Error "(ERR169)"
//   ERR171 no ':' closes the custom key         -> Search_Parse_Error "(ERR172)"
//   ERR173 the key is empty as a one-line text  -> the conversion's own Program_Error
//          "Empty OLS type is not allowed (ERR097)"
//   ERR174 a v key not in vrules_pkv_values     -> Search_Parse_Error
//          "Custom search key “<key>” isn't in vrules_pkv_values! (ERR199)"
Sort_Spec_Vectors Parse_Sort_Rule(Context_Base_R& ctx, std::string_view rule);

}  // namespace tw
