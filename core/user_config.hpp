// The per-user configuration: the silos a user knows and the one that is
// active, kept in one small JSON file (platform::User_Config_Path: the file
// that TW_USERCONFIG names, else $HOME/.tidewell) and held in memory in a
// context's User_Info. The file is one object, written in the pretty layout
// with "active_silo" (a string, empty when none) before "known_silos" (an
// array of strings), and one line feed after it:
//
//   {
//     "active_silo": "/home/u/silos/a",
//     "known_silos": [
//       "/home/u/silos/a"
//     ]
//   }
//
// Loading fills User_Info once per context; the editing operations change
// only User_Info, so callers load, edit and save. Paths that the editing
// operations store are absolute and normalised; paths read from the file are
// kept exactly as written there. Every message goes through the context's
// handler with mode NONE; in the editing operations' messages the silo is the
// text the caller gave. No lock guards the file: between processes the later
// save wins. A context is used by one thread at a time.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::user_config {

// Both fields empty: what a context holds when there is no usable file.
inline const User_Data Empty_User_Data{};

// Fills Ctx.User_Info from the file, unless User_Info_Loaded is already set
// (then only VERBOSE "User configuration already loaded."). No file: VERBOSE
// "No user configuration, using empty default." and the empty default;
// something else than an ordinary file at the path: ERROR "Can't load user
// configuration, “<path>” exists but not a file." and the empty default.
// Loaded: VERBOSE "Loaded user configuration.". User_Info_Loaded becomes true
// in these three cases only.
// Failures pass through and leave User_Info_Loaded false: User_Config_Path's
// (ERR001), the read's (ERR273), the JSON parse error, nlohmann's access
// errors for a top level that is no object or a missing or mistyped
// "active_silo" / "known_silos", and ERR353 for a known silo that is no
// string; these last failures name the file at the end of their text ("; in
// the user configuration file “<path>”", core/file_errors), as the parse
// error names it as its source. Active_Silo is taken before "known_silos" is
// looked at, so a failure there leaves the file's active silo in place and
// the old Known_Silos.
void Load_User_Config(Context_Base_R& ctx);

// Load_User_Config, then, unless Ctx.Silo_Set already holds (a silo given
// explicitly wins), Silo_Set := Active_Silo is not empty and in that case
// Silo_Root := Active_Silo. Load_User_Config's failures pass through.
void Load_User_Config_Into_Context(Context_Base_R& ctx);

// Writes Ctx.User_Info to the file through the atomic whole-file writer
// (replacing or creating it), whether or not it was loaded, then sends
// VERBOSE "Saved user configuration.". Failures pass through before the
// message: ERR001, ERR271 from the writer, ERR354 / ERR610 for a path that is
// not valid UTF-8.
void Save_User_Config(Context_Base_R& ctx);

// Appends the normalised Silo to Known_Silos: INFORMATION "Added silo
// “<silo>” to user configuration."; when it is already there, WARNING "User
// configuration already includes silo “<silo>”" and no change. The active
// silo is not touched. full_name's Name_Error passes through unchanged.
void Add_Silo(Context_Base_R& ctx, std::string_view silo);

// Removes the first Known_Silos entry equal to the normalised Silo; when it
// was the active silo too, Active_Silo becomes empty first, with WARNING
// "Removing active silo.  You'll need to set an active silo.". Not listed:
// WARNING "User configuration doesn't include silo “<silo>”" and no change.
// full_name's Name_Error passes through unchanged.
void Remove_Silo(Context_Base_R& ctx, std::string_view silo);

// Makes the normalised Silo the active one when Known_Silos holds it:
// INFORMATION "Set active silo to “<silo>”."; else WARNING "Can't set active
// silo “<silo>” as it's not known in this configuration." and no change.
// full_name's Name_Error passes through unchanged.
void Set_Active_Silo(Context_Base_R& ctx, std::string_view silo);

// The absolute, normalised form of Path: taken from the current directory
// when relative, "." and ".." resolved, symbolic links of the existing part
// followed, no trailing "/" (except for "/" itself). Path need not exist.
// Throws Name_Error "Invalid path name “<path>” (ERR612)" for the empty text,
// a text holding a NUL byte, or a path the file system cannot resolve.
UBS full_name(std::string_view path);

}  // namespace tw::user_config
