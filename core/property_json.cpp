/*
 * Converts property lists to JSON arrays and back, keeping order and duplicate keys, since each
 * property becomes an object of its own.
 */
#include "core/property_json.hpp"

#include "core/json_reader.hpp"
#include "core/string_types_json.hpp"

namespace tw::ticket_ops {

JSON_Value Property_Vector_To_JSON(const Property_Vectors& properties) {
  JSON_Value array = JSON_Value::array();
  for (const Property& property : properties) {
    JSON_Value object = JSON_Value::object();
    object["key"] = property.KEY.str();
    object["value"] = property.VALUE.str();
    array.push_back(std::move(object));
  }
  return array;
}

Property_Vectors JSON_To_Property_Vector(const JSON_Value& array) {
  Property_Vectors properties;
  // A failure in one element throws out of the loop, so the caller never gets a partial list.
  for (const JSON_Value& element : json_reader::Array_Of(array)) {
    Property property;
    property.KEY = Get_OLS(element, "key");
    property.VALUE = Get_OLS(element, "value");
    properties.push_back(std::move(property));
  }
  return properties;
}

}  // namespace tw::ticket_ops
