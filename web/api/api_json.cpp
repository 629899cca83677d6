/*
 * Renders a whole JSON value into one new string through Append_Value.
 */
#include "web/api/api_json.hpp"

namespace tw::api_json {

UBS To_Text(const JSON_Value& value) {
  UBS out;
  Append_Value(out, value, 0);
  return out;
}

}  // namespace tw::api_json
