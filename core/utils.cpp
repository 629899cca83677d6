/*
 * Turns text containers into JSON arrays, reads them and keyed maps back from JSON, and renders a
 * vector as quoted text. Most public functions run their work as a lambda inside wrap, which puts
 * the function's own code in front of whatever failed. The loops live in unnamed helpers that know
 * no codes. Both map readers call the public JSON_To_OLS_Vector for their values, so its prefix
 * nests inside theirs.
 */
#include "core/utils.hpp"

#include <exception>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"
#include "core/string_types_json.hpp"

namespace tw::utils {

namespace {

// Runs Body; any failure becomes Program_Error with Prefix and its text.
template <typename Body>
auto wrap(const char* prefix, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    // The original exception type ends here: callers can catch only Program_Error and must tell
    // causes apart by the text.
    throw Program_Error(prefix + misc::Exception_Text(std::current_exception()));
  }
}

const UBS& text_of(const UBS& s) { return s; }
template <Typed_Text T>
const UBS& text_of(const T& s) {
  return s.str();
}

template <typename Range>
JSON_Value strings_to_array(const Range& range) {
  // Starting from an explicit array makes an empty range come out as [] and not as null.
  JSON_Value array = JSON_Value::array();
  for (const auto& item : range) array.push_back(text_of(item));
  return array;
}

OLS_Vectors ols_vector(const JSON_Value& array) {
  OLS_Vectors result;
  for (const JSON_Value& element : json_reader::Array_Of(array)) result.push_back(Get_OLS(element));
  return result;
}

OLS_OLS_Vectors_Maps map_from_array(const JSON_Value& array) {
  OLS_OLS_Vectors_Maps map;
  for (const JSON_Value& element : json_reader::Array_Of(array)) {
    OLS key = Get_OLS(element, "key");
    // A missing "values" fails in Member_Of, before the conversion starts, so the message carries
    // ERR359 alone; a bad element inside it reads ERR359, then ERR356, then the cause.
    OLS_Vectors values = JSON_To_OLS_Vector(json_reader::Member_Of(element, "values"));
    Insert(map, key, values);
  }
  return map;
}

OLS_OLS_Vectors_Maps map_from_object(const JSON_Value& object) {
  OLS_OLS_Vectors_Maps map;
  for (const auto& [name, values] : json_reader::Object_Of(object)) {
    Insert(map, To_OLS(name), JSON_To_OLS_Vector(values));
  }
  return map;
}

}  // namespace

UBS_Vectors JSON_To_UBS_Vector(const JSON_Value& array) {
  return wrap("JSON_To_UBS_Vector has exception (ERR353), ", [&] {
    UBS_Vectors result;
    for (const JSON_Value& element : json_reader::Array_Of(array)) {
      result.push_back(json_reader::String_Of(element));
    }
    return result;
  });
}

JSON_Value UBS_Vector_To_JSON(const UBS_Vectors& vector) {
  return wrap("UBS_Vector_To_JSON has exception (ERR354), ",
              [&] { return strings_to_array(vector); });
}

JSON_Value UBS_Set_To_JSON(const UBS_Sets& set) {
  return wrap("UBS_Set_To_JSON has exception (ERR355), ", [&] { return strings_to_array(set); });
}

OLS_Vectors JSON_To_OLS_Vector(const JSON_Value& array) {
  return wrap("JSON_To_OLS_Vector has exception (ERR356), ", [&] { return ols_vector(array); });
}

JSON_Value OLS_Vector_To_JSON(const OLS_Vectors& vector) {
  return wrap("OLS_Vector_To_JSON has exception (ERR357), ",
              [&] { return strings_to_array(vector); });
}

JSON_Value TNS_Set_To_JSON(const TNS_Sets& set) { return strings_to_array(set); }

UBS OLS_Vector_To_String(const OLS_Vectors& vector) {
  return wrap("OLS_Vector_To_String has exception (ERR358), ", [&] {
    UBS result;
    for (std::size_t i = 0; i < vector.size(); ++i) {
      // The blank goes before every element but the first, so three elements get two blanks and
      // none trails.
      if (i > 0) result += ' ';
      result += "\xE2\x80\x9C" + vector[i] + "\xE2\x80\x9D";
    }
    return result;
  });
}

OLS_OLS_Vectors_Maps JSON_To_OLS_OLS_Vectors_Map(const JSON_Value& value, Map_Form form) {
  // The caller's choice decides, not the JSON found: an array read as OBJECT_FORM fails with
  // ERR360 and is not tried as ARRAY_FORM.
  if (form == Map_Form::OBJECT_FORM) {
    return wrap("JSON_To_OLS_OLS_Vectors_Map has exception (ERR360), ",
                [&] { return map_from_object(value); });
  }
  return wrap("JSON_To_OLS_OLS_Vectors_Map has exception (ERR359), ",
              [&] { return map_from_array(value); });
}

}  // namespace tw::utils
