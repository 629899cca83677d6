/*
 * Turns the JSON text of a silo configuration into a Silo_Config. Parse_Config reads the file and
 * passes its text to Parse_Config_Text, which parses it and has read_config fill the structure
 * from the root object. The numbering members and ticket_pattern are read without a test for
 * presence; the other settings are optional and keep their defaults when absent. The list parsers
 * at the end each turn one JSON array into typed entries in the same order. A failure midway
 * leaves the configuration partly filled, so use it only after a normal return.
 */
#include "silo/config_reader.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/json_fields.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"
#include "core/property_json.hpp"
#include "core/quoting.hpp"
#include "core/string_types_json.hpp"
#include "core/utils.hpp"
#include "silo/rules/acl_config.hpp"

namespace tw::silo_meta {

namespace {

using json_reader::Array_Of;
using json_reader::Member_Of;
using json_reader::String_Of;

bool has(const JSON_Value& object, const char* key) { return object.contains(key); }

// Limits the value to 0 up to the largest signed 64-bit integer; zero is accepted.
std::int64_t natural64(const JSON_Value& object, const char* key) {
  return json_fields::Integer_In_Range(Member_Of(object, key), 0,
                                       std::numeric_limits<std::int64_t>::max(), key);
}

// The range is checked before the cast, so the cast can't change the value: 2147483647 passes,
// 2147483648 is out of range.
std::int32_t natural32(const JSON_Value& object, const char* key) {
  return static_cast<std::int32_t>(json_fields::Integer_In_Range(
      Member_Of(object, key), 0, std::numeric_limits<std::int32_t>::max(), key));
}

// Array_Of is called only for its check of the type; the value itself is returned because the
// converters take a JSON_Value.
const JSON_Value& array_member(const JSON_Value& object, const char* key) {
  const JSON_Value& v = Member_Of(object, key);
  Array_Of(v);
  return v;
}

const JSON_Value& object_member(const JSON_Value& object, const char* key) {
  const JSON_Value& v = Member_Of(object, key);
  json_reader::Object_Of(v);
  return v;
}

void read_config(const JSON_Value& root, Silo_Config& config) {
  // Starts from the defaults, so an optional key that is absent gets its default and not a value
  // left in config by an earlier reading.
  config = Default_Silo_Config();
  const std::string& numbering = String_Of(Member_Of(root, "ticket_numbering"));
  // The names are compared exactly, so "numeric" in small letters is refused like an unknown kind.
  if (numbering == "NUMERIC") {
    config.ticket_numbering = Numbering_Kind::NUMERIC;
  } else if (numbering == "LCG") {
    config.ticket_numbering = Numbering_Kind::LCG;
  } else {
    throw Constraint_Error("Can't determine ticket numbering from metadata. (ERR026)");
  }
  config.ticket_number_prefix = String_Of(Member_Of(root, "ticket_number_prefix"));
  config.starting_ticket_number = natural64(root, "starting_ticket_number");
  config.minimum_ticket_width = natural32(root, "minimum_ticket_width");
  config.ticket_number_modulus = natural64(root, "ticket_number_modulus");
  config.ticket_number_increment = natural64(root, "ticket_number_increment");
  config.ticket_number_multiplier = natural64(root, "ticket_number_multiplier");
  config.ticket_pattern = String_Of(Member_Of(root, "ticket_pattern"));
  config.ticket_bit_length = natural32(root, "ticket_bit_length");

  // This and the next two helpers do nothing when the key is absent. A key that is present
  // replaces the default as a whole; nothing is merged with it.
  auto ols_list = [&](const char* key, OLS_Vectors& into) {
    if (has(root, key)) into = utils::JSON_To_OLS_Vector(array_member(root, key));
  };
  // Keeps the array as JSON. Only its being an array is checked here, so whoever uses the elements
  // must deal with their form.
  auto raw_array = [&](const char* key, JSON_Array& into) {
    if (has(root, key)) into = array_member(root, key);
  };
  // For maps written as a JSON array; acl_groups below is written as an object and so takes the
  // other form.
  auto map_array_form = [&](const char* key, OLS_OLS_Vectors_Maps& into) {
    if (has(root, key)) {
      into =
          utils::JSON_To_OLS_OLS_Vectors_Map(array_member(root, key), utils::Map_Form::ARRAY_FORM);
    }
  };

  if (has(root, "crules")) config.crules = Parse_Crules(array_member(root, "crules"));
  if (has(root, "searches")) config.searches = Parse_Searches(array_member(root, "searches"));
  ols_list("unique_property_keys", config.unique_property_keys);
  ols_list("suggested_tags", config.suggested_tags);
  ols_list("suggested_property_keys", config.suggested_property_keys);
  if (has(root, "suggested_property_kv")) {
    config.suggested_property_kv =
        ticket_ops::JSON_To_Property_Vector(array_member(root, "suggested_property_kv"));
  }
  ols_list("srules_t_case", config.srules_t_case);
  ols_list("srules_pk_case", config.srules_pk_case);
  map_array_form("srules_pkv_case", config.srules_pkv_case);
  raw_array("srules_t_colour", config.srules_t_colour);
  raw_array("srules_pk_colour", config.srules_pk_colour);
  raw_array("srules_pkv_colour", config.srules_pkv_colour);
  ols_list("srules_t_priority", config.srules_t_priority);
  ols_list("srules_pk_priority", config.srules_pk_priority);
  raw_array("render_p_as_hyperlinks", config.render_p_as_hyperlinks);
  if (has(root, "vrules_pk_required")) {
    config.vrules_pk_required = Parse_VRules_PK_Required(array_member(root, "vrules_pk_required"));
  }
  map_array_form("vrules_pkv_values", config.vrules_pkv_values);
  ols_list("irules_pkv_date", config.irules_pkv_date);
  ols_list("irules_pkv_org_date", config.irules_pkv_org_date);
  if (has(root, "cache_calc_multiplier")) {
    config.cache_calc_multiplier = natural64(root, "cache_calc_multiplier");
  }
  if (has(root, "cache_calc_modulus")) {
    config.cache_calc_modulus = natural64(root, "cache_calc_modulus");
  }
  if (has(root, "acl_debug"))
    config.acl.Debug = json_fields::Boolean_Of(Member_Of(root, "acl_debug"));
  if (has(root, "acl_groups")) {
    config.acl.Groups = utils::JSON_To_OLS_OLS_Vectors_Map(object_member(root, "acl_groups"),
                                                           utils::Map_Form::OBJECT_FORM);
  }
  if (has(root, "acl_creation")) {
    config.acl.Creation_Stanzas = acl::JSON_To_Creation_Vector(array_member(root, "acl_creation"));
  }
  if (has(root, "acl_ticket")) {
    config.acl.Ticket_Stanzas = acl::JSON_To_Ticket_Vector(array_member(root, "acl_ticket"));
  }
  ols_list("acl_batch", config.acl_batch);
  // Kept apart from the list, because the list alone can't show whether the key was absent or
  // given with the same content as the default.
  config.acl_batch_given = has(root, "acl_batch");
}

}  // namespace

// Reads a whole file, but refuses a path that exists and isn't an ordinary file, since reading a
// pipe, for example, could wait without end for a writer. The word or words in what go into the
// error text.
std::string Read_Configuration_File(const std::string& path, std::string_view what) {
  struct stat st;
  // stat follows symbolic links, so a link to an ordinary file passes. When stat itself fails, as
  // for a missing file, the test is skipped and the read below meets the problem.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw Name_Error("The " + std::string(what) + " " + Quoted(path) +
                     " is not an ordinary file (a pipe or a folder, say), so it was not read: put "
                     "the " +
                     std::string(what) + " there as an ordinary file (ERR659)");
  }
  return misc::Read_Whole_File(path);
}

