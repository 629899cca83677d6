// Sets the process's time zone (TZ) for the lifetime of the object and puts
// the previous setting back afterwards, calling tzset() both times.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tw::test {

// Central European time with its daylight-saving rule, written as a POSIX TZ
// text so that no time-zone database is needed.
inline constexpr const char* k_central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";

class Scoped_Time_Zone {
 public:
  explicit Scoped_Time_Zone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~Scoped_Time_Zone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  Scoped_Time_Zone(const Scoped_Time_Zone&) = delete;
  Scoped_Time_Zone& operator=(const Scoped_Time_Zone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tw::test
