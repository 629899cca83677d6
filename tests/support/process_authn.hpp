// The process's authentication thread for tests of the request handler and
// the web API: started once, on a database of its own that lives until the
// process ends (the thread cannot be started again once it has stopped).
// Tests add users of their own and delete them when they end, which also
// ends the users' sessions.
#pragma once

#include "authn/authn_fixture.hpp"
#include "authn/turnstile.hpp"
#include "support/capture_output.hpp"

namespace tw::test {

inline const Authn_Dir& Process_Authn() {
  static const Authn_Dir dir;
  static const bool started = [] {
    turnstile::Start_Turnstile();
    turnstile::Setup(dir.path());
    return true;
  }();
  (void)started;
  return dir;
}

// Adds the user (the result line on standard error is swallowed).
inline void Add_Test_User(const UBS& name, const UBS& password) {
  Process_Authn();
  Capture_Stderr([&] { turnstile::Add_User(name, password); });
}

inline void Delete_Test_User(const UBS& name) {
  Capture_Stderr([&] { turnstile::Del_User(name); });
}

}  // namespace tw::test