void Parse_Config(const std::string& file_name, Silo_Config& config) {
  // Stands outside the try block, so a failure to read passes on as it is; only failures of
  // parsing and of the content get the file's name added.
  const UBS text = Read_Configuration_File(file_name, "silo configuration");
  try {
    Parse_Config_Text(text, config);
  } catch (...) {
    // Must be called inside the handler, as it works on the exception being handled, which it
    // isn't passed.
    file_errors::Rethrow_Naming(file_errors::Named_File("configuration", file_name));
  }
}

void Parse_Config_Text(const std::string& text, Silo_Config& config) {
  // The whole text is parsed before config is touched, so malformed JSON leaves config as it was;
  // a wrong member found later does not.
  JSON_Value root = json_reader::Parse(text, "<data>");
  read_config(root, config);
}

// Of each rule's members only acl_ug_groups is tested for presence; without it the rule keeps the
// empty default list. One bad element makes the whole call fail, and no rules are returned.
Creation_Rule_Vectors Parse_Crules(const JSON_Value& array) {
  Creation_Rule_Vectors rules;
  for (const JSON_Value& e : Array_Of(array)) {
    Creation_Rule rule;
    rule.SELECTOR = Get_OLS(e, "name");
    rule.DESCRIPTION = Get_OLS(e, "description");
    rule.TAGS = utils::JSON_To_OLS_Vector(array_member(e, "tags"));
    rule.PROPERTIES = ticket_ops::JSON_To_Property_Vector(array_member(e, "properties"));
    if (has(e, "acl_ug_groups")) {
      rule.ACL_UG_GROUPS = utils::JSON_To_OLS_Vector(array_member(e, "acl_ug_groups"));
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Each search is read for a description and a selector; the other members are optional and keep
// the defaults of Silo_Search when absent.
Silo_Search_Vectors Parse_Searches(const JSON_Value& array) {
  Silo_Search_Vectors searches;
  for (const JSON_Value& e : Array_Of(array)) {
    Silo_Search s;
    s.DESCRIPTION = String_Of(Member_Of(e, "description"));
    s.SELECTOR = String_Of(Member_Of(e, "selector"));
    if (has(e, "sort")) s.SORT = String_Of(Member_Of(e, "sort"));
    // A missing type keeps the default kind, but a type that is given must be one of the three
    // names, so a misspelt one is reported and not taken for a plain search.
    if (has(e, "type")) {
      const std::string& type = String_Of(Member_Of(e, "type"));
      if (type == "search") {
        s.S_TYPE = Silo_Search_Kind::ST_SEARCH;
      } else if (type == "activity") {
        s.S_TYPE = Silo_Search_Kind::ST_ACTIVITY;
      } else if (type == "calendar") {
        s.S_TYPE = Silo_Search_Kind::ST_CALENDAR;
      } else {
        throw Constraint_Error("Unknown type \xE2\x80\x9C" + type +
                               "\xE2\x80\x9D of a search in silo configuration (ERR601)");
      }
    }
    if (has(e, "date1")) s.DATE1 = String_Of(Member_Of(e, "date1"));
    if (has(e, "date2")) s.DATE2 = String_Of(Member_Of(e, "date2"));
    if (has(e, "username")) s.USERNAME = String_Of(Member_Of(e, "username"));
    searches.push_back(std::move(s));
  }
  return searches;
}

// Keeps the order of the array, which matters: Validate_Ticket numbers the rules by their place in
// this list, so the first element is rule 1 in its messages.
VRules_PK_Required_Vectors Parse_VRules_PK_Required(const JSON_Value& array) {
  VRules_PK_Required_Vectors rules;
  for (const JSON_Value& e : Array_Of(array)) {
    // Filled by position, so selector and key must stay in the order in which the rule type
    // declares them.
    rules.push_back({Get_OLS(e, "selector"), Get_OLS(e, "key")});
  }
  return rules;
}

}  // namespace tw::silo_meta
