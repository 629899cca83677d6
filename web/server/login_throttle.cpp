/*
 * Counts password checks per name and refuses them while a name is paused. Check_Password first
 * calls Begin, which books the attempt as wrong, then runs the check, and calls Forget if the
 * password was right or the name is no user.
 */
#include "web/server/login_throttle.hpp"

#include <string>

#include "core/quoting.hpp"
#include "web/server/global_server.hpp"

namespace tw::login_throttle {

bool Login_Throttle::Begin(const UBS& name, Clock::time_point now, std::chrono::seconds& pause) {
  const std::lock_guard lock(mutex_);
  // An existing entry is kept with its count; Login_Rule matters only for a name not yet in the
  // map.
  back_off::Back_Off& entry = names_.try_emplace(name, Login_Rule).first->second;
  pause = std::chrono::seconds(0);
  if (entry.Refusing(now)) return false;
  pause = entry.Wrong(now);
  return true;
}

void Login_Throttle::Forget(const UBS& name) {
  const std::lock_guard lock(mutex_);
  names_.erase(name);
}

std::size_t Login_Throttle::Size() const {
  const std::lock_guard lock(mutex_);
  return names_.size();
}

Login_Throttle& Process_Login_Throttle() {
  static Login_Throttle throttle;
  return throttle;
}

bool Check_Password(const UBS& name, const std::function<bool()>& check,
                    const std::function<bool()>& is_user) {
  Login_Throttle& throttle = Process_Login_Throttle();
  std::chrono::seconds pause{0};
  if (!throttle.Begin(name, Clock::now(), pause)) return false;
  // Runs without the throttle's mutex, so a slow check doesn't hold up other names.
  if (check()) {
    throttle.Forget(name);
    return true;
  }
  if (!is_user()) {
    throttle.Forget(name);
  } else if (pause.count() > 0) {
    global_server::Get_Server_Context().Message(
        Message_Level::WARNING, "Too many wrong passwords for " + Quoted(name) +
                                    ": its logins and password changes are refused for the next " +
                                    std::to_string(pause.count()) + " s (WRN996)");
  }
  return false;
}

}  // namespace tw::login_throttle
