// The text of the exception a call raises, for tests that compare coded
// failures as texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tw::test {

// What(): of the exception F raises; "" when it returns.
inline std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace tw::test
