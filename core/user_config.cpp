/*
 * Keeps the user's list of known silos and the active one in the context, and moves them from and
 * to a JSON file. Loading happens once per context, guarded by User_Info_Loaded; adding, removing
 * and activating a silo change only the context, so they last only if Save_User_Config follows.
 * These three first bring the path into one form with full_name, so that different spellings of a
 * folder compare equal.
 */
#include "core/user_config.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/utils.hpp"

namespace tw::user_config {

namespace {

void say(Context_Base_R& ctx, Message_Level level, const UBS& text) {
  ctx.Message(level, text, Message_Mode::NONE);
}

[[noreturn]] void invalid_path(std::string_view path) {
  throw Name_Error("Invalid path name " + Quoted(path) + " (ERR612)");
}

}  // namespace

UBS full_name(std::string_view path) {
  // An embedded NUL would cut the path short in system calls, so it is refused like an empty path.
  if (path.empty() || path.find('\0') != std::string_view::npos) invalid_path(path);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) invalid_path(path);
  // weakly_canonical resolves links in the part of the path that exists and accepts a missing
  // rest, so a silo's folder need not exist.
  std::filesystem::path normal = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) invalid_path(path);
  UBS text = normal.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Without its trailing slashes "/srv/silo/" equals "/srv/silo"; the root "/" keeps its one.
  return text;
}

void Load_User_Config(Context_Base_R& ctx) {
  if (ctx.User_Info_Loaded) {
    say(ctx, Message_Level::VERBOSE, "User configuration already loaded.");
    return;
  }
  const UBS path = platform::User_Config_Path();
  switch (platform::Kind_Of(path)) {
    case platform::Object_Kind::MISSING:
      say(ctx, Message_Level::VERBOSE, "No user configuration, using empty default.");
      ctx.User_Info = Empty_User_Data;
      // A missing file counts as loaded too, so later calls neither look for it again nor replace
      // silos added meanwhile.
      ctx.User_Info_Loaded = true;
      return;
    case platform::Object_Kind::ORDINARY_FILE:
      break;
    default:
      say(ctx, Message_Level::ERROR,
          "Can't load user configuration, " + Quoted(path) + " exists but not a file.");
      ctx.User_Info = Empty_User_Data;
      ctx.User_Info_Loaded = true;
      return;
  }
  // Reading and parsing stand outside the try: Parse is given the path itself, while the look-ups
  // below know only the JSON value.
  const JSON_Value root = json_reader::Parse(misc::Read_Whole_File(path), path);
  try {
    ctx.User_Info.Active_Silo = json_reader::String_Of(json_reader::Member_Of(root, "active_silo"));
    const JSON_Value& known = json_reader::Member_Of(root, "known_silos");
    json_reader::Array_Of(known);
    ctx.User_Info.Known_Silos = utils::JSON_To_UBS_Vector(known);
  } catch (...) {
    file_errors::Rethrow_Naming(file_errors::Named_File("user configuration", path));
  }
  say(ctx, Message_Level::VERBOSE, "Loaded user configuration.");
  // Set only at the end: after an exception the flag stays false and the next call reads the file
  // again.
  ctx.User_Info_Loaded = true;
}

void Load_User_Config_Into_Context(Context_Base_R& ctx) {
  Load_User_Config(ctx);
  // A silo already set in the context wins over the configured active one.
  if (ctx.Silo_Set) return;
  // An empty Active_Silo means none: Silo_Set then stays false and Silo_Root is left alone.
  ctx.Silo_Set = !ctx.User_Info.Active_Silo.empty();
  if (ctx.Silo_Set) ctx.Silo_Root = ctx.User_Info.Active_Silo;
}

void Save_User_Config(Context_Base_R& ctx) {
  const UBS path = platform::User_Config_Path();
  // The file is built anew from these two members, so anything else it held is not carried over.
  JSON_Value root = JSON_Value::object();
  root["active_silo"] = ctx.User_Info.Active_Silo;
  root["known_silos"] = utils::UBS_Vector_To_JSON(ctx.User_Info.Known_Silos);
  misc::Write_Whole_File(path, json_writer::To_Pretty(root));
  say(ctx, Message_Level::VERBOSE, "Saved user configuration.");
}

void Add_Silo(Context_Base_R& ctx, std::string_view silo) {
  const UBS normal = full_name(silo);
  // The normal form is compared and stored, while the messages quote the silo as the caller wrote
  // it.
  if (Contains(ctx.User_Info.Known_Silos, normal)) {
    say(ctx, Message_Level::WARNING, "User configuration already includes silo " + Quoted(silo));
    return;
  }
  ctx.User_Info.Known_Silos.push_back(normal);
  say(ctx, Message_Level::INFORMATION, "Added silo " + Quoted(silo) + " to user configuration.");
}

void Remove_Silo(Context_Base_R& ctx, std::string_view silo) {
  const UBS normal = full_name(silo);
  UBS_Vectors& known = ctx.User_Info.Known_Silos;
  auto it = std::find(known.begin(), known.end(), normal);
  if (it == known.end()) {
    say(ctx, Message_Level::WARNING, "User configuration doesn't include silo " + Quoted(silo));
    return;
  }
  // An active silo must be a known one, so removing it also clears the active setting. That leaves
  // the list untouched, and the iterator stays valid for the erase.
  if (ctx.User_Info.Active_Silo == normal) {
    ctx.User_Info.Active_Silo.clear();
    say(ctx, Message_Level::WARNING, "Removing active silo.  You'll need to set an active silo.");
  }
  known.erase(it);
}

void Set_Active_Silo(Context_Base_R& ctx, std::string_view silo) {
  const UBS normal = full_name(silo);
  // Only a silo already in the list can become active, so Add_Silo has to come first; otherwise
  // the previous active silo stays.
  if (!Contains(ctx.User_Info.Known_Silos, normal)) {
    say(ctx, Message_Level::WARNING,
        "Can't set active silo " + Quoted(silo) + " as it's not known in this configuration.");
    return;
  }
  ctx.User_Info.Active_Silo = normal;
  say(ctx, Message_Level::INFORMATION, "Set active silo to " + Quoted(silo) + ".");
}

}  // namespace tw::user_config
