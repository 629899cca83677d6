// Conversions between the text containers and JSON arrays and objects, and
// an OLS_Vectors as one line of quoted texts for messages.
//
// Every conversion with a code catches any failure inside it and raises
// Program_Error with its prefix ("JSON_To_OLS_Vector has exception (ERR356), ")
// followed directly by misc::Exception_Text of the caught failure, so the
// inner message stays readable inside the outer one. A failed conversion
// returns nothing and changes nothing outside its result.
// No state; any thread.
#pragma once

#include "core/json_writer.hpp"
#include "core/string_types.hpp"

namespace tw::utils {

// The strings of Array, in array order, kept exactly. Array must be a JSON
// array of strings. Failure: ERR353.
UBS_Vectors JSON_To_UBS_Vector(const JSON_Value& array);

// A JSON array of one string per element, in vector or set order.
// Failures: ERR354, ERR355, ERR357; TNS_Set_To_JSON lets failures pass.
JSON_Value UBS_Vector_To_JSON(const UBS_Vectors& vector);
JSON_Value UBS_Set_To_JSON(const UBS_Sets& set);
JSON_Value OLS_Vector_To_JSON(const OLS_Vectors& vector);
JSON_Value TNS_Set_To_JSON(const TNS_Sets& set);

// Each string of Array through Get_OLS, in array order. Failure: ERR356 (an
// element that is no string or that is empty after the one-line rules).
OLS_Vectors JSON_To_OLS_Vector(const JSON_Value& array);

// Each element between “ and ” (UTF-8 curly quotes), one blank between
// elements: a, b c gives “a” “b c”; an empty vector the empty text.
// Failure: ERR358.
UBS OLS_Vector_To_String(const OLS_Vectors& vector);

// The two JSON forms of an OLS_OLS_Vectors_Maps.
enum class Map_Form {
  // An array of objects with "key" (string) and "values" (array of strings);
  // other members are ignored.
  ARRAY_FORM,
  // An object whose member names are the keys and whose member values are
  // arrays of strings.
  OBJECT_FORM
};

// The map read from Value in Form, ordered by key with letter case ignored
// (not in the JSON order). Failure: ERR359 for ARRAY_FORM, ERR360 for
// OBJECT_FORM, also when Value is not an array or object respectively. A key
// repeated (letter case ignored) fails with the map's insertion error inside;
// a bad "values" element with ERR356 inside.
OLS_OLS_Vectors_Maps JSON_To_OLS_OLS_Vectors_Map(const JSON_Value& value, Map_Form form);

}  // namespace tw::utils
