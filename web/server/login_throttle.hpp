// The brake on guessing the passwords of the multi-user server, one per user
// name (web/server/back_off.hpp with the rule below): after 5 wrong
// passwords for one name in a row, its password checks are refused for
// 30 s, and each further run of 5 refuses them for twice as long as the run
// before, up to 15 minutes, so nobody can lock a user out for longer. A
// refused check is answered exactly as a wrong password. A right password
// starts the name afresh; other names are never affected. The logins of the
// request handler and the password change of the web API both check
// through it.
//
// Only names of users are remembered: the caller forgets a name that turns
// out to be no user, so guessing names costs no memory. A check counts as
// wrong from its start until the caller knows better, so checks of one name
// that run at the same time cannot pass the limit together.
//
// A monitor: its own mutex guards the names; any worker thread. The clock
// is the caller's, so tests need no waiting. Check_Password puts it all
// together for the process's throttle.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

#include "core/string_types.hpp"
#include "web/server/back_off.hpp"

namespace tw::login_throttle {

using Clock = back_off::Clock;

inline constexpr back_off::Back_Off_Rule Login_Rule = {5, std::chrono::seconds(30),
                                                       std::chrono::minutes(15)};

class Login_Throttle {
 public:
  // Starts a password check for Name at Now. False when checks of Name are
  // refused: nothing is counted and the caller answers as for a wrong
  // password. True otherwise: the check counts as wrong at once, and Pause
  // is the length of the pause that this count starts (zero when none).
  bool Begin(const UBS& name, Clock::time_point now, std::chrono::seconds& pause);
  // The password was right, or Name is no user: Name starts afresh.
  void Forget(const UBS& name);
  // How many names are remembered.
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::map<UBS, back_off::Back_Off> names_;  // exact names, letter case included
};

// The process's one throttle.
Login_Throttle& Process_Login_Throttle();

// A password check of Name through the process's throttle: false at once
// when Name's checks are refused; otherwise the result of Check, after
// which a right password or a Name that Is_User denies is forgotten. When
// the wrong password starts a pause, the server console gets the WARNING
// "Too many wrong passwords for “<Name>”: its logins and password changes
// are refused for the next <n> s (WRN996)". Failures of Check and Is_User
// pass on (the check then stays counted as wrong).
bool Check_Password(const UBS& name, const std::function<bool()>& check,
                    const std::function<bool()>& is_user);

}  // namespace tw::login_throttle
