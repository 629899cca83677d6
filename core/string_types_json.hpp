// Reading one text of the text types from a JSON string value or from a
// named member of a JSON object. No handling of their own: a value that is
// not a string, a member that is missing, or an object that is not an object
// gives nlohmann's access error (type_error or out_of_range); an empty result
// gives To_TNS's ERR096 or To_OLS's ERR097. No state; any thread.
#pragma once

#include <string_view>

#include "core/json_writer.hpp"
#include "core/string_types.hpp"

namespace tw {

// To_OLS / To_TNS of the text of Value, which must be a JSON string.
OLS Get_OLS(const JSON_Value& value);
TNS Get_TNS(const JSON_Value& value);

// To_OLS / To_TNS / To_MLS of the member Field of Object, which must be an
// object holding that member as a JSON string. Get_MLS does no cleaning.
OLS Get_OLS(const JSON_Value& object, std::string_view field);
TNS Get_TNS(const JSON_Value& object, std::string_view field);
MLS Get_MLS(const JSON_Value& object, std::string_view field);

}  // namespace tw
