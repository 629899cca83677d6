/*
 * Joins JSON lookup to text cleaning: the OLS and TNS member overloads find the member and hand it
 * to the value overloads, so both forms clean and fail alike.
 */
#include "core/string_types_json.hpp"

#include "core/json_reader.hpp"

namespace tw {

using json_reader::Member_Of;

OLS Get_OLS(const JSON_Value& value) { return To_OLS(json_reader::String_Of(value)); }

TNS Get_TNS(const JSON_Value& value) { return To_TNS(json_reader::String_Of(value)); }

OLS Get_OLS(const JSON_Value& object, std::string_view field) {
  return Get_OLS(Member_Of(object, field));
}

TNS Get_TNS(const JSON_Value& object, std::string_view field) {
  return Get_TNS(Member_Of(object, field));
}

MLS Get_MLS(const JSON_Value& object, std::string_view field) {
  return To_MLS(json_reader::String_Of(Member_Of(object, field)));
}

}  // namespace tw
