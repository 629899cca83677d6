// Small texts of the search cache's messages, shared by its source files.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/number_formats.hpp"

namespace tw::search_cache {

// " <n>": a count or bucket number as the cache's messages put it, after
// one blank. Built by appending: GCC 12 warns falsely (-Wrestrict) about
// " " + text in optimised builds.
inline std::string image(long long n) {
  std::string text = " ";
  text += std::to_string(n);
  return text;
}

// The time a scan has taken so far, as its progress messages write it (two
// significant digits). Thousands of texts are made within milliseconds: the
// text is made anew only once the time has grown by a thousandth since it
// was last taken, far below what the two digits show.
class Seconds_So_Far {
 public:
  explicit Seconds_So_Far(std::chrono::steady_clock::time_point start) : start_(start) {}

  std::string_view operator()() {
    const auto taken = std::chrono::steady_clock::now() - start_;
    if (text_.empty() || taken - at_ > at_ / 1000) {
      at_ = taken;
      text_ = number_formats::Duration_Image(taken, 2);
    }
    return text_;
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration at_{};
  std::string text_;
};

}  // namespace tw::search_cache
