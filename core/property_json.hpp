// The JSON form of a property list: an array of {"key": ..., "value": ...}
// objects. Ticket files, creation rules and the suggested properties of the
// silo configuration all hold property lists in this form, so the two
// conversions live here, below the configuration reader and the ticket files;
// they keep the ticket_ops names by which callers know them. No state; any
// thread.
#pragma once

#include "core/json_writer.hpp"
#include "core/ticket_types.hpp"

namespace tw::ticket_ops {

// A JSON array of {"key": ..., "value": ...} objects, in vector order.
JSON_Value Property_Vector_To_JSON(const Property_Vectors& properties);

// One Property per element of Array, in array order, KEY and VALUE through
// Get_OLS (so an empty key or value fails with ERR097). An array or element
// of another JSON type, or a missing member, fails with nlohmann's access
// errors.
Property_Vectors JSON_To_Property_Vector(const JSON_Value& array);

}  // namespace tw::ticket_ops
