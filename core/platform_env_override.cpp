/*
 * Decides whether an environment variable may replace a usual path, with one routine serving both
 * variables from a constant rule each. check reads the variable, asks Kind_Of what stands at that
 * path and compares it with the kind the rule wants. The public functions choose the rule and
 * whether a mismatch raises or yields nothing.
 */
#include "core/platform_env_override.hpp"

#include <cstdlib>

#include "core/errors.hpp"
#include "core/platform_object_kind.hpp"

namespace tw::platform_env_override {

namespace {

// The three codes stand for a missing object, an object of another kind and an unset variable, in
// that order.
struct Override_Rule {
  const char* variable;
  platform::Object_Kind wanted;
  const char* wanted_text;
  const char* missing_code;
  const char* wrong_kind_code;
  const char* undefined_code;
};

constexpr Override_Rule k_user_config{"TW_USERCONFIG",    platform::Object_Kind::ORDINARY_FILE,
                                      "an ordinary file", "ERR331",
                                      "ERR330",           "ERR334"};
constexpr Override_Rule k_temp_dir{
    "TW_TEMPDIR", platform::Object_Kind::DIRECTORY, "a directory", "ERR333", "ERR332", "ERR335"};

std::optional<UBS> check(const Override_Rule& rule, bool raise_on_error) {
  const char* set = std::getenv(rule.variable);
  if (set == nullptr) return std::nullopt;
  UBS value = set;
  // Kind_Of throws on an empty value before raise_on_error is looked at, so the flag can't silence
  // that failure.
  platform::Object_Kind kind = platform::Kind_Of(value);
  if (kind == rule.wanted) return value;
  if (!raise_on_error) return std::nullopt;
  UBS head = UBS("Environment variable ") + rule.variable + "=\xE2\x80\x9C" + value +
             "\xE2\x80\x9D points to something ";
  if (kind == platform::Object_Kind::MISSING) {
    throw Program_Error(head + "does not exist! (" + rule.missing_code + ")");
  }
  throw Program_Error(head + "that isn't " + rule.wanted_text + "! (" + rule.wrong_kind_code + ")");
}

UBS checked_value(const Override_Rule& rule) {
  std::optional<UBS> value = check(rule, true);
  // With raising on, check comes back empty only for an unset variable, so the undefined code fits
  // here.
  if (!value) {
    throw Program_Error(UBS("Problem with ") + rule.variable + " (not defined?) (" +
                        rule.undefined_code + ")");
  }
  return *value;
}

}  // namespace

std::optional<UBS> Check_User_Config_Override(bool raise_on_error) {
  return check(k_user_config, raise_on_error);
}

std::optional<UBS> Check_Temp_Dir_Override(bool raise_on_error) {
  return check(k_temp_dir, raise_on_error);
}

bool Has_User_Config_Override(bool raise_on_error) {
  return Check_User_Config_Override(raise_on_error).has_value();
}

bool Has_Temp_Dir_Override(bool raise_on_error) {
  return Check_Temp_Dir_Override(raise_on_error).has_value();
}

UBS User_Config_Override() { return checked_value(k_user_config); }

UBS Temp_Dir_Override() { return checked_value(k_temp_dir); }

void Validate_Overrides() {
  // The results are dropped because only the throw matters. The first failure ends the check, so a
  // bad TW_USERCONFIG hides a bad TW_TEMPDIR.
  Has_User_Config_Override(true);
  Has_Temp_Dir_Override(true);
}

}  // namespace tw::platform_env_override
