// The in-memory form of a silo's configuration: every setting of config.json
// and serverconfig.json in the silo's meta directory, the read-only marker,
// the record types it holds lists of, and the built-in defaults
// (Default_Silo_Config). Fields bear the names of the keys that fill them.
//
// Silo_Config is a plain value: copies share nothing. A newly constructed
// record holds empty texts, lists, maps and JSON arrays, the default
// ACL_Config, and the built-in values in its scalar fields; the configuration
// reader starts from Default_Silo_Config, which in addition holds the
// "AANANA" pattern and the single crule "norule". No lock of its own: each
// context owns its copy, the metadata cache guards its own.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/acl_types.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw {

// How new ticket numbers are made; written "NUMERIC" and "LCG" in config.json.
enum class Numbering_Kind { NUMERIC = 0, LCG = 1 };
inline constexpr std::array<std::string_view, 2> Numbering_Kind_Texts = {"NUMERIC", "LCG"};

// One creation rule, named by SELECTOR (the JSON key "name"). Names and
// descriptions compare ignoring letter case, the lists element by element.
struct Creation_Rule {
  OLS SELECTOR;
  OLS DESCRIPTION;
  OLS_Vectors TAGS;
  Property_Vectors PROPERTIES;
  OLS_Vectors ACL_UG_GROUPS;
  bool operator==(const Creation_Rule&) const = default;
};
using Creation_Rule_Vectors = std::vector<Creation_Rule>;

// One rule of vrules_pk_required: tickets selected by SELECTOR must hold KEY.
struct VRule_PK_Required {
  OLS SELECTOR;
  OLS KEY;
  bool operator==(const VRule_PK_Required&) const = default;
};
using VRules_PK_Required_Vectors = std::vector<VRule_PK_Required>;

enum class Silo_Search_Kind { ST_SEARCH = 0, ST_ACTIVITY = 1, ST_CALENDAR = 2 };

// One predefined search; texts as read, empty when the entry lacks them.
struct Silo_Search {
  Silo_Search_Kind S_TYPE = Silo_Search_Kind::ST_SEARCH;
  UBS DESCRIPTION;
  UBS SELECTOR;
  UBS SORT;
  UBS DATE1;
  UBS DATE2;
  UBS USERNAME;
  bool operator==(const Silo_Search&) const = default;
};
using Silo_Search_Vectors = std::vector<Silo_Search>;

// A JSON array held exactly as read, elements unconverted.
using JSON_Array = nlohmann::ordered_json;

// Which parse of the configuration files a configuration came from: a number
// unique in the process for every parse (0 for one made otherwise), kept by
// copies. Two configurations of the same non-zero generation are equal; the
// generation itself takes no part in comparing configurations.
struct Config_Generation {
  std::uint64_t Value = 0;
  bool operator==(const Config_Generation&) const { return true; }
};

struct Silo_Config {
  Numbering_Kind ticket_numbering = Numbering_Kind::NUMERIC;
  UBS ticket_number_prefix;
  std::int64_t starting_ticket_number = 1;
  std::int32_t minimum_ticket_width = 4;
  std::int64_t ticket_number_modulus = 0;
  std::int64_t ticket_number_increment = 0;
  std::int64_t ticket_number_multiplier = 0;
  UBS ticket_pattern;
  std::int32_t ticket_bit_length = 22;
  Creation_Rule_Vectors crules;
  OLS_Vectors unique_property_keys;
  OLS_Vectors suggested_tags;
  OLS_Vectors suggested_property_keys;
  Property_Vectors suggested_property_kv;
  OLS_Vectors srules_t_case;
  OLS_Vectors srules_pk_case;
  OLS_OLS_Vectors_Maps srules_pkv_case;
  JSON_Array srules_t_colour = JSON_Array::array();
  JSON_Array srules_pk_colour = JSON_Array::array();
  JSON_Array srules_pkv_colour = JSON_Array::array();
  OLS_Vectors srules_t_priority;
  OLS_Vectors srules_pk_priority;
  JSON_Array render_p_as_hyperlinks = JSON_Array::array();
  VRules_PK_Required_Vectors vrules_pk_required;
  OLS_OLS_Vectors_Maps vrules_pkv_values;
  OLS_Vectors irules_pkv_date;
  OLS_Vectors irules_pkv_org_date;
  Silo_Search_Vectors searches;
  ACL_Config acl;
  bool acl_batch_given = false;  // config.json has acl_batch, even an empty one
  OLS_Vectors acl_batch;
  std::int64_t cache_calc_multiplier = 7;
  std::int64_t cache_calc_modulus = 17;
  UBS_Vectors ex_auth_tokens;
  bool use_request_headers = false;
  UBS_Vectors authn_request_headers;
  std::int32_t max_upload_size = 104857600;
  std::int32_t max_squish_attachments_cache = 15728640;
  std::int32_t max_streamed_answers_mib = 256;
  std::int32_t max_arriving_bodies_mib = 1024;
  bool Read_Only = false;  // the marker file readonly exists
  Config_Generation Generation;
  bool operator==(const Silo_Config&) const = default;
};

// The built-in configuration: every default above plus the pattern "AANANA"
// and the one crule "norule" ("Empty rule", no tags, properties or groups).
// Built on first use (thread-safe) and never changed; callers copy it.
const Silo_Config& Default_Silo_Config();

}  // namespace tw
