// Reading a silo configuration file (config.json) into a Silo_Config. The
// reader looks up the known keys in a fixed order (names matched exactly,
// letter case included), ignores every other key, and fails on the first
// error by raising it: the JSON reader's failures for a missing required key
// or a member of the wrong JSON type, Constraint_Error (ERR026) for an
// unknown numbering, Range_Error for numbers out of range, and the coded
// failures of the conversions it calls. Selector texts of acl_ticket stanzas
// are stored unparsed. Needs no context, takes no lock, writes nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/silo_config.hpp"

namespace tw::silo_meta {

// The text of the configuration file Path (What names it in the message:
// "silo configuration", "server configuration"), read as misc's
// Read_Whole_File reads it; Path may be a link to the file. Anything else
// than an ordinary file there (a pipe, which would hold the read, or a
// folder) is refused unread with Name_Error "The <What> “<Path>” is not an
// ordinary file (a pipe or a folder, say), so it was not read: put the
// <What> there as an ordinary file (ERR659)".
std::string Read_Configuration_File(const std::string& path, std::string_view what);

// Overwrites Config with the defaults, then with what the file File_Name
// says (Read_Configuration_File). After a failure Config holds the defaults
// plus every key read before the failing one; callers treat it as not
// loaded. A failure after the file was read ends with "; in the
// configuration file “<File_Name>”".
void Parse_Config(const std::string& file_name, Silo_Config& config);

// The same for a text already read (source name "<data>").
void Parse_Config_Text(const std::string& text, Silo_Config& config);

Creation_Rule_Vectors Parse_Crules(const JSON_Value& array);
Silo_Search_Vectors Parse_Searches(const JSON_Value& array);
VRules_PK_Required_Vectors Parse_VRules_PK_Required(const JSON_Value& array);

}  // namespace tw::silo_meta
